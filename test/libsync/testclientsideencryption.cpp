// The end-to-end encryption identity against the test server and a real keyring: a new identity signed by the
// server, the restore from the keychain and from the server with the mnemonic, the checks against the server,
// forgetting, and other users' certificates. Runs inside a private Secret Service (test/with-keyring.sh).

#include "clientsideencryption.h"
#include "clientsideencryptionjobs.h"
#include "configfile.h"
#include "encryptionhelper.h"
#include "theme.h"

#include "checkedcall.h"
#include "davjobtestutils.h"
#include "e2etestutils.h"
#include "keychaintestutils.h"
#include "messagelogtestutils.h"

#include <QDirIterator>
#include <QPointer>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>

#include <optional>

using namespace Quarn;
using namespace DavJobTest;

using UsersCertificateHash = QHash<QString, BrelmontSslCertificate>;

namespace {

const QStringList ownSuffixes { QStringLiteral("_e2e-certificate"), QStringLiteral("_e2e-private"),
    QStringLiteral("_e2e-mnemonic"), QStringLiteral("_e2e-public") };

} // namespace

class TestClientSideEncryption : public QObject
{
    Q_OBJECT

    std::unique_ptr<BrelmontTestServer> _server;
    std::shared_ptr<E2eTest::ScriptedPrompt::Log> _promptLog;

