// The listing parser against a model of the listing: generated multistatus replies of many entries, whose
// property maps, folder list and extra folder infos must be exactly what the model says, however the names,
// values and blocks of the entries vary from one entry to the next.

#include "lscoljob.h"

#include <QRandomGenerator>
#include <QTest>

#include <optional>

using namespace Quarn;

namespace {

using PropertyMap = QMap<QString, QString>;

const QString folder = QStringLiteral("/dav/files/alice/Big");

// One property as written in the reply and as the parser must report it.
struct Property
{
    QByteArray element; // "d:getetag", "kq:size", "x:colour", ...
    QByteArray body; // the element's contents in the reply; empty writes a self-closing element
    QString localName;
    QString text; // the contents as reported: references decoded, nested elements as "<name>...</name>"
};

struct Propstat
{
    QByteArray status;
    QList<Property> properties;
};

struct Entry
{
    QString path; // decoded, a folder with its trailing slash
    QByteArray href;
    bool isFolder = false;
    QList<Propstat> propstats;
};

// What a listing must report for the entries: the properties of the last 200 block, a later property of the same
// local name replacing an earlier one, whatever its namespace.
PropertyMap expectedMap(const Entry &entry)
{
    PropertyMap map;
    for (const auto &propstat : entry.propstats) {
        if (!propstat.status.startsWith("HTTP/1.1 200")) {
            continue;
        }
        map.clear();
        for (const auto &property : propstat.properties) {
            map.insert(property.localName, property.text);
        }
    }
    return map;
}

// The size and file id of any block, the last that parses.
std::optional<ExtraFolderInfo> expectedInfo(const Entry &entry)
{
    std::optional<ExtraFolderInfo> info;
    for (const auto &propstat : entry.propstats) {
        for (const auto &property : propstat.properties) {
            if (property.localName == QLatin1String("size")) {
                // a size that is no number makes no entry
                bool ok = false;
                const auto size = property.text.toLongLong(&ok);
                if (ok) {
                    if (!info) {
                        info = ExtraFolderInfo();
                    }
                    info->size = size;
                }
            } else if (property.localName == QLatin1String("fileid")) {
                if (!info) {
                    info = ExtraFolderInfo();
                }
                info->fileId = property.text.toUtf8();
            }
        }
    }
    return info;
}

QByteArray toXml(const QList<Entry> &entries)
{
    QByteArray xml = "<?xml version=\"1.0\"?>\n<d:multistatus xmlns:d=\"DAV:\" xmlns:kq=\"http://kq.brelmont.org/ns\""
                     " xmlns:bm=\"http://bm.brelmont.org/ns\" xmlns:x=\"urn:x\">\n";
    for (const auto &entry : entries) {
        xml += "<d:response><d:href>" + entry.href + "</d:href>";
        for (const auto &propstat : entry.propstats) {
            xml += "<d:propstat><d:prop>";
            for (const auto &property : propstat.properties) {
                if (property.body.isEmpty()) {
                    xml += '<' + property.element + "/>";
                } else {
                    xml += '<' + property.element + '>' + property.body + "</" + property.element + '>';
                }
            }
            xml += "</d:prop><d:status>" + propstat.status + "</d:status></d:propstat>";
        }
        xml += "</d:response>\n";
    }
    return xml + "</d:multistatus>\n";
}

// Makes entries whose properties vary as a test row asks. Seeded: the same listing every run.
class ListingMaker
{
public:
    struct Shape
    {
        bool shuffleOrder = false; // each entry lists its properties in its own order
        bool randomSubsets = false; // each entry has its own subset of the names
        bool duplicates = false; // a name twice in a block, also through another namespace
        bool extraBlocks = false; // 404 blocks and several 200 blocks per entry
        int extraNames = 0; // this many more names, some new ones appearing late in the listing
    };

    ListingMaker(quint32 seed, Shape shape)
        : _random(seed)
        , _shape(shape)
    {
    }

    QList<Entry> entries(int count)
    {
        QList<Entry> result;
        result.append(folderEntry(folder + QLatin1Char('/'), "/dav/files/alice/Big/", 0, count));
        for (int i = 1; i < count; ++i) {
            if (i % 7 == 0) {
                const auto name = QStringLiteral("sub %1").arg(i);
                result.append(folderEntry(folder + QLatin1Char('/') + name + QLatin1Char('/'),
                    "/dav/files/alice/Big/sub%20" + QByteArray::number(i) + '/', i, count));
            } else {
                result.append(fileEntry(i, count));
            }
        }
        return result;
    }

private:
    Property value(const QByteArray &element, const QString &text, const QByteArray &body)
    {
        const auto colon = element.indexOf(':');
        return { element, body, QString::fromUtf8(element.mid(colon + 1)), text };
    }

