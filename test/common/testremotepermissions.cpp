/*
 * Pins down how a permission set is parsed from the letters a server sends, turned into its
 * database form and queried letter by letter. A slot whose name has a _data partner runs once for
 * each row that partner adds, and the row's name appears in a failure. Parsing goes through two
 * helpers of one signature, which lets a test compare their results or loop over both. No state is
 * shared between the slots, so they can run alone or in any order.
 */
#include "remotepermissions.h"

#include <QTest>

using namespace Quarn;

using Props = QMap<QString, QString>;

namespace {
// Both property-map forms must agree; every check runs through each.
RemotePermissions parseWithStrings(
    const QString &letters, RemotePermissions::MountedPermissionAlgorithm algorithm, const Props &props)
{
    return RemotePermissions::fromServerString(letters, algorithm, props);
}

// Copies the strings into a QVariantMap and makes the same call with it. The values arrive as text
// inside the variants, so "false" is still the word and not a bool.
RemotePermissions parseWithVariants(
    const QString &letters, RemotePermissions::MountedPermissionAlgorithm algorithm, const Props &props)
{
    QVariantMap variants;
    for (auto it = props.cbegin(); it != props.cend(); ++it)
        variants.insert(it.key(), it.value());
    return RemotePermissions::fromServerString(letters, algorithm, variants);
}

// These two decide what becomes of the letter M: with the first it depends on the is-mount-root
// property, with the second the property is ignored.
const auto byMountRoot = RemotePermissions::ByMountRootProperty;
const auto withoutMountRoot = RemotePermissions::WithoutMountRootProperty;
} // namespace

class TestRemotePermissions : public QObject
{
    Q_OBJECT

private slots:
    // The expected dbValue follows one fixed order, G W D N V C K R S M m, whatever the order or
    // number of the letters that came in.
    void lettersRoundTrip_data()
    {
        QTest::addColumn<QString>("serverString");
        QTest::addColumn<QByteArray>("dbValue");

        // A single blank stands for a set that is known and empty. The input here is a null
        // QString, yet the result must not be the null set, whose database value has no bytes at
        // all.
        QTest::newRow("empty is known but grants nothing") << QString() << QByteArray(" ");
        QTest::newRow("blank") << QStringLiteral(" ") << QByteArray(" ");
        // R moves from the front to the end and W from the end to second place, while the six
        // letters between them stay put.
        QTest::newRow("server order becomes bit order") << QStringLiteral("RGDNVCKW") << QByteArray("GWDNVCKR");
        QTest::newRow("unknown letters dropped") << QStringLiteral("WX") << QByteArray("W");
        QTest::newRow("every letter") << QStringLiteral("mMSRKCVNDWG") << QByteArray("GWDNVCKRSMm");
        QTest::newRow("duplicates") << QStringLiteral("GGG") << QByteArray("G");
        // Lower-case g and w are unknown letters and fall away. Only for m does case choose
        // between two permissions, since M and m both exist.
        QTest::newRow("case matters") << QStringLiteral("gwM") << QByteArray("M");
        // The explicit length of 3 matters: without it fromUtf16 would itself end at the zero and
        // the W would never reach the parser.
        QTest::newRow("stops at NUL") << QString::fromUtf16(u"G\0W", 3) << QByteArray("G");
        // U+0147 and U+0157 end in the bytes of "G" and "W": neither may grant anything.
        QTest::newRow("wide characters") << QString::fromUtf16(u"\u0147\u0157D") << QByteArray("D");
    }

    void lettersRoundTrip()
    {
        QFETCH(QString, serverString);
        QFETCH(QByteArray, dbValue);

        // With no properties and the algorithm that ignores them, the letters alone decide the
        // outcome.
        const RemotePermissions parsed = parseWithStrings(serverString, withoutMountRoot, {});
        QVERIFY(!parsed.isNull());
        QCOMPARE(parsed.toDbValue(), dbValue);
        QCOMPARE(parsed.toString(), QString::fromLatin1(dbValue));
        QCOMPARE(parseWithVariants(serverString, withoutMountRoot, {}), parsed);

        // Reading the stored form and writing it again must give the same bytes, so a value does
        // not drift as it passes through the database.
        const RemotePermissions stored = RemotePermissions::fromDbValue(dbValue);
        QVERIFY(stored == parsed);
        QCOMPARE(stored.toDbValue(), dbValue);
    }

    // A default-constructed set is null, meaning not known, and this state has to survive the
    // database: it writes no bytes, and no bytes read back as null.
    void nullSet()
    {
        const RemotePermissions none;
        QVERIFY(none.isNull());
        QCOMPARE(none.toDbValue(), QByteArray());
        QCOMPARE(none.toString(), QString());
        QVERIFY(RemotePermissions::fromDbValue(QByteArray()).isNull());
        QVERIFY(RemotePermissions::fromDbValue(none.toDbValue()) == none);

        const RemotePermissions blank = RemotePermissions::fromDbValue(" ");
        QVERIFY(!blank.isNull());
        // Neither set grants anything, yet equality has to keep known-but-empty apart from
        // unknown.
        QVERIFY(!(blank == none));
        QVERIFY(!blank.hasPermission(RemotePermissions::Readable));
    }

    // Setting a letter on a null set also makes it known; there is no separate step for that.
    void setAndUnset()
    {
        RemotePermissions perm;
        perm.setPermission(RemotePermissions::Shared);
        QVERIFY(!perm.isNull());
        QVERIFY(perm.hasPermission(RemotePermissions::Shared));
        QCOMPARE(perm.toDbValue(), QByteArray("S"));

        // Losing the last letter keeps the set known.
        perm.unsetPermission(RemotePermissions::Shared);
        QVERIFY(!perm.isNull());
        QVERIFY(!perm.hasPermission(RemotePermissions::Shared));
        QCOMPARE(perm.toDbValue(), QByteArray(" "));
    }