    // An account of alice with encryption announced by the server; each test uses its own account id, so that
    // its keychain entries are its own.
    AccountPtr makeE2eAccount(bool allowGeneration = true, bool askForMnemonic = true, const QUrl &url = {})
    {
        auto account = makeAccount(url.isEmpty() ? _server->url() : url);
        account->setProperty("id",
            QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('-')
                + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')));
        account->setCapabilities(E2eTest::e2eeCapabilities(QStringLiteral("2.0")));
        account->setE2eEncryptionKeysGenerationAllowed(allowGeneration);
        account->setAskUserForMnemonic(askForMnemonic);
        return account;
    }

    void answerPassphrases(const AccountPtr &account, std::deque<std::optional<QString>> answers)
    {
        _promptLog = std::make_shared<E2eTest::ScriptedPrompt::Log>();
        account->e2e()->setPrompt(std::make_unique<E2eTest::ScriptedPrompt>(
            std::move(answers), std::deque<std::optional<QString>> {}, _promptLog));
    }

    QString keychainKey(const AccountPtr &account, const QString &suffix) const
    {
        return AbstractCredentials::keychainKey(
            account->url().toString(QUrl::RemoveUserInfo), QStringLiteral("alice") + suffix, account->keychainId());
    }

    // Runs initialize and waits for the end of the set-up; the flag of initializationFinished.
    bool initialize(const AccountPtr &account, int *finishedCount = nullptr)
    {
        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
        account->e2e()->initialize(nullptr);
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 60000); }();
        // let chained keychain writes and deletes settle
        QTest::qWait(0);
        if (finishedCount) {
            *finishedCount = finished.count();
        }
        return !finished.isEmpty() && finished.constFirst().at(0).toBool();
    }

    QList<QJsonObject> apiRequests() { return requestsTo(*_server, QStringLiteral("end_to_end_encryption")); }

    QStringList apiCalls()
    {
        QStringList calls;
        for (const auto &entry : apiRequests()) {
            calls << entry[QStringLiteral("method")].toString() + QLatin1Char(' ')
                    + entry[QStringLiteral("path")].toString().section(QLatin1Char('/'), -1);
        }
        return calls;
    }

    // Creates alice's identity through a first account; its mnemonic.
    QString createIdentity()
    {
        auto account = makeE2eAccount();
        if (!initialize(account)) {
            return {};
        }
        return account->e2e()->getMnemonic();
    }

    void waitForKeychainEntry(const QString &key, bool present)
    {
        QTRY_COMPARE_WITH_TIMEOUT(KeychainTest::read(key).error == QKeychain::NoError, present, 10000);
    }

    // bob has the server sign a certificate request with the given subject; the certificate as the server keeps it.
    void serverSignsForBob(const QString &subject, QString *pem)
    {
        QTemporaryDir dir;
        QByteArray csr;
        QCOMPARE(E2eTest::openssl({ QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
                                      QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                                      QStringLiteral("k.pem"), QStringLiteral("-subj"), subject },
                     dir.path(), &csr),
            0);
        auto signUrl = _server->url(QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v2/public-key"));
        signUrl.setQuery(QStringLiteral("format=json"));
        const auto signReply
            = _server->request("POST", signUrl, "csr=" + QUrl::toPercentEncoding(QString::fromLatin1(csr)),
                { { "OCS-APIREQUEST", "true" }, { "Content-Type", "application/x-www-form-urlencoded" } },
                QStringLiteral("bob"), QStringLiteral("pw"));
        QCOMPARE(signReply.status, 200);
        *pem = E2eTest::serverState(*_server)[QStringLiteral("public_keys")]
                   .toObject()[QStringLiteral("bob")]
                   .toString();
    }

private Q_SLOTS:
    void initTestCase()
    {
        BrelmontTestServer::Options options;
        options.users = QStringList { QStringLiteral("alice:secret"), QStringLiteral("bob:pw") };
        _server = std::make_unique<BrelmontTestServer>(options);
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
    }

    void init()
    {
        QVERIFY(_server->reset());
        QVERIFY(E2eTest::enableServerE2ee(*_server));
    }

    void withoutServerSupportNothingHappens()
    {
        auto account = makeE2eAccount();
        account->setCapabilities(E2eTest::e2eeCapabilities(QStringLiteral("off")));
        QVERIFY(_server->clearRequests());
        int count = 0;
        QVERIFY(!initialize(account, &count));
        QCOMPARE(count, 1);
        QVERIFY(!account->e2e()->isInitialized());
        QVERIFY(apiRequests().isEmpty());
        QCOMPARE(KeychainTest::read(keychainKey(account, QStringLiteral("_e2e-certificate"))).error,
            QKeychain::EntryNotFound);
    }

    // Nothing anywhere: a key pair is made, the server signs its request and keeps the wrapped key, and all of
    // it reaches the keychain before the set-up reports a new mnemonic.
    void newIdentityIsCreatedSignedAndStored()
    {
        auto account = makeE2eAccount();
        auto e2e = account->e2e();
        QSignalSpy errors(e2e, &ClientSideEncryption::initializationError);
        QVERIFY(initialize(account));
        QVERIFY(e2e->isInitialized());
        QVERIFY(e2e->canEncrypt());
        QVERIFY(!e2e->useTokenBasedEncryption());
        QCOMPARE(e2e->paddingMode(), 4);
        QVERIFY(errors.isEmpty());

        const auto words = e2e->getMnemonic().split(QLatin1Char(' '));
        QCOMPARE(words.size(), 12);

        const auto state = E2eTest::serverState(*_server);
        const auto serverCertificate
            = state[QStringLiteral("public_keys")].toObject()[QStringLiteral("alice")].toString();
        QCOMPARE(serverCertificate.toUtf8(), e2e->getCertificate().toPem());
        QCOMPARE(commonName(e2e->getCertificate()), QStringLiteral("alice"));
        QVERIFY(!e2e->getCertificate().isSelfSigned());
        const auto subjects = state[QStringLiteral("csr_subjects")].toArray();
        QCOMPARE(subjects.size(), 1);
        QStringList fields;
        for (const auto &entry : subjects[0].toArray()) {
            fields << entry.toString().section(QLatin1Char('='), 0, 0);
        }
        QCOMPARE(fields,
            QStringList({ QStringLiteral("C"), QStringLiteral("ST"), QStringLiteral("L"), QStringLiteral("O"),
                QStringLiteral("CN") }));
        QVERIFY(subjects[0].toArray().contains(QStringLiteral("O=Brelmont")));
        QVERIFY(subjects[0].toArray().contains(QStringLiteral("CN=alice")));

        // the wrapped key opens with the mnemonic and is the identity's key
        const auto wrapped
            = state[QStringLiteral("private_keys")].toObject()[QStringLiteral("alice")].toString().toUtf8();
        QVERIFY(!wrapped.isEmpty());
        const auto salt = EncryptionHelper::extractPrivateKeySalt(wrapped);
        QCOMPARE(salt.size(), 40);
        const auto password
            = EncryptionHelper::generatePassword(QString(e2e->getMnemonic()).remove(QLatin1Char(' ')), salt);
        const auto unwrapped = EncryptionHelper::decryptPrivateKey(password, wrapped);
        QVERIFY(unwrapped.contains("BEGIN PRIVATE KEY"));
        QCOMPARE(QSslKey(unwrapped, QSsl::Rsa).toPem(), QSslKey(e2e->getPrivateKey(), QSsl::Rsa).toPem());

        // keychain: everything, the mnemonic as text
        for (const auto &suffix : ownSuffixes) {
            waitForKeychainEntry(keychainKey(account, suffix), true);
        }
        QCOMPARE(KeychainTest::read(keychainKey(account, QStringLiteral("_e2e-mnemonic"))).data,
            e2e->getMnemonic().toUtf8());
        QCOMPARE(KeychainTest::read(keychainKey(account, QStringLiteral("_e2e-certificate"))).data,
            e2e->getCertificate().toPem());
    }

    void secondStartRestoresFromKeychain()
    {
        const auto mnemonic = createIdentity();
        QVERIFY(!mnemonic.isEmpty());
        QVERIFY(_server->clearRequests());

        auto account = makeE2eAccount();
        answerPassphrases(account, {});
        QVERIFY(!initialize(account));
        QVERIFY(account->e2e()->isInitialized());
        QCOMPARE(account->e2e()->getMnemonic(), mnemonic);
        QVERIFY(!account->e2e()->getPrivateKey().isEmpty());
        QCOMPARE(commonName(account->e2e()->getCertificate()), QStringLiteral("alice"));
        // only the check that the server still has both keys; nobody was asked anything
        QCOMPARE(apiCalls(), QStringList({ QStringLiteral("GET public-key"), QStringLiteral("GET private-key") }));
        QCOMPARE(_promptLog->passphraseQuestions, 0);
    }

    // An identity an older version kept under the names every configuration folder with the account shared is
    // read from there, without a question to anyone, and copied to the configuration's own entries; the shared
    // entries stay for the other configurations.
    void identityOfAnOlderVersionIsCopied()
    {
        const auto mnemonic = createIdentity();
        QVERIFY(!mnemonic.isEmpty());
        auto account = makeE2eAccount();
        const auto sharedKey = [&account](const QString &suffix) {
            return AbstractCredentials::keychainKey(account->url().toString(QUrl::RemoveUserInfo),
                QStringLiteral("alice") + suffix, account->keychainId(KeychainLayout::AccountId));
        };
        for (const auto &suffix : ownSuffixes) {
            const auto own = KeychainTest::read(keychainKey(account, suffix));
            if (own.error == QKeychain::NoError) {
                QCOMPARE(KeychainTest::write(sharedKey(suffix), own.data), QKeychain::NoError);
                QCOMPARE(KeychainTest::remove(keychainKey(account, suffix)), QKeychain::NoError);
            }
        }
        QCOMPARE(KeychainTest::read(sharedKey(QStringLiteral("_e2e-mnemonic"))).data, mnemonic.toUtf8());
        QVERIFY(_server->clearRequests());

        answerPassphrases(account, {});
        QVERIFY(!initialize(account));
        QVERIFY(account->e2e()->isInitialized());
        QCOMPARE(account->e2e()->getMnemonic(), mnemonic);
        QCOMPARE(commonName(account->e2e()->getCertificate()), QStringLiteral("alice"));
        QCOMPARE(_promptLog->passphraseQuestions, 0);
        QCOMPARE(apiCalls(), QStringList({ QStringLiteral("GET public-key"), QStringLiteral("GET private-key") }));
        for (const auto &suffix :
            { QStringLiteral("_e2e-certificate"), QStringLiteral("_e2e-private"), QStringLiteral("_e2e-mnemonic") }) {
            QTRY_COMPARE_WITH_TIMEOUT(
                KeychainTest::read(keychainKey(account, suffix)).data, KeychainTest::read(sharedKey(suffix)).data, 10000);
            QVERIFY(!KeychainTest::read(sharedKey(suffix)).data.isEmpty());
        }
        QVERIFY(!account->mayReadOldKeychainEntries(KeychainSecret::Encryption));
        for (const auto &suffix : ownSuffixes) {
            KeychainTest::remove(sharedKey(suffix));
        }
    }

    // The keychain lost everything: the key comes from the server and is opened with the mnemonic, typed in
    // capitals with doubled blanks after a wrong first try.
    void restoreFromServerWithMnemonic()
    {
        const auto mnemonic = createIdentity();
        QVERIFY(!mnemonic.isEmpty());
        auto probe = makeE2eAccount();
        for (const auto &suffix : ownSuffixes) {
            KeychainTest::remove(keychainKey(probe, suffix));
        }
        QVERIFY(_server->clearRequests());
        const auto events = E2eTest::serverState(*_server)[QStringLiteral("events")].toArray().size();

        auto account = makeE2eAccount();
        const auto typed = mnemonic.toUpper().replace(QLatin1Char(' '), QStringLiteral("  "));
        answerPassphrases(account, { QStringLiteral("wrong words entirely"), typed });
        int count = 0;
        QVERIFY(!initialize(account, &count));
        QCOMPARE(count, 1);
        auto e2e = account->e2e();
        QVERIFY(e2e->isInitialized());
        QCOMPARE(e2e->getMnemonic(), typed);
        QCOMPARE(_promptLog->passphraseQuestions, 2);
        QCOMPARE(_promptLog->previousEntries, QStringList({ QString(), QStringLiteral("wrong words entirely") }));
        QVERIFY(_promptLog->passphraseLabels[0].contains(QStringLiteral("Username: alice")));
        QVERIFY(!_promptLog->passphraseLabels[0].contains(QStringLiteral("Attempt")));
        QVERIFY(_promptLog->passphraseLabels[1].contains(QStringLiteral("Attempt 2 of")));

        QCOMPARE(apiCalls(),
            QStringList({ QStringLiteral("GET public-key"), QStringLiteral("GET server-key"),
                QStringLiteral("GET private-key") }));
        waitForKeychainEntry(keychainKey(account, QStringLiteral("_e2e-private")), true);
        waitForKeychainEntry(keychainKey(account, QStringLiteral("_e2e-certificate")), true);
        waitForKeychainEntry(keychainKey(account, QStringLiteral("_e2e-mnemonic")), true);
        QCOMPARE(KeychainTest::read(keychainKey(account, QStringLiteral("_e2e-mnemonic"))).data, typed.toUtf8());
        // the server copy stays as it was
        QCOMPARE(E2eTest::serverState(*_server)[QStringLiteral("events")].toArray().size(), events);
    }

    void passphrasePromptEnds_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("cancelled") << true;
        QTest::newRow("always wrong") << false;
    }

    // Cancelling, or too many wrong passphrases, end the set-up without an identity; the prompt is not shown
    // without end.
    void passphrasePromptEnds()
    {
        QFETCH(bool, cancel);
        QVERIFY(!createIdentity().isEmpty());
        auto probe = makeE2eAccount();
        for (const auto &suffix : ownSuffixes) {
            KeychainTest::remove(keychainKey(probe, suffix));
        }

        auto account = makeE2eAccount();
        std::deque<std::optional<QString>> answers;
        if (!cancel) {
            for (int i = 0; i < 2 * ClientSideEncryption::maximumPassphraseAttempts; ++i) {
                answers.push_back(QStringLiteral("nope %1").arg(i));
            }
        }
        answerPassphrases(account, answers);
        QSignalSpy errors(account->e2e(), &ClientSideEncryption::initializationError);
        QVERIFY(!initialize(account));
        QTRY_VERIFY_WITH_TIMEOUT(!account->e2e()->isInitialized(), 10000);
        QVERIFY(account->e2e()->getPrivateKey().isEmpty());
        QCOMPARE(_promptLog->passphraseQuestions, cancel ? 1 : ClientSideEncryption::maximumPassphraseAttempts);
        QCOMPARE(errors.isEmpty(), cancel);
    }

    void restoreNeedsPermissionToAsk()
    {
        QVERIFY(!createIdentity().isEmpty());
        auto probe = makeE2eAccount();
        for (const auto &suffix : ownSuffixes) {
            KeychainTest::remove(keychainKey(probe, suffix));
        }
        auto account = makeE2eAccount(true, false);
        answerPassphrases(account, { QStringLiteral("whatever") });
        QSignalSpy forgotten(account->e2e(), &ClientSideEncryption::sensitiveDataForgotten);
        QVERIFY(!initialize(account));
        QVERIFY(!account->e2e()->isInitialized());
        QCOMPARE(_promptLog->passphraseQuestions, 0);
        // The certificate the server holds for alice stays known, so that the user can be told that only the
        // mnemonic is missing; nothing secret is held or stored, and nothing is deleted.
        const auto serverCertificate = E2eTest::serverState(*_server)[QStringLiteral("public_keys")]
                                           .toObject()[QStringLiteral("alice")]
                                           .toString()
                                           .toUtf8();
        QVERIFY(!serverCertificate.isEmpty());
        QCOMPARE(account->e2e()->getCertificate().toPem(), serverCertificate);
        QVERIFY(!account->e2e()->getPublicKey().isNull());
        QVERIFY(account->e2e()->getPrivateKey().isEmpty());
        QVERIFY(account->e2e()->getMnemonic().isEmpty());
        QVERIFY(forgotten.isEmpty());
        for (const auto &suffix : ownSuffixes) {
            QCOMPARE(KeychainTest::read(keychainKey(account, suffix)).error, QKeychain::EntryNotFound);
        }
    }

    void noKeysAnywhereAndNoGenerationAllowed()
    {
        auto account = makeE2eAccount(false);
        QVERIFY(!initialize(account));
        QVERIFY(!account->e2e()->isInitialized());
        QCOMPARE(E2eTest::serverState(*_server)[QStringLiteral("public_keys")].toObject().size(), 0);
    }

    // A keychain identity the server no longer knows (404) is deleted; a server that cannot answer now (5xx, no
    // answer) must not cost the user the identity.
    void serverCheckDeletesLocalKeysOnlyWhenDefinitelyGone_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("kept");
        QTest::newRow("404") << QStringLiteral("status") << 404 << false;
        QTest::newRow("500") << QStringLiteral("status") << 500 << true;
        QTest::newRow("503") << QStringLiteral("status") << 503 << true;
        QTest::newRow("no answer") << QStringLiteral("drop") << 0 << true;
    }

    void serverCheckDeletesLocalKeysOnlyWhenDefinitelyGone()
    {
        QFETCH(QString, action);
        QFETCH(int, status);
        QFETCH(bool, kept);
        const auto mnemonic = createIdentity();
        QVERIFY(!mnemonic.isEmpty());
        QVERIFY(_server->addFault({ { QStringLiteral("method"), QStringLiteral("GET") },
            { QStringLiteral("path"), QStringLiteral("end_to_end_encryption/api/v2/private-key") },
            { QStringLiteral("action"), action }, { QStringLiteral("status"), status },
            { QStringLiteral("count"), -1 } }));

        auto account = makeE2eAccount();
        QVERIFY(!initialize(account));
        const auto key = keychainKey(account, QStringLiteral("_e2e-mnemonic"));
        if (kept) {
            QVERIFY(account->e2e()->isInitialized());
            QCOMPARE(KeychainTest::read(key).data, mnemonic.toUtf8());
            QCOMPARE(
                KeychainTest::read(keychainKey(account, QStringLiteral("_e2e-private"))).error, QKeychain::NoError);
        } else {
            waitForKeychainEntry(key, false);
            waitForKeychainEntry(keychainKey(account, QStringLiteral("_e2e-private")), false);
            QTRY_VERIFY_WITH_TIMEOUT(!account->e2e()->isInitialized(), 10000);
        }
    }

    // A certificate the server key does not verify: forgotten and fetched again, but only a few times.
    void rejectedServerKeyEndsAfterAFewRounds()
    {
        QVERIFY(!createIdentity().isEmpty());
        auto probe = makeE2eAccount();
        for (const auto &suffix : ownSuffixes) {
            KeychainTest::remove(keychainKey(probe, suffix));
        }
        const auto otherKey = E2eTest::makeSelfSignedKeyPair(QStringLiteral("mallory"));
        QByteArray otherPublicKey;
        {
            QTemporaryDir dir;
            QFile certFile(dir.filePath(QStringLiteral("c.pem")));
            QVERIFY(certFile.open(QIODevice::WriteOnly));
            certFile.write(otherKey.certificatePem);
            certFile.close();
            QCOMPARE(E2eTest::openssl({ QStringLiteral("x509"), QStringLiteral("-in"), QStringLiteral("c.pem"),
                                          QStringLiteral("-noout"), QStringLiteral("-pubkey") },
                         dir.path(), &otherPublicKey),
                0);
        }
        const auto body = QJsonDocument(
            QJsonObject { { QStringLiteral("ocs"),
                QJsonObject { { QStringLiteral("meta"), QJsonObject { { QStringLiteral("statuscode"), 200 } } },
                    { QStringLiteral("data"),
                        QJsonObject { { QStringLiteral("public-key"), QString::fromLatin1(otherPublicKey) } } } } } })
                              .toJson(QJsonDocument::Compact);
        QVERIFY(_server->addFault(statusRule(QStringLiteral("GET"), QStringLiteral("server-key"), 200, body,
            { { QStringLiteral("Content-Type"), QStringLiteral("application/json") } }, -1)));
        QVERIFY(_server->clearRequests());

        auto account = makeE2eAccount();
        answerPassphrases(account, {});
        QSignalSpy errors(account->e2e(), &ClientSideEncryption::initializationError);
        QVERIFY(!initialize(account));
        QCOMPARE(errors.count(), 1);
        QVERIFY(!account->e2e()->isInitialized());
        QCOMPARE(
            apiCalls().count(QStringLiteral("GET server-key")), ClientSideEncryption::maximumServerKeyRejections + 1);
        QCOMPARE(_promptLog->passphraseQuestions, 0);
    }

    void forgettingClearsKeychainButKeepsThePublicKeyEntry()
    {
        QVERIFY(!createIdentity().isEmpty());
        auto account = makeE2eAccount();
        QVERIFY(!initialize(account));
        auto e2e = account->e2e();
        QVERIFY(e2e->isInitialized());

        QStringList emitted;
        connect(e2e, &ClientSideEncryption::canDecryptChanged, this, [&] { emitted << QStringLiteral("canDecrypt"); });
        connect(e2e, &ClientSideEncryption::canEncryptChanged, this, [&] { emitted << QStringLiteral("canEncrypt"); });
        connect(e2e, &ClientSideEncryption::userCertificateNeedsMigrationChanged, this,
            [&] { emitted << QStringLiteral("migration"); });
        QSignalSpy forgotten(e2e, &ClientSideEncryption::sensitiveDataForgotten);
        QSignalSpy mnemonicDeleted(e2e, &ClientSideEncryption::mnemonicDeleted);
        e2e->forgetSensitiveData();
        QCOMPARE(emitted,
            QStringList({ QStringLiteral("canDecrypt"), QStringLiteral("canEncrypt"), QStringLiteral("migration") }));
        QVERIFY(e2e->isInitialized());
        QVERIFY(e2e->getPrivateKey().isEmpty());
        QVERIFY(e2e->getCertificate().isNull());

        QTRY_COMPARE_WITH_TIMEOUT(mnemonicDeleted.count(), 1, 10000);
        QVERIFY(!e2e->isInitialized());
        QTRY_VERIFY_WITH_TIMEOUT(!forgotten.isEmpty(), 10000);
        for (const auto &suffix :
            { QStringLiteral("_e2e-certificate"), QStringLiteral("_e2e-private"), QStringLiteral("_e2e-mnemonic") }) {
            waitForKeychainEntry(keychainKey(account, suffix), false);
        }
        QCOMPARE(KeychainTest::read(keychainKey(account, QStringLiteral("_e2e-public"))).error, QKeychain::NoError);

        // nothing left: the signal comes at once, without a keychain job
        QSignalSpy again(e2e, &ClientSideEncryption::sensitiveDataForgotten);
        e2e->forgetSensitiveData();
        QCOMPARE(again.count(), 1);
    }

    // Material that arrives while the deletes of a forget are under way is not wiped by their completions.
    void lateDeleteCompletionsLeaveNewMaterialAlone()
    {
        QVERIFY(!createIdentity().isEmpty());
        auto account = makeE2eAccount();
        QVERIFY(!initialize(account));
        auto e2e = account->e2e();
        const auto keys = E2eTest::makeSelfSignedKeyPair(QStringLiteral("alice"));

        QSignalSpy mnemonicDeleted(e2e, &ClientSideEncryption::mnemonicDeleted);
        QSignalSpy privateKeyDeleted(e2e, &ClientSideEncryption::privateKeyDeleted);
        e2e->forgetSensitiveData();
        E2eTest::installSoftwareIdentity(e2e, keys, QStringLiteral("fresh words"));
        QTRY_COMPARE_WITH_TIMEOUT(mnemonicDeleted.count(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(privateKeyDeleted.count(), 1, 10000);
        QCOMPARE(e2e->getMnemonic(), QStringLiteral("fresh words"));
        QCOMPARE(e2e->getPrivateKey(), keys.privateKeyPem);
        QVERIFY(!e2e->getCertificate().isNull());
    }

    void keychainKeysCarryNoUserInfo()
    {
        auto url = _server->url();
        url.setUserName(QStringLiteral("alice"));
        url.setPassword(QStringLiteral("topsecret"));
        auto account = makeE2eAccount(true, true, url);
        QVERIFY(initialize(account));
        const auto key = keychainKey(account, QStringLiteral("_e2e-mnemonic"));
        QVERIFY(!key.contains(QStringLiteral("topsecret")));
        QVERIFY(key.contains(_server->url().toString()));
        waitForKeychainEntry(key, true);
    }

    void otherUsersCertificatesInTheKeychain()
    {
        auto account = makeE2eAccount();
        auto e2e = account->e2e();
        const auto bob
            = QSslCertificate(E2eTest::makeSelfSignedKeyPair(QStringLiteral("bob")).certificatePem, QSsl::Pem);
        const auto notBob
            = QSslCertificate(E2eTest::makeSelfSignedKeyPair(QStringLiteral("mallory")).certificatePem, QSsl::Pem);

        const auto fetch = [&](const QString &user) {
            QSignalSpy fetched(e2e, &ClientSideEncryption::certificateFetchedFromKeychain);
            e2e->fetchCertificateFromKeyChain(user);
            [&] { QTRY_COMPARE_WITH_TIMEOUT(fetched.count(), 1, 10000); }();
            return fetched.isEmpty() ? QSslCertificate() : fetched.constFirst().at(0).value<QSslCertificate>();
        };
        const auto write = [&](const QString &user, const QSslCertificate &certificate) {
            QSignalSpy written(e2e, &ClientSideEncryption::certificateWriteComplete);
            e2e->writeCertificate(user, certificate);
            [&] { QTRY_COMPARE_WITH_TIMEOUT(written.count(), 1, 10000); }();
        };

        QVERIFY(fetch(QStringLiteral("bob")).isNull());
        write(QStringLiteral("bob"), bob);
        QCOMPARE(fetch(QStringLiteral("bob")), bob);
        // shared by the accounts of the server: the key names the other user, not the own account
        QCOMPARE(KeychainTest::read(AbstractCredentials::keychainKey(_server->url().toString(),
                                        QStringLiteral("bob_e2e-certificate_sharing"), QStringLiteral("bob")))
                     .data,
            bob.toPem());
        // a certificate stored for bob that is made out to somebody else is not bob's
        write(QStringLiteral("bob"), notBob);
        QVERIFY(fetch(QStringLiteral("bob")).isNull());
    }

    // Other users' certificates from the server count only when the server's CA signed them for that user.
    void otherUsersCertificatesFromTheServer()
    {
        auto account = makeE2eAccount();
        auto e2e = account->e2e();

        // bob gets a certificate signed by the server, carol only a self-made one, dave one signed for bob
        QString bobPem;
        CHECKED(serverSignsForBob(QStringLiteral("/C=DE/ST=B/L=B/O=Brelmont/CN=bob"), &bobPem));
        QVERIFY(!bobPem.isEmpty());
        QVERIFY(E2eTest::setServerState(*_server,
            { { QStringLiteral("public_keys"),
                QJsonObject {
                    { QStringLiteral("carol"),
                        QString::fromLatin1(E2eTest::makeSelfSignedKeyPair(QStringLiteral("carol")).certificatePem) },
                    { QStringLiteral("dave"), bobPem } } } }));
        QVERIFY(_server->clearRequests());

        QSignalSpy fetched(e2e, &ClientSideEncryption::certificatesFetchedFromServer);
        e2e->getUsersPublicKeyFromServer({ QStringLiteral("bob"), QStringLiteral("carol"), QStringLiteral("dave"),
            QStringLiteral("Bob"), QStringLiteral("erin") });
        QTRY_COMPARE_WITH_TIMEOUT(fetched.count(), 1, 20000);
        const auto result = fetched.constFirst().at(0).value<UsersCertificateHash>();
        QCOMPARE(result.keys(), QStringList({ QStringLiteral("bob") }));
        QCOMPARE(result.value(QStringLiteral("bob")).get().toPem(), bobPem.toUtf8());

        const auto users = apiRequests().constFirst();
        QCOMPARE(users[QStringLiteral("method")].toString(), QStringLiteral("GET"));
        QVERIFY(users[QStringLiteral("query")].toString().contains(
            QStringLiteral("users=%5B%22bob%22%2C%22carol%22%2C%22dave%22%2C%22Bob%22%2C%22erin%22%5D")));

        // nobody known: an empty answer, but an answer
        e2e->getUsersPublicKeyFromServer({ QStringLiteral("zoe") });
        QTRY_COMPARE_WITH_TIMEOUT(fetched.count(), 2, 20000);
        QVERIFY(fetched.at(1).at(0).value<UsersCertificateHash>().isEmpty());
    }

    // Which certificates the identity takes as users': its own, those the server's key signed (once the key is
    // known), and pinned ones; the server's key is fetched on request and a failed fetch keeps what is known.
    void certificateTrust()
    {
        auto account = makeE2eAccount();
        auto e2e = account->e2e();
        const auto alice = E2eTest::makeSelfSignedKeyPair(QStringLiteral("alice"));
        E2eTest::installSoftwareIdentity(e2e, alice);
        QString bobPem;
        CHECKED(serverSignsForBob(QStringLiteral("/O=Brelmont/CN=bob"), &bobPem));
        const QSslCertificate bob(bobPem.toUtf8(), QSsl::Pem);
        const QSslCertificate carol(E2eTest::makeSelfSignedKeyPair(QStringLiteral("carol")).certificatePem, QSsl::Pem);
        QVERIFY(!bob.isNull() && !carol.isNull());

        QVERIFY(e2e->isCertificateTrusted(e2e->getCertificate()));
        QVERIFY(!e2e->isCertificateTrusted(bob));
        QVERIFY(!e2e->isCertificateTrusted(carol));
        QVERIFY(!e2e->isCertificateTrusted(QSslCertificate()));
        QVERIFY(!e2e->setServerPublicKey("-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n"));
        QVERIFY(e2e->serverPublicKey().isEmpty());

        QSignalSpy fetched(e2e, &ClientSideEncryption::serverPublicKeyFetched);
        e2e->fetchServerPublicKey();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.count(), 1, 20000);
        QVERIFY(fetched.constFirst().at(0).toBool());
        const auto serverKey = e2e->serverPublicKey();
        QVERIFY(serverKey.contains("BEGIN PUBLIC KEY"));
        QVERIFY(e2e->isCertificateTrusted(bob));
        QVERIFY(!e2e->isCertificateTrusted(carol));
        e2e->pinCertificate(carol);
        QVERIFY(e2e->isCertificateTrusted(carol));

        // a failing server takes nothing away
        QVERIFY(_server->addFault(statusRule(QStringLiteral("GET"), QStringLiteral("server-key"), 500, "{}")));
        e2e->fetchServerPublicKey();
        QTRY_COMPARE_WITH_TIMEOUT(fetched.count(), 2, 20000);
        QVERIFY(fetched.at(1).at(0).toBool());
        QCOMPARE(e2e->serverPublicKey(), serverKey);

        // a signature carries the signer's certificate; what is not a signature carries none
        const auto signature = e2e->generateSignatureCryptographicMessageSyntax("data");
        QCOMPARE(ClientSideEncryption::certificatesOfSignature(signature), QList<QByteArray> { alice.certificatePem });
        QVERIFY(ClientSideEncryption::certificatesOfSignature("garbage").isEmpty());
        QVERIFY(ClientSideEncryption::certificatesOfSignature({}).isEmpty());
    }

    // The account goes away (removed, the program ends) while a request of its identity waits for the server:
    // the request still ends, and with it the account and its identity, once and without touching either again.
    void accountGoesWhileARequestWaits_data()
    {
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("heldPath");
        QTest::addColumn<QByteArray>("endSignal");
        const QByteArray finished = SIGNAL(initializationFinished(bool));
        // nothing held: the account is let go while the first keychain read is under way
        QTest::newRow("keychain read") << QStringLiteral("restore") << QString() << QString() << finished;
        QTest::newRow("certificate of a restore")
            << QStringLiteral("restore") << QStringLiteral("GET") << QStringLiteral("v2/public-key") << finished;
        QTest::newRow("check of the keychain identity")
            << QStringLiteral("keychain") << QStringLiteral("GET") << QStringLiteral("v2/private-key") << finished;
        // the account goes with the wrapped key's upload, before the keychain has the mnemonic: nobody is told
        QTest::newRow("signing of a new identity")
            << QStringLiteral("new") << QStringLiteral("POST") << QStringLiteral("v2/public-key") << QByteArray();
        QTest::newRow("server key") << QStringLiteral("server key") << QStringLiteral("GET")
                                    << QStringLiteral("v2/server-key")
                                    << QByteArray(SIGNAL(serverPublicKeyFetched(bool)));
        QTest::newRow("other users' certificates")
            << QStringLiteral("users") << QStringLiteral("GET") << QStringLiteral("v2/public-key")
            << QByteArray(SIGNAL(certificatesFetchedFromServer(QHash<QString, Quarn::BrelmontSslCertificate>)));
    }

    void accountGoesWhileARequestWaits()
    {
        QFETCH(QString, start);
        QFETCH(QString, method);
        QFETCH(QString, heldPath);
        QFETCH(QByteArray, endSignal);
        if (start == QLatin1String("keychain")) {
            QVERIFY(!createIdentity().isEmpty());
        }
        QVERIFY(_server->clearRequests());
        if (!heldPath.isEmpty()) {
            QVERIFY(_server->addFault({ { QStringLiteral("method"), method }, { QStringLiteral("path"), heldPath },
                { QStringLiteral("action"), QStringLiteral("silent") } }));
        }

        auto account = makeE2eAccount(start == QLatin1String("new"));
        auto e2e = account->e2e();
        answerPassphrases(account, {});
        QSignalSpy ended(e2e, endSignal.isEmpty() ? SIGNAL(initializationFinished(bool)) : endSignal.constData());
        QVERIFY(ended.isValid());
        if (start == QLatin1String("server key")) {
            e2e->fetchServerPublicKey();
        } else if (start == QLatin1String("users")) {
            e2e->getUsersPublicKeyFromServer({ QStringLiteral("bob") });
        } else {
            e2e->initialize(nullptr);
        }
        const auto held = [&] {
            for (const auto &entry : requestsTo(*_server, heldPath)) {
                if (entry[QStringLiteral("method")].toString() == method
                    && entry[QStringLiteral("fault")].toString() == QLatin1String("silent")) {
                    return true;
                }
            }
            return false;
        };
        if (!heldPath.isEmpty()) {
            QTRY_VERIFY_WITH_TIMEOUT(held(), 60000);
        }
        QVERIFY(ended.isEmpty());

        // Only what is under way still holds the account.
        const QPointer<Account> gone(account.data());
        account.reset();
        QVERIFY(!gone.isNull());

        // The server lets go of the request; the chain runs to its end, then the account goes.
        QVERIFY(_server->clearFaults());
        QTRY_VERIFY_WITH_TIMEOUT(gone.isNull(), 60000);
        QCOMPARE(ended.count(), endSignal.isEmpty() ? 0 : 1);
        if (start == QLatin1String("new")) {
            // the chain ran on to its last request
            const auto state = E2eTest::serverState(*_server);
            QVERIFY(!state[QStringLiteral("public_keys")].toObject()[QStringLiteral("alice")].toString().isEmpty());
            QVERIFY(!state[QStringLiteral("private_keys")].toObject()[QStringLiteral("alice")].toString().isEmpty());
        }
    }

    // Runs only as the test "testclientsideencryption_nokeyring", whose session bus leads nowhere: a keychain
    // that cannot be read says nothing about the identity, so nothing is created on the server and nothing is
    // deleted.
    void unreadableKeychainNeitherForgetsNorCreates()
    {
        if (qEnvironmentVariableIsEmpty("VORLAN_TEST_NO_KEYRING")) {
            QSKIP("needs a session without keyring");
        }
        auto account = makeE2eAccount();
        QVERIFY(_server->clearRequests());
        QSignalSpy errors(account->e2e(), &ClientSideEncryption::initializationError);
        QSignalSpy forgotten(account->e2e(), &ClientSideEncryption::sensitiveDataForgotten);
        QVERIFY(!initialize(account));
        QCOMPARE(errors.count(), 1);
        QVERIFY(apiRequests().isEmpty());
        QCOMPARE(E2eTest::serverState(*_server)[QStringLiteral("public_keys")].toObject().size(), 0);
        QVERIFY(forgotten.isEmpty());
    }

    // Runs only as "testclientsideencryption_nokeyring" and "..._nokeyring_wallet" (a keychain that would fall
    // back to a plain-text file if allowed). Without a keychain a new identity and a restored one are both stored
    // nowhere: the keychain's plain-text fallback stays off, so no private key, certificate or mnemonic lands in
    // a file of the configuration and data folders.
    void noKeychainLeavesNoSecretInPlainFiles()
    {
        if (qEnvironmentVariableIsEmpty("VORLAN_TEST_NO_KEYRING")) {
            QSKIP("needs a session without keyring");
        }
        // Home, configuration, data and cache folders, all below one temporary root.
        QTemporaryDir root;
        QVERIFY(root.isValid());
        const QList<std::pair<const char *, QString>> folders { { "HOME", root.path() },
            { "XDG_CONFIG_HOME", root.filePath(QStringLiteral(".config")) },
            { "XDG_DATA_HOME", root.filePath(QStringLiteral(".local/share")) },
            { "XDG_STATE_HOME", root.filePath(QStringLiteral(".local/state")) },
            { "XDG_CACHE_HOME", root.filePath(QStringLiteral(".cache")) } };
        QList<std::pair<const char *, std::optional<QByteArray>>> saved;
        for (const auto &[name, path] : folders) {
            saved.append({ name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt });
            qputenv(name, path.toLocal8Bit());
        }
        const auto restore = qScopeGuard([&saved] {
            for (const auto &[name, value] : saved) {
                value ? qputenv(name, *value) : qunsetenv(name);
            }
        });
        QVERIFY(ConfigFile::setConfDir(root.filePath(QStringLiteral(".config/vorlan-test"))));
        {
            // where a settings store under the keychain's service name lands: below the root
            QSettings probe(Theme::instance()->appName());
            QVERIFY2(probe.fileName().startsWith(root.path()), qPrintable(probe.fileName()));
        }

        MessageLog log;
        auto account = makeE2eAccount();
        auto e2e = account->e2e();
        QStringList mnemonics;
        connect(e2e, &ClientSideEncryption::canDecryptChanged, this, [&] {
            if (!e2e->getMnemonic().isEmpty() && !mnemonics.contains(e2e->getMnemonic())) {
                mnemonics << e2e->getMnemonic();
            }
        });

        // A new identity: its mnemonic cannot be kept, so the set-up ends before anything reaches the server.
        QVERIFY(_server->clearRequests());
        QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
        QVERIFY(QMetaObject::invokeMethod(e2e, "generateKeyPair"));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 60000);
        QCOMPARE(mnemonics.size(), 1);
        auto leaks = plainTextSecrets(root.path(), mnemonics);
        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
        QVERIFY(!finished.constFirst().at(0).toBool());
        QVERIFY(apiRequests().isEmpty());

        // An identity restored from the server with its mnemonic: key, certificate and mnemonic are stored.
        const auto pair = E2eTest::makeSelfSignedKeyPair(QStringLiteral("alice"));
        const auto mnemonic = QStringLiteral("quartz lantern meadow bishop velvet harbor");
        const auto salt = EncryptionHelper::generateRandom(40);
        const auto wrapped = EncryptionHelper::encryptPrivateKey(
            EncryptionHelper::generatePassword(QString(mnemonic).remove(QLatin1Char(' ')), salt), pair.privateKeyPem,
            salt);
        QVERIFY(!wrapped.isEmpty());
        e2e->setCertificate(QSslCertificate(pair.certificatePem, QSsl::Pem));
        answerPassphrases(account, { mnemonic });
        const auto stored = [&log](const QString &line) { return log.messages().contains(line); };
        QVERIFY(QMetaObject::invokeMethod(e2e, "decryptPrivateKey", Q_ARG(QByteArray, wrapped)));
        QCOMPARE(_promptLog->passphraseQuestions, 1);
        QCOMPARE(mnemonics.size(), 2);
        QTRY_VERIFY_WITH_TIMEOUT(stored(QStringLiteral("Private key stored in keychain"))
                && stored(QStringLiteral("Certificate stored in keychain"))
                && (stored(QStringLiteral("Mnemonic stored in keychain"))
                    || log.all().contains(QStringLiteral("The mnemonic could not be stored in the keychain"))),
            30000);

        leaks = plainTextSecrets(root.path(), mnemonics);
        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(QLatin1Char('\n'))));
    }