    // A value that often repeats an earlier one, sometimes in another form, and sometimes is new.
    Property variedValue(const QByteArray &element, int i)
    {
        switch (_random.bounded(9)) {
        case 0:
            return value(element, QString(), QByteArray());
        case 1:
            return value(element, QStringLiteral("0"), "0");
        case 2:
            return value(element, QStringLiteral("\"quoted\""), "&quot;quoted&quot;");
        case 3:
            return value(element, QStringLiteral("\"quoted\""), "\"quoted\"");
        case 4:
            return value(element, QStringLiteral("a < b & c"), "<![CDATA[a < b ]]>&amp; c");
        case 5: {
            // longer than any value worth keeping for the next entry
            const auto text = QStringLiteral("long value ").repeated(12) + QString::number(i);
            return value(element, text, text.toUtf8());
        }
        case 6:
            return value(element, QStringLiteral("line\nend"), "line\r\nend");
        case 7:
            return value(
                element, QStringLiteral("\u00fcber %1").arg(i % 3), QStringLiteral("\u00fcber %1").arg(i % 3).toUtf8());
        default:
            return value(element, QString::number(i), QByteArray::number(i));
        }
    }

    QList<Property> properties(int i, int count, bool isFolder)
    {
        QList<Property> list;
        list.append(isFolder ? value("d:resourcetype", QStringLiteral("<collection></collection>"), "<d:collection/>")
                             : value("d:resourcetype", QString(), QByteArray()));
        list.append(
            value("d:getetag", QStringLiteral("\"etag%1\"").arg(i), "&quot;etag" + QByteArray::number(i) + "&quot;"));
        list.append(value(
            "d:getlastmodified", QStringLiteral("Tue, 05 Mar 2024 10:20:30 GMT"), "Tue, 05 Mar 2024 10:20:30 GMT"));
        // a size with Unicode spaces around it is no number, as its text form is none
        const auto size = i % 4 == 3 ? QStringLiteral("\u2003%1\u00a0").arg(i * 1000) : QString::number(i * 1000);
        list.append(value("kq:size", size, size.toUtf8()));
        list.append(value("kq:fileid", QString::number(i), QByteArray::number(i)));
        list.append(value("kq:permissions", QStringLiteral("RGDNVW"), "RGDNVW"));
        list.append(value("kq:checksums", QStringLiteral("<checksum>SHA1:%1</checksum>").arg(i),
            "<kq:checksum>SHA1:" + QByteArray::number(i) + "</kq:checksum>"));
        list.append(value("bm:is-encrypted", QStringLiteral("0"), "0"));
        list.append(variedValue("x:varied", i));
        if (!isFolder) {
            list.append(value("d:getcontentlength", QString::number(i), QByteArray::number(i)));
        }
        // names that only some part of the listing knows: the later ones first appear half-way through
        for (int n = 0; n < _shape.extraNames; ++n) {
            if (n >= _shape.extraNames / 2 && i < count / 2) {
                break;
            }
            const auto element = "x:extra-" + QByteArray::number((n * 37) % 101) + "-" + QByteArray::number(n);
            list.append(variedValue(element, i + n));
        }
        if (_shape.randomSubsets) {
            for (auto k = list.size() - 1; k >= 0; --k) {
                if (_random.bounded(3) == 0) {
                    list.removeAt(k);
                }
            }
        }
        if (_shape.duplicates && !list.isEmpty()) {
            // the same local name again: in another namespace, or the same element with another value
            const auto &first = list.at(_random.bounded(list.size()));
            auto again = variedValue("x:" + first.localName.toUtf8(), i);
            if (_random.bounded(2) == 0) {
                again = variedValue(first.element, i + 1);
            }
            list.insert(_random.bounded(list.size() + 1), again);
        }
        if (_shape.shuffleOrder) {
            for (auto k = list.size() - 1; k > 0; --k) {
                list.swapItemsAt(k, _random.bounded(k + 1));
            }
        }
        return list;
    }