    // G, R, S, M and m do not count as write access, whereas one of the six letters in the loop is
    // enough by itself.
    void readWrite_data()
    {
        QTest::addColumn<QString>("letters");
        QTest::addColumn<bool>("readWrite");

        QTest::newRow("nothing") << QString() << false;
        QTest::newRow("read, reshare, shared") << QStringLiteral("GRS") << false;
        QTest::newRow("mounted") << QStringLiteral("Mm") << false;
        for (const char *letter : { "W", "D", "N", "V", "C", "K" })
            QTest::newRow(letter) << QString::fromLatin1(letter) << true;
    }

    void readWrite()
    {
        QFETCH(QString, letters);
        QFETCH(bool, readWrite);
        QCOMPARE(parseWithStrings(letters, withoutMountRoot, {}).hasPermissionsForReadWrite(), readWrite);
    }

    // The attributes are a JSON array of objects. G is taken away only when the first entry with
    // scope "permissions" and key "download" has the value false; input that is malformed or does
    // not match leaves it in place.
    void shareAttributes_data()
    {
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<bool>("readable");

        QTest::newRow("download forbidden")
            << QStringLiteral(R"([{"scope":"permissions","key":"download","value":false}])") << false;
        QTest::newRow("download allowed")
            << QStringLiteral(R"([{"scope":"permissions","key":"download","value":true}])") << true;
        QTest::newRow("without value") << QStringLiteral(R"([{"scope":"permissions","key":"download"}])") << true;
        // An entry of a foreign scope is passed over instead of ending the search, so the false
        // behind it still takes effect.
        QTest::newRow("other scope first")
            << QStringLiteral(R"([{"scope":"other","key":"download","value":true},)"
                              R"({"scope":"permissions","key":"download","value":false}])")
            << false;
        QTest::newRow("other key") << QStringLiteral(R"([{"scope":"permissions","key":"edit","value":false}])") << true;
        QTest::newRow("first match decides")
            << QStringLiteral(R"([{"scope":"permissions","key":"download","value":true},)"
                              R"({"scope":"permissions","key":"download","value":false}])")
            << true;
        // The object would match inside an array, but bare it is ignored.
        QTest::newRow("not an array") << QStringLiteral(R"({"scope":"permissions","key":"download","value":false})")
                                      << true;
        QTest::newRow("not json") << QStringLiteral("[{") << true;
        QTest::newRow("empty") << QString() << true;
    }

    void shareAttributes()
    {
        QFETCH(QString, attributes);
        QFETCH(bool, readable);

        const Props props { { QStringLiteral("share-attributes"), attributes } };
        // Both helpers decay to the same function pointer type, which the braced list needs in
        // order to deduce its element type.
        for (const auto parse : { parseWithStrings, parseWithVariants }) {
            const RemotePermissions perm = parse(QStringLiteral("GWD"), withoutMountRoot, props);
            QCOMPARE(perm.hasPermission(RemotePermissions::Readable), readable);
            // Only download is governed by these attributes.
            QVERIFY(perm.hasPermission(RemotePermissions::Writable));
            QVERIFY(perm.hasPermission(RemotePermissions::Deletable));
        }
    }

    // Under byMountRoot, M turns into m when the property is "false" or absent, and stays M for
    // another value such as "yes".
    void mountRoot_data()
    {
        QTest::addColumn<QString>("letters");
        // The algorithm travels as an int, which needs no metatype declaration for the enum; the
        // test casts it back.
        QTest::addColumn<int>("algorithm");
        QTest::addColumn<QString>("isMountRoot"); // null: property absent
        QTest::addColumn<QByteArray>("dbValue");

        QTest::newRow("root keeps M") << QStringLiteral("M") << int(byMountRoot) << QStringLiteral("true")
                                      << QByteArray("M");
        QTest::newRow("below the root") << QStringLiteral("M") << int(byMountRoot) << QStringLiteral("false")
                                        << QByteArray("m");
        QTest::newRow("property absent") << QStringLiteral("GM") << int(byMountRoot) << QString() << QByteArray("Gm");
        QTest::newRow("any other value keeps M")
            << QStringLiteral("M") << int(byMountRoot) << QStringLiteral("yes") << QByteArray("M");
        // The property can only change an M that is there. It does not add an m to a set without
        // one.
        QTest::newRow("not mounted") << QStringLiteral("G") << int(byMountRoot) << QStringLiteral("false")
                                     << QByteArray("G");
        QTest::newRow("server without the property")
            << QStringLiteral("M") << int(withoutMountRoot) << QStringLiteral("false") << QByteArray("M");
        QTest::newRow("server without the property, absent")
            << QStringLiteral("M") << int(withoutMountRoot) << QString() << QByteArray("M");
    }

    void mountRoot()
    {
        QFETCH(QString, letters);
        QFETCH(int, algorithm);
        QFETCH(QString, isMountRoot);
        QFETCH(QByteArray, dbValue);

        Props props;
        // A null string means that the key is left out of the map, which is not the same as a key
        // with an empty value.
        if (!isMountRoot.isNull())
            props.insert(QStringLiteral("is-mount-root"), isMountRoot);
        for (const auto parse : { parseWithStrings, parseWithVariants }) {
            const RemotePermissions perm
                = parse(letters, static_cast<RemotePermissions::MountedPermissionAlgorithm>(algorithm), props);
            QCOMPARE(perm.toDbValue(), dbValue);
        }
    }
};

QTEST_GUILESS_MAIN(TestRemotePermissions)
#include "testremotepermissions.moc"