private:
    // Every file below root that holds a PEM private key or certificate, or one of the mnemonics; "path: what".
    static QStringList plainTextSecrets(const QString &root, const QStringList &mnemonics)
    {
        QStringList found;
        QDirIterator files(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const auto path = files.next();
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly)) {
                found << path + QStringLiteral(": unreadable");
                continue;
            }
            const auto content = QString::fromUtf8(file.readAll());
            if (content.contains(QLatin1String("PRIVATE KEY-----"))) {
                found << path + QStringLiteral(": a private key");
            }
            if (content.contains(QLatin1String("BEGIN CERTIFICATE"))) {
                found << path + QStringLiteral(": a certificate");
            }
            for (const auto &words : mnemonics) {
                // the words in order, whatever stands between them
                QStringList parts;
                for (const auto &word : words.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
                    parts << QRegularExpression::escape(word);
                }
                const QRegularExpression phrase(
                    parts.join(QStringLiteral("\\W+")), QRegularExpression::CaseInsensitiveOption);
                if (content.contains(phrase)) {
                    found << path + QStringLiteral(": the mnemonic");
                }
            }
        }
        return found;
    }

    static QString commonName(const QSslCertificate &certificate)
    {
        return certificate.subjectInfo(QSslCertificate::CommonName).value(0);
    }
};

QTEST_GUILESS_MAIN(TestClientSideEncryption)
#include "testclientsideencryption.moc"