    QList<Propstat> propstats(int i, int count, bool isFolder)
    {
        QList<Propstat> blocks { { "HTTP/1.1 200 OK", properties(i, count, isFolder) } };
        if (_shape.extraBlocks) {
            const auto missing = Propstat { "HTTP/1.1 404 Not Found",
                { value("kq:share-types", QString(), QByteArray()), value("kq:size", QStringLiteral("x"), "x"),
                    value("d:getetag", QStringLiteral("\"missing\""), "&quot;missing&quot;") } };
            switch (_random.bounded(4)) {
            case 0:
                blocks.prepend(missing);
                break;
            case 1:
                blocks.append(missing);
                break;
            case 2:
                // a later 200 block replaces the first one
                blocks.append({ "HTTP/1.1 200 OK", properties(i + 1, count, isFolder) });
                break;
            default:
                blocks = { missing };
                break;
            }
        }
        return blocks;
    }

    Entry folderEntry(const QString &path, const QByteArray &href, int i, int count)
    {
        return { path, href, true, propstats(i, count, true) };
    }

    Entry fileEntry(int i, int count)
    {
        const auto name = QStringLiteral("file%1.txt").arg(i);
        return { folder + QLatin1Char('/') + name, "/dav/files/alice/Big/" + name.toUtf8(), false,
            propstats(i, count, false) };
    }

    QRandomGenerator _random;
    Shape _shape;
};

} // namespace

