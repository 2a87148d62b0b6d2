// The multistatus listing of a folder (PROPFIND depth 1): the streaming parser and the conversion of each
// entry's properties, as discovery uses them.

#include "fuzzsupport.h"

#include "lscoljob.h"
#include "remoteinfo.h"
#include "utility.h"

#include <QSet>

#include <algorithm>

using namespace Quarn;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialize(argc, argv);
    return 0;
}

namespace {
// A copy that shares no string data with the reported map.
QMap<QString, QString> deepCopy(const QMap<QString, QString> &map)
{
    QMap<QString, QString> copy;
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        copy.insert(QString(it.key().constData(), it.key().size()), QString(it.value().constData(), it.value().size()));
    }
    return copy;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    // The first byte picks the listed folder, as the job takes it from the request URL, and whether the
    // account's server URL is known (for absolute hrefs).
    static const QString folders[] = {
        QStringLiteral("/remote.php/dav/files/alice/folder"),
        QStringLiteral("/remote.php/dav/files/alice/"),
        QStringLiteral("/"),
        QStringLiteral("/remote.php/dav/files/alice/a b/\u00fc"),
    };
    const QString &expectedPath = folders[data[0] & 3];
    const QUrl serverUrl = (data[0] & 4) ? QUrl(QStringLiteral("https://cloud.example")) : QUrl();
    const QByteArray xml(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    // A depth-1 listing reports the folder itself at most once and otherwise only its direct children.
    const QString folderName = LsColXMLParser::entryName(expectedPath);
    const QString childPrefix = folderName.endsWith(QLatin1Char('/')) ? folderName : folderName + QLatin1Char('/');
    int folderEntries = 0;
    // A listing that names a child twice fails: which of the two would hold is anybody's guess.
    QSet<QString> children;
    bool childTwice = false;
    const auto isChild = [&](const QString &name) {
        return name.startsWith(childPrefix) && name.size() > childPrefix.size()
            && name.indexOf(QLatin1Char('/'), childPrefix.size()) < 0;
    };
    // A receiver may keep the maps: what it kept must not change while later entries are read.
    QList<QMap<QString, QString>> kept;
    QList<QMap<QString, QString>> asReported;

    LsColXMLParser parser;
    QObject::connect(&parser, &LsColXMLParser::directoryListingIterated, &parser,
        [&](const QString &name, const QMap<QString, QString> &properties) {
            if (name == folderName) {
                if (++folderEntries > 1) {
                    FuzzSupport::violated("the listed folder was reported twice", name.toUtf8());
                }
            } else if (!isChild(name)) {
                FuzzSupport::violated("an entry that is not a child of the listed folder", name.toUtf8());
            } else if (Utility::holdsLineBreak(name)) {
                FuzzSupport::violated("an entry name with a line break", name.toUtf8());
            } else if (children.contains(name)) {
                childTwice = true;
            } else {
                children.insert(name);
            }
            kept.append(properties);
            asReported.append(deepCopy(properties));
            for (const auto algorithm :
                { RemotePermissions::ByMountRootProperty, RemotePermissions::WithoutMountRootProperty }) {
                RemoteInfo info;
                info.name = name;
                LsColJob::propertyMapToRemoteInfo(properties, algorithm, info);
                // The permissions are stored in the journal as letters and must come back the same.
                if (!(RemotePermissions::fromDbValue(info.remotePerm.toDbValue()) == info.remotePerm)) {
                    FuzzSupport::violated("listed permissions do not survive the journal", info.remotePerm.toDbValue());
                }
            }
        });
    // A name that is not UTF-8 or holds a line break is left out: it is reported on its own, as a child, marked
    // where it was spoilt or with its line break; a NUL fails the whole listing.
    QObject::connect(&parser, &LsColXMLParser::directoryListingInvalidName, &parser,
        [&](const QString &name, const QMap<QString, QString> &) {
            if (!isChild(name)) {
                FuzzSupport::violated("an invalid name that is not a child of the listed folder", name.toUtf8());
            } else if (!name.contains(QChar(0xFFFD)) && !Utility::holdsLineBreak(name)) {
                FuzzSupport::violated("an invalid name without a replacement character or a line break", name.toUtf8());
            } else if (name.contains(QChar(u'\0'))) {
                FuzzSupport::violated("an invalid name with a NUL", name.toUtf8());
            }
        });
    // A name that names no one entry is reported on its own, as a child of the folder: ".", ".." or one with a "/".
    QObject::connect(&parser, &LsColXMLParser::directoryListingOddName, &parser,
        [&](const QString &name, const QMap<QString, QString> &) {
            const auto rest = name.startsWith(childPrefix) ? name.mid(childPrefix.size()) : QString();
            if (rest != QLatin1String(".") && rest != QLatin1String("..") && !rest.contains(QLatin1Char('/'))) {
                FuzzSupport::violated("a name of no entry that is none", name.toUtf8());
            }
        });
    QHash<QString, ExtraFolderInfo> sizes;
    const bool ok = parser.parse(xml, &sizes, expectedPath, serverUrl);

    // Read piece by piece as a reply arrives, the listing fails where it fails whole, and reports what it reports.
    QStringList wholeNames;
    QStringList pieceNames;
    LsColXMLParser wholeParser;
    LsColXMLParser pieceParser;
    const auto collect = [](LsColXMLParser &from, QStringList *names) {
        for (const auto signal : { &LsColXMLParser::directoryListingIterated,
                 &LsColXMLParser::directoryListingInvalidName, &LsColXMLParser::directoryListingOddName }) {
            QObject::connect(&from, signal, &from,
                [names](const QString &name, const QMap<QString, QString> &) { names->append(name); });
        }
    };
    collect(wholeParser, &wholeNames);
    collect(pieceParser, &pieceNames);
    const bool wholeOk = wholeParser.parse(xml, nullptr, expectedPath, serverUrl);
    pieceParser.start(nullptr, expectedPath, serverUrl);
    bool piecesOk = true;
    const qsizetype pieceSize = 1 + (data[0] >> 3);
    for (qsizetype at = 0; at < xml.size() && piecesOk; at += pieceSize) {
        piecesOk = pieceParser.addData(QByteArrayView(xml).sliced(at, std::min(pieceSize, xml.size() - at)));
    }
    piecesOk = pieceParser.finish() && piecesOk;
    if (piecesOk != wholeOk || (wholeOk && pieceNames != wholeNames)) {
        FuzzSupport::violated("a listing read in pieces reads differently", xml);
    }
    if (ok && childTwice) {
        FuzzSupport::violated("a listing that names a child twice was accepted");
    }
    for (qsizetype i = 0; i < kept.size(); ++i) {
        if (kept.at(i) != asReported.at(i)) {
            FuzzSupport::violated("a kept property map changed after it was reported");
        }
    }
    return 0;
}
