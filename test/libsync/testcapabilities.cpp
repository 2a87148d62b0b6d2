// The typed view of the server capabilities over JSON fixtures, with the environment overrides.

#include "accessmanager.h"
#include "capabilities.h"
#include "configfile.h"

#include <QJsonDocument>
#include <QMimeDatabase>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;

namespace {
// Feeds JSON or hand-built maps to Capabilities and compares its typed getters with the values
// expected for that input. caps() is the shortcut for literal JSON: text that does not parse ends
// up as an empty map, so a typo in a fixture shows as defaults and not as a parse error. The tests
// share a temporary config directory, set before the first of them, because one default comes from
// ConfigFile. They also depend on the process environment: some overrides must be in place before
// the program starts, while one is set and removed within a test.
Capabilities caps(const char *json)
{
    return Capabilities(QJsonDocument::fromJson(QByteArray(json)).toVariant().toMap());
}
} // namespace

// Each test builds its own Capabilities, so they can run in any order once initTestCase() has
// redirected the configuration.
class TestCapabilities : public QObject
{
    Q_OBJECT
    QTemporaryDir _configDir;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_configDir.isValid());
        // Keeps the user's own settings out of the default update channel compared in
        // emptyMapGivesTheDefaults().
        ConfigFile::setConfDir(_configDir.path());
    }

    // A server that announces nothing does not mean everything is off: link sharing counts as
    // allowed, and a checksum type is still chosen.
    void emptyMapGivesTheDefaults()
    {
        const Capabilities c { QVariantMap() };
        QVERIFY(!c.isValid());
        QVERIFY(c.shareAPI());
        QVERIFY(c.sharePublicLink());
        // The version falls back to 1.0 although encryption is unavailable, so the version alone
        // does not tell whether the feature can be used.
        QCOMPARE(c.clientSideEncryptionVersion(), 1.0);
        QVERIFY(!c.clientSideEncryptionAvailable());
        QCOMPARE(c.preferredUploadChecksumType(), QByteArray("SHA1"));
        QCOMPARE(c.uploadChecksumType(), QByteArray("SHA1"));
        QVERIFY(!c.chunkingNg());
        QCOMPARE(c.availablePushNotifications(), PushNotificationTypes());
        QVERIFY(c.pushNotificationsWebSocketUrl().isEmpty());
        // An invalid QColor stands for "no colour given".
        QVERIFY(!c.serverColor().isValid());
        QVERIFY(!c.serverTextColor().isValid());
        QCOMPARE(c.desktopEnterpriseChannel(), ConfigFile().defaultUpdateChannel());
        QVERIFY(c.fileActionsByMimeType(QMimeDatabase().mimeTypeForName(QStringLiteral("image/png"))).isEmpty());
        // Zero means that the server named no limit.
        QCOMPARE(c.maxChunkSize(), 0);
        QVERIFY(!c.userStatus());
        QVERIFY(!c.isClientStatusReportingEnabled());
    }

    void versionTextsCompareBytewise_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<bool>("available");
        QTest::newRow("1.0") << QStringLiteral("1.0") << true;
        QTest::newRow("1.1") << QStringLiteral("1.1") << true;
        QTest::newRow("2") << QStringLiteral("2") << true;
        // Fits a text comparison with "1.0": in "10" the second character "0" sorts after ".", so
        // it passes.
        QTest::newRow("10") << QStringLiteral("10") << true;
        // Shorter than "1.0" and otherwise equal, so it sorts before it and fails, although the
        // two are equal as numbers.
        QTest::newRow("1") << QStringLiteral("1") << false;
        QTest::newRow("0.9") << QStringLiteral("0.9") << false;
        QTest::newRow("empty") << QString() << false;
    }

    void versionTextsCompareBytewise()
    {
        QFETCH(QString, version);
        QFETCH(bool, available);
        // CORVEL_CHUNKING_NG is "2" for this test: neither "0" nor "1", so the server decides.
        const Capabilities c(
            QVariantMap { { QStringLiteral("dav"), QVariantMap { { QStringLiteral("chunking"), version } } },
                { QStringLiteral("files"),
                    QVariantMap { { QStringLiteral("locking"), version },
                        { QStringLiteral("api-feature-lock-type"), version } } } });
        QCOMPARE(c.chunkingNg(), available);
        QCOMPARE(c.filesLockAvailable(), available);
        QCOMPARE(c.filesLockTypeAvailable(), available);
    }

    void environmentOverrides()
    {
        // CORVEL_UPLOAD_CONFLICT_FILES is "yes": not a number, so false whatever the server says.
        const auto c = caps("{\"uploadConflictFiles\": true,"
                            "\"checksums\": {\"supportedTypes\": [\"ADLER32\"], \"preferredUploadType\": \"SHA256\"}}");
        QVERIFY(!c.uploadConflictFiles());
        // SHA256 is returned although the server lists only ADLER32 as supported; this getter does
        // not check one against the other.
        QCOMPARE(c.preferredUploadChecksumType(), QByteArray("SHA256"));
        qputenv("CORVEL_CONTENT_CHECKSUM_TYPE", "MD5");
        // The same object now answers differently, so the variable is read at each call and not
        // when the object is built.
        QCOMPARE(c.preferredUploadChecksumType(), QByteArray("MD5"));
        // Removed before the next lines, whose expected SHA1 would otherwise be hidden by MD5.
        qunsetenv("CORVEL_CONTENT_CHECKSUM_TYPE");
        // Without a preferred type the result is SHA1, even though the server lists only ADLER32.
        QCOMPARE(caps("{\"checksums\": {\"supportedTypes\": [\"ADLER32\"]}}").uploadChecksumType(), QByteArray("SHA1"));
        // A number in the list is turned into text and not dropped.
        QCOMPARE(caps("{\"checksums\": {\"supportedTypes\": [\"ADLER32\", 5]}}").supportedChecksumTypes(),
            (QList<QByteArray> { "ADLER32", "5" }));
    }

    void endToEndEncryption_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("available");
        QTest::addColumn<double>("version");
        QTest::newRow("absent") << QByteArray("{}") << false << 1.0;
        QTest::newRow("enabled without api-version") << QByteArray("{\"enabled\": true}") << true << 1.0;
        QTest::newRow("2.1") << QByteArray("{\"enabled\": true, \"api-version\": \"2.1\"}") << true << 2.1;
        // The version reads as 2.0, yet without a minor part the feature counts as unavailable.
        QTest::newRow("major only") << QByteArray("{\"enabled\": true, \"api-version\": \"2\"}") << false << 2.0;
        QTest::newRow("0.1") << QByteArray("{\"enabled\": true, \"api-version\": \"0.1\"}") << false << 0.1;
        // A major part that is no number makes the whole version 0.0, not 0.1.
        QTest::newRow("major not a number")
            << QByteArray("{\"enabled\": true, \"api-version\": \"x.1\"}") << false << 0.0;
        // When disabled, the announced 2.0 is not reported; the version is 0.0, unlike the 1.0 of
        // a server that lacks the key.
        QTest::newRow("disabled") << QByteArray("{\"enabled\": false, \"api-version\": \"2.0\"}") << false << 0.0;
    }

    void endToEndEncryption()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, available);
        QFETCH(double, version);
        auto map = QJsonDocument::fromJson(json).toVariant().toMap();
        // The "{}" row leaves the key out altogether instead of passing an empty map under it.
        const Capabilities c(
            json == "{}" ? QVariantMap() : QVariantMap { { QStringLiteral("end-to-end-encryption"), map } });
        QCOMPARE(c.clientSideEncryptionAvailable(), available);
        QCOMPARE(c.clientSideEncryptionVersion(), version);
    }

    void assistantVersion_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("1.0.9") << QByteArray("{\"assistant\": {\"enabled\": true, \"version\": \"1.0.9\"}}") << true;
        // Shows that the parts compare as numbers: as text "1.0.10" would sort before "1.0.9" and
        // fail.
        QTest::newRow("1.0.10") << QByteArray("{\"assistant\": {\"enabled\": true, \"version\": \"1.0.10\"}}") << true;
        QTest::newRow("1.1") << QByteArray("{\"assistant\": {\"enabled\": true, \"version\": \"1.1\"}}") << true;
        QTest::newRow("1.0.8") << QByteArray("{\"assistant\": {\"enabled\": true, \"version\": \"1.0.8\"}}") << false;
        // Being enabled is not enough; without a version the assistant stays off.
        QTest::newRow("no version") << QByteArray("{\"assistant\": {\"enabled\": true}}") << false;
        QTest::newRow("disabled") << QByteArray("{\"assistant\": {\"enabled\": false, \"version\": \"2\"}}") << false;
    }

    void assistantVersion()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, enabled);
        QCOMPARE(caps(json.constData()).bmAssistantEnabled(), enabled);
    }

    void pushNotificationsAndPresence()
    {
        const auto c = caps("{\"notify_push\": {\"type\": [\"files\", \"Notifications\"],"
                            "\"endpoints\": {\"websocket\": \"wss://h/push/ws\"}},"
                            "\"notifications\": {\"ocs-endpoints\": []}, \"activity\": null,"
                            "\"security_guard\": {\"diagnostics\": true}, \"governance\": {}}");
        // The type "Notifications" with a capital letter is not recognised, so only the Files flag
        // is set.
        QCOMPARE(c.availablePushNotifications(), PushNotificationTypes(PushNotificationType::Files));
        QCOMPARE(c.pushNotificationsWebSocketUrl(), QUrl(QStringLiteral("wss://h/push/ws")));
        // The endpoint list is empty, so the presence of the key decides. The same goes for
        // activity, which is null, and for governance, an empty object.
        QVERIFY(c.notificationsAvailable());
        QVERIFY(c.hasActivities());
        QVERIFY(c.isClientStatusReportingEnabled());
        QVERIFY(c.governanceAvailable());
        QVERIFY(c.isValid());
    }

    // The three expiry rules carry different days (7, 3 and 5), so a getter that reads the wrong
    // block is noticed.
    void sharingPolicies()
    {
        const auto c = caps(
            "{\"files_sharing\": {\"api_enabled\": true, \"resharing\": true, \"default_permissions\": 31,"
            "\"public\": {\"enabled\": true, \"password\": {\"enforced\": true, \"askForOptionalPassword\": true},"
            "\"expire_date\": {\"enforced\": true, \"days\": 7},"
            "\"expire_date_internal\": {\"enforced\": true, \"days\": 3},"
            "\"expire_date_remote\": {\"enforced\": false, \"days\": 5}},"
            "\"sharebymail\": {\"password\": {\"enforced\": true}}}}");
        QVERIFY(c.shareAPI());
        QVERIFY(c.sharePublicLink());
        QVERIFY(c.sharePublicLinkEnforcePassword());
        QVERIFY(c.sharePublicLinkAskOptionalPassword());
        QVERIFY(c.sharePublicLinkEnforceExpireDate());
        QCOMPARE(c.sharePublicLinkExpireDateDays(), 7);
        QVERIFY(c.shareInternalEnforceExpireDate());
        QCOMPARE(c.shareInternalExpireDateDays(), 3);
        QVERIFY(!c.shareRemoteEnforceExpireDate());
        // The days are reported even though this expiry is not enforced; callers have to ask for
        // both.
        QCOMPARE(c.shareRemoteExpireDateDays(), 5);
        // The mail rule sits beside "public" under files_sharing, not inside it.
        QVERIFY(c.shareEmailPasswordEnforced());
        QVERIFY(c.shareResharing());
        QCOMPARE(c.shareDefaultPermissions(), 31);
        // An enabled public block does not count while the sharing API itself is off.
        QVERIFY(
            !caps("{\"files_sharing\": {\"api_enabled\": false, \"public\": {\"enabled\": true}}}").sharePublicLink());
    }

    void filesTransfersAndTheming()
    {
        const auto c
            = caps("{\"dav\": {\"chunkingParallelUploadDisabled\": true, \"invalidFilenameRegex\": \"[<>]\","
                   "\"httpErrorCodesThatResetFailingChunkedUploads\": [500, \"x\", 503]},"
                   "\"files\": {\"chunked_upload\": {\"max_size\": 100000000, \"max_parallel_count\": 4},"
                   "\"blacklisted_files\": [\".htaccess\"], \"forbidden_filenames\": [\".htaccess\"],"
                   "\"forbidden_filename_characters\": [\"<\", \">\"]},"
                   "\"user_status\": {\"enabled\": true, \"supports_emoji\": true},"
                   "\"theming\": {\"color\": \"#0082c9\", \"color-text\": \"not a colour\"},"
                   "\"support\": {\"hasValidSubscription\": true, \"desktopEnterpriseChannel\": \"enterprise\"},"
                   "\"client_integration\": {\"app\": {}}}");
        QVERIFY(c.chunkingParallelUploadDisabled());
        QCOMPARE(c.invalidFilenameRegex(), QStringLiteral("[<>]"));
        // An entry that is no number becomes 0 and keeps its place; it is not skipped.
        QCOMPARE(c.httpErrorCodesThatResetFailingChunkedUploads(), (QList<int> { 500, 0, 503 }));
        QCOMPARE(c.maxChunkSize(), 100000000);
        QCOMPARE(c.maxConcurrentChunkUploads(), 4);
        // the server may ask for fewer parallel requests, not for more than the client sends to one server
        const auto many = caps("{\"files\": {\"chunked_upload\": {\"max_parallel_count\": 24}}}");
        // The server asks for 24, and the getter returns the client's own limit instead.
        QCOMPARE(many.maxConcurrentChunkUploads(), AccessManager::maxParallelRequests);
        QCOMPARE(c.blacklistedFiles(), QStringList { QStringLiteral(".htaccess") });
        QCOMPARE(c.forbiddenFilenameCharacters(), (QStringList { QStringLiteral("<"), QStringLiteral(">") }));
        // The fixture has no such key, which reads as an empty list.
        QVERIFY(c.forbiddenFilenameExtensions().isEmpty());
        QVERIFY(c.userStatus());
        QVERIFY(c.userStatusSupportsEmoji());
        QVERIFY(!c.userStatusSupportsBusy());
        QCOMPARE(c.serverColor(), QColor(QStringLiteral("#0082c9")));
        // Text that is no colour gives an invalid QColor, the same as a missing one.
        QVERIFY(!c.serverTextColor().isValid());
        QVERIFY(c.serverHasValidSubscription());
        QCOMPARE(c.desktopEnterpriseChannel(), QStringLiteral("enterprise"));
        // An app with an empty entry is enough for the integration to count as present.
        QVERIFY(c.serverHasClientIntegration());
    }

    void fileActionsByMimeType_data()
    {
        QTest::addColumn<QString>("filters");
        QTest::addColumn<QString>("mimeType");
        QTest::addColumn<int>("matches");
        // The null string tells the test to leave the filter key out, unlike the next row, where
        // the key exists but names no type.
        QTest::newRow("no filter") << QString() << QStringLiteral("image/png") << 1;
        QTest::newRow("commas only") << QStringLiteral(",,") << QStringLiteral("image/png") << 1;
        QTest::newRow("exact") << QStringLiteral("image/png") << QStringLiteral("image/png") << 1;
        QTest::newRow("sub type") << QStringLiteral("png") << QStringLiteral("image/png") << 1;
        QTest::newRow("prefix") << QStringLiteral("image") << QStringLiteral("image/png") << 1;
        // C source inherits from plain text in the MIME database, so a filter on the parent type
        // also covers it.
        QTest::newRow("inherits") << QStringLiteral("text/plain") << QStringLiteral("text/x-csrc") << 1;
        // With nothing after the slash the filter fits even an image, though it names video.
        QTest::newRow("trailing slash matches all") << QStringLiteral("video/") << QStringLiteral("image/png") << 1;
        QTest::newRow("other type") << QStringLiteral("video/mp4") << QStringLiteral("image/png") << 0;
        QTest::newRow("case-sensitive") << QStringLiteral("IMAGE/PNG") << QStringLiteral("image/png") << 0;
    }

    void fileActionsByMimeType()
    {
        QFETCH(QString, filters);
        QFETCH(QString, mimeType);
        QFETCH(int, matches);
        QVariantMap entry { { QStringLiteral("name"), QStringLiteral("Act") },
            { QStringLiteral("url"), QStringLiteral("/x") } };
        // Tests for null and not for empty, because null marks the row that has no filter key.
        if (!filters.isNull()) {
            entry.insert(QStringLiteral("mimetype_filters"), filters);
        }
        // App "a" has no context menu and must add nothing, so the expected 0 or 1 match comes
        // from the one entry of "b".
        const Capabilities c(QVariantMap { { QStringLiteral("client_integration"),
            QVariantMap {
                { QStringLiteral("b"), QVariantMap { { QStringLiteral("context-menu"), QVariantList { entry } } } },
                { QStringLiteral("a"), QVariantMap { { QStringLiteral("other"), 1 } } } } } });
        const auto actions = c.fileActionsByMimeType(QMimeDatabase().mimeTypeForName(mimeType));
        QCOMPARE(actions.size(), matches);
        // first() needs a non-empty list, and the rows that expect no match have none.
        if (matches) {
            QCOMPARE(actions.first().value(QStringLiteral("name")).toString(), QStringLiteral("Act"));
        }
    }

    void fileActionsKeepAppOrder()
    {
        // The JSON names zeta first, but a QVariantMap is sorted by key, so the actions of alpha
        // come first. Within one app the order of its list is kept, a1 before a2.
        const auto c = caps("{\"client_integration\": {"
                            "\"zeta\": {\"context-menu\": [{\"name\": \"z1\"}]},"
                            "\"alpha\": {\"context-menu\": [{\"name\": \"a1\"}, {\"name\": \"a2\"}]}}}");
        const auto actions = c.fileActionsByMimeType(QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain")));
        QStringList names;
        for (const auto &a : actions) {
            names << a.value(QStringLiteral("name")).toString();
        }
        QCOMPARE(names, (QStringList { QStringLiteral("a1"), QStringLiteral("a2"), QStringLiteral("z1") }));
    }
};

// No GUI application is needed: the colours checked above are plain values.
QTEST_GUILESS_MAIN(TestCapabilities)
#include "testcapabilities.moc"