class TestLsColParser : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reportsWhatTheModelSays_data()
    {
        QTest::addColumn<quint32>("seed");
        QTest::addColumn<bool>("shuffleOrder");
        QTest::addColumn<bool>("randomSubsets");
        QTest::addColumn<bool>("duplicates");
        QTest::addColumn<bool>("extraBlocks");
        QTest::addColumn<int>("extraNames");
        QTest::addColumn<bool>("receiverKeepsMaps");

        QTest::newRow("same names in the same order") << 1u << false << false << false << false << 0 << false;
        QTest::newRow("same, receiver keeps the maps") << 2u << false << false << false << false << 0 << true;
        QTest::newRow("order changes from entry to entry") << 3u << true << false << false << false << 0 << false;
        QTest::newRow("names come and go") << 4u << false << true << false << false << 0 << true;
        QTest::newRow("names come and go, any order") << 5u << true << true << false << false << 0 << false;
        QTest::newRow("duplicate names in a block") << 6u << true << false << true << false << 0 << true;
        QTest::newRow("404 and later 200 blocks") << 7u << false << true << false << true << 0 << false;
        QTest::newRow("new names half-way") << 8u << false << false << false << false << 20 << true;
        QTest::newRow("more names than are kept") << 9u << true << true << true << true << 90 << false;
        QTest::newRow("more names than are kept, receiver keeps")
            << 10u << false << true << true << false << 90 << true;
    }

    void reportsWhatTheModelSays()
    {
        QFETCH(quint32, seed);
        QFETCH(bool, shuffleOrder);
        QFETCH(bool, randomSubsets);
        QFETCH(bool, duplicates);
        QFETCH(bool, extraBlocks);
        QFETCH(int, extraNames);
        QFETCH(bool, receiverKeepsMaps);

        ListingMaker maker(seed, { shuffleOrder, randomSubsets, duplicates, extraBlocks, extraNames });
        const auto entries = maker.entries(300);
        const auto xml = toXml(entries);

        // A receiver either looks at each map while it is reported, or keeps it (a copy that shares the data):
        // both must see the entry's own properties, also after later entries were read.
        QList<QPair<QString, PropertyMap>> kept;
        int reported = 0;
        QString mismatch;
        LsColXMLParser parser;
        QObject::connect(&parser, &LsColXMLParser::directoryListingIterated,
            [&](const QString &name, const PropertyMap &properties) {
                const auto &entry = entries.at(reported);
                auto expectedName = entry.path;
                if (expectedName.endsWith(QLatin1Char('/'))) {
                    expectedName.chop(1);
                }
                if (mismatch.isEmpty() && (name != expectedName || properties != expectedMap(entry))) {
                    mismatch = QStringLiteral("entry %1 (%2): got %3 %4")
                                   .arg(reported)
                                   .arg(expectedName, name, QDebug::toString(properties));
                }
                if (receiverKeepsMaps) {
                    kept.append({ name, properties });
                }
                ++reported;
            });
        QStringList folders;
        QObject::connect(
            &parser, &LsColXMLParser::directoryListingSubfolders, [&](const QStringList &list) { folders = list; });
        QHash<QString, ExtraFolderInfo> infos;
        QVERIFY(parser.parse(xml, &infos, folder));

        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
        QCOMPARE(reported, entries.size());
        for (qsizetype i = 0; i < kept.size(); ++i) {
            QCOMPARE(kept.at(i).second, expectedMap(entries.at(i)));
        }

        QStringList expectedFolders;
        QHash<QString, ExtraFolderInfo> expectedInfos;
        for (const auto &entry : entries) {
            for (const auto &propstat : entry.propstats) {
                for (const auto &property : propstat.properties) {
                    if (property.localName == QLatin1String("resourcetype")
                        && property.text.contains(QLatin1String("collection"))) {
                        expectedFolders.append(entry.path);
                    }
                }
            }
            if (const auto info = expectedInfo(entry)) {
                expectedInfos.insert(entry.path, *info);
            }
        }
        QCOMPARE(folders, expectedFolders);
        QCOMPARE(infos.size(), expectedInfos.size());
        for (auto it = expectedInfos.cbegin(); it != expectedInfos.cend(); ++it) {
            QVERIFY2(infos.contains(it.key()), qPrintable(it.key()));
            QCOMPARE(infos.value(it.key()).size, it.value().size);
            QCOMPARE(infos.value(it.key()).fileId, it.value().fileId);
        }
    }

    // Texts that the reader hands over in pieces or decodes: an href or status split by a comment or CDATA, or
    // holding references, must read as the whole decoded text.
    void textsInPieces_data()
    {
        QTest::addColumn<QByteArray>("href");
        QTest::addColumn<QByteArray>("status");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("reported200");

        QTest::newRow("plain") << QByteArray("/dav/a/x") << QByteArray("HTTP/1.1 200 OK") << QStringLiteral("/dav/a/x")
                               << true;
        QTest::newRow("href split by a comment")
            << QByteArray("/dav/a/<!-- c -->x%20y") << QByteArray("HTTP/1.1 200 OK") << QStringLiteral("/dav/a/x y")
            << true;
        QTest::newRow("href in CDATA and text")
            << QByteArray("<![CDATA[/dav/a/]]>x&amp;y") << QByteArray("HTTP/1.1 200 OK") << QStringLiteral("/dav/a/x&y")
            << true;
        QTest::newRow("href escaping a grandchild through pieces")
            << QByteArray("/dav/a/b<!-- -->/c") << QByteArray("HTTP/1.1 200 OK") << QString() << false;
        QTest::newRow("status split by a comment")
            << QByteArray("/dav/a/x") << QByteArray("HTTP/1.1 <!-- -->200 OK") << QStringLiteral("/dav/a/x") << true;
        QTest::newRow("status by references")
            << QByteArray("/dav/a/x") << QByteArray("HTTP&#x2F;1.1 200 OK") << QStringLiteral("/dav/a/x") << true;
        QTest::newRow("status 200 only after a comment piece")
            << QByteArray("/dav/a/x") << QByteArray("HTTP/1.1 2<!-- -->04 Not Found") << QStringLiteral("/dav/a/x")
            << false;
    }

    void textsInPieces()
    {
        QFETCH(QByteArray, href);
        QFETCH(QByteArray, status);
        QFETCH(QString, name);
        QFETCH(bool, reported200);

        const QByteArray xml = "<d:multistatus xmlns:d=\"DAV:\"><d:response><d:href>" + href
            + "</d:href><d:propstat><d:prop><d:getetag>&quot;e\r\n1&quot;</d:getetag></d:prop><d:status>" + status
            + "</d:status></d:propstat></d:response></d:multistatus>";
        QList<QPair<QString, PropertyMap>> reported;
        LsColXMLParser parser;
        QObject::connect(&parser, &LsColXMLParser::directoryListingIterated,
            [&](const QString &entry, const PropertyMap &properties) {
                reported.append({ entry, properties });
            });
        const bool ok = parser.parse(xml, nullptr, QStringLiteral("/dav/a"));
        QCOMPARE(ok, !name.isEmpty());
        if (!ok) {
            return;
        }
        QCOMPARE(reported.size(), 1);
        QCOMPARE(reported.first().first, name);
        QCOMPARE(reported.first().second,
            reported200 ? PropertyMap({ { QStringLiteral("getetag"), QStringLiteral("\"e\n1\"") } }) : PropertyMap());
    }
};

QTEST_GUILESS_MAIN(TestLsColParser)
#include "testlscolparser.moc"
