// The hardware-token identity and its certificate selector on a SoftHSM2 token that the test fills: a test CA,
// certificates for e-mail protection of different ages, an expired one, one for another purpose, a self-signed
// one and one whose private key is not on the token.

#include "clientsideencryption.h"
#include "clientsideencryptiontokenselector.h"
#include "encryptionhelper.h"

#include "davjobtestutils.h"
#include "e2etestutils.h"

#include <QSignalSpy>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTest>

using namespace Quarn;
using namespace DavJobTest;

namespace {

// The same module serves the command line tool that fills the token and the code under test, so
// both see the same objects. If it is not installed here, the whole test is skipped.
const auto softHsmModule = QStringLiteral("/usr/lib/softhsm/libsofthsm2.so");
const auto tokenPin = QStringLiteral("1234");

// The paths are relative, so openssl has to run inside the temporary directory. The sections email
// and client are picked by name for each certificate: the selector accepts the first purpose and
// has to leave out the second. The policy asks for a common name only, since that is all the
// subjects contain.
const char caConfig[] = R"([ca]
default_ca = testca
[testca]
dir = .
database = index.txt
new_certs_dir = newcerts
serial = serial
certificate = ca.pem
private_key = ca.key
default_md = sha256
policy = any
unique_subject = no
email_in_dn = no
[any]
commonName = supplied
[email]
basicConstraints = CA:FALSE
keyUsage = digitalSignature, keyEncipherment, dataEncipherment
extendedKeyUsage = emailProtection
[client]
basicConstraints = CA:FALSE
keyUsage = digitalSignature
extendedKeyUsage = clientAuth
)";

// Returns the exit code of the program, or -1 if it did not start, crashed or ran for more than 60
// seconds. Callers compare with 0 and so catch all of these.
int run(const QString &program, const QStringList &arguments, const QString &dir)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    // Error output is merged in, so the warning below shows the tool's own message when it fails.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    if (process.exitCode() != 0) {
        qWarning() << program << arguments << process.readAll();
    }
    return process.exitCode();
}

} // namespace

// The token and its certificates are costly to make and are built once; the tests share them and
// must leave them as they are. Server state is reset for each test, and accounts and selectors are
// made anew where they are used.
class TestClientSideEncryptionToken : public QObject
{
    Q_OBJECT

    QTemporaryDir _dir;
    std::unique_ptr<BrelmontTestServer> _server;
    // Filled by addCertificate() and keyed by label, this gives the expected fingerprints and PEM
    // texts without asking the token.
    QHash<QString, QSslCertificate> _certificates;
    // Shared with the prompt that the account's encryption object owns, so the test can read the
    // counts. makeTokenAccount() replaces it, so it describes the newest account.
    std::shared_ptr<E2eTest::ScriptedPrompt::Log> _promptLog;
    // Set as the last step of initTestCase(); init() refuses to run a test without it.
    bool _ready = false;

    QString path(const QString &name) const { return _dir.filePath(name); }

    // A certificate of the test CA on the token under label (key and certificate share the id), or a
    // self-signed one; withKey false leaves the private key off the token.
    bool addCertificate(const QString &label, const QString &id, const QString &extensions, const QString &start,
        const QString &end, bool withKey = true, bool selfSigned = false)
    {
        // The file names follow from the label: "newer" gives newer.key, newer.pem and newer.der,
        // all in the temporary directory.
        const auto key = label + QStringLiteral(".key");
        const auto pem = label + QStringLiteral(".pem");
        const auto der = label + QStringLiteral(".der");
        const auto dir = _dir.path();
        // This branch ignores start, end and extensions: the certificate runs for 365 days from
        // now and has the e-mail purpose written into the command.
        if (selfSigned) {
            if (run(QStringLiteral("openssl"),
                    { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                        QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
                        QStringLiteral("-out"), pem, QStringLiteral("-days"), QStringLiteral("365"),
                        QStringLiteral("-subj"), QStringLiteral("/CN=") + label, QStringLiteral("-addext"),
                        QStringLiteral("extendedKeyUsage=emailProtection") },
                    dir)
                != 0) {
                return false;
            }
        } else {
            // Going through a request and the CA command allows exact start and end times, which
            // the sort order and the expired case depend on. The batch option keeps openssl from
            // waiting for a confirmation.
            const auto csr = label + QStringLiteral(".csr");
            if (run(QStringLiteral("openssl"),
                    { QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"),
                        QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
                        QStringLiteral("-out"), csr, QStringLiteral("-subj"), QStringLiteral("/CN=") + label },
                    dir)
                    != 0
                || run(QStringLiteral("openssl"),
                       { QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-config"),
                           QStringLiteral("ca.cnf"), QStringLiteral("-in"), csr, QStringLiteral("-out"), pem,
                           QStringLiteral("-startdate"), start, QStringLiteral("-enddate"), end,
                           QStringLiteral("-extensions"), extensions, QStringLiteral("-notext") },
                       dir)
                    != 0) {
                return false;
            }
        }
        // The certificate is written to the token in DER form, while the PEM file is kept for the
        // comparison with what the server gets.
        if (run(QStringLiteral("openssl"),
                { QStringLiteral("x509"), QStringLiteral("-in"), pem, QStringLiteral("-outform"), QStringLiteral("der"),
                    QStringLiteral("-out"), der },
                dir)
            != 0) {
            return false;
        }
        // The key is imported under the same id as the certificate written next, and that id ties
        // the two together. Without this step the token holds a certificate that nothing on it can
        // decrypt for.
        if (withKey
            && run(QStringLiteral("softhsm2-util"),
                   { QStringLiteral("--import"), key, QStringLiteral("--token"), QStringLiteral("vorlan"),
                       QStringLiteral("--label"), label, QStringLiteral("--id"), id, QStringLiteral("--pin"),
                       tokenPin },
                   dir)
                != 0) {
            return false;
        }
        if (run(QStringLiteral("pkcs11-tool"),
                { QStringLiteral("--module"), softHsmModule, QStringLiteral("--login"), QStringLiteral("--pin"),
                    tokenPin, QStringLiteral("--write-object"), der, QStringLiteral("--type"), QStringLiteral("cert"),
                    QStringLiteral("--id"), id, QStringLiteral("--label"), label },
                dir)
            != 0) {
            return false;
        }
        // Recorded only after every tool has succeeded, so a label in the table means that its
        // certificate is on the token.
        _certificates.insert(label, QSslCertificate(E2eTest::readFile(path(pem)), QSsl::Pem));
        return true;
    }

    // The digest is encoded as base64, not as the usual hex, because the selector and the account
    // report fingerprints in that form.
    QByteArray fingerprint(const QString &label) const
    {
        return _certificates.value(label).digest(QCryptographicHash::Sha256).toBase64();
    }

    // The answers are used up in order, one for each PIN question, and std::nullopt stands for a
    // cancelled dialog.
    AccountPtr makeTokenAccount(std::deque<std::optional<QString>> pins)
    {
        auto account = makeAccount(_server->url());
        // The name of the running test serves as account id, so accounts of different test
        // functions do not share one.
        account->setProperty("id", QString::fromLatin1(QTest::currentTestFunction()));
        account->setCapabilities(E2eTest::e2eeCapabilities(QStringLiteral("2.0")));
        account->setE2eEncryptionKeysGenerationAllowed(true);
        account->setAskUserForMnemonic(true);
        account->e2e()->setHardwareTokenOverride(softHsmModule);
        _promptLog = std::make_shared<E2eTest::ScriptedPrompt::Log>();
        // The first list of answers is empty, so nothing but PIN questions is scripted. The log is
        // shared, not moved, because the test reads it later.
        account->e2e()->setPrompt(std::make_unique<E2eTest::ScriptedPrompt>(
            std::deque<std::optional<QString>> {}, std::move(pins), _promptLog));
        return account;
    }

    // Returns the flag of the first finished signal, or false if none came in time. The flag does
    // not say whether an identity exists: the test with a fully working token expects false here
    // too, so callers check isInitialized() or the capabilities themselves.
    bool initialize(const AccountPtr &account)
    {
        // Created before initialize(), so that a signal sent during the call itself is counted as
        // well.
        QSignalSpy finished(account->e2e(), &ClientSideEncryption::initializationFinished);
        account->e2e()->initialize(nullptr);
        // The wait macro returns without a value when it fails, which the lambda permits in a
        // function returning bool. The line after it copes with an empty spy.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 60000); }();
        return !finished.isEmpty() && finished.constFirst().at(0).toBool();
    }

    // These are the logged requests to the key address, not certificates. An empty list proves
    // that nothing was published.
    QList<QJsonObject> storedCertificates() { return requestsTo(*_server, QStringLiteral("api/v2/public-key")); }

private Q_SLOTS:
    void initTestCase()
    {
        // A skip in initTestCase() skips all the tests of the class, so a machine without the
        // tools reports no failures.
        if (!QFile::exists(softHsmModule) || QStandardPaths::findExecutable(QStringLiteral("softhsm2-util")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("pkcs11-tool")).isEmpty()) {
            QSKIP("SoftHSM2 and pkcs11-tool are needed (tools/deps.sh installs them)");
        }
        QVERIFY(_dir.isValid());
        // SoftHSM reads its configuration once, when the module is first initialised in this process.
        QDir(_dir.path()).mkpath(QStringLiteral("tokens"));
        // The CA command puts a copy of each issued certificate into this directory and does not
        // create it.
        QDir(_dir.path()).mkpath(QStringLiteral("newcerts"));
        {
            // The files are closed at the end of this block, which also writes out what is
            // buffered. The tools started below would otherwise read incomplete files.
            QFile conf(path(QStringLiteral("softhsm2.conf")));
            QVERIFY(conf.open(QIODevice::WriteOnly));
            conf.write(QStringLiteral("directories.tokendir = %1\nobjectstore.backend = file\nlog.level = ERROR\n")
                           .arg(path(QStringLiteral("tokens")))
                           .toUtf8());
            QFile ca(path(QStringLiteral("ca.cnf")));
            QVERIFY(ca.open(QIODevice::WriteOnly));
            ca.write(caConfig);
            // Opening it for writing is enough: the CA command needs its database file to exist,
            // and an empty one means that nothing has been issued.
            QFile index(path(QStringLiteral("index.txt")));
            QVERIFY(index.open(QIODevice::WriteOnly));
            QFile serial(path(QStringLiteral("serial")));
            QVERIFY(serial.open(QIODevice::WriteOnly));
            // The CA takes the number of the next certificate from this file and counts it up
            // itself.
            serial.write("1000\n");
        }
        // Set before any tool runs or the module is loaded. The child processes inherit it, so
        // they fill the same token directory that this process reads later.
        qputenv("SOFTHSM2_CONF", path(QStringLiteral("softhsm2.conf")).toLocal8Bit());

        // This takes the first free slot. The label has to match the one that addCertificate()
        // names when it imports a key.
        QCOMPARE(run(QStringLiteral("softhsm2-util"),
                     { QStringLiteral("--init-token"), QStringLiteral("--free"), QStringLiteral("--label"),
                         QStringLiteral("vorlan"), QStringLiteral("--pin"), tokenPin, QStringLiteral("--so-pin"),
                         QStringLiteral("5678") },
                     _dir.path()),
            0);
        // The key and certificate names have to agree with those in ca.cnf. The CA flag and the
        // right to sign certificates are needed for the issued ones to verify against it.
        QCOMPARE(
            run(QStringLiteral("openssl"),
                { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                    QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("ca.key"),
                    QStringLiteral("-out"), QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("3650"),
                    QStringLiteral("-subj"), QStringLiteral("/CN=Vorlan Test CA"), QStringLiteral("-addext"),
                    QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                    QStringLiteral("keyUsage=critical,keyCertSign,cRLSign") },
                _dir.path()),
            0);

        // validSince decides the order: the newest is tried first
        QVERIFY(addCertificate(QStringLiteral("nokey"), QStringLiteral("05"), QStringLiteral("email"),
            QStringLiteral("20230601000000Z"), QStringLiteral("20350101000000Z"), false));
        // The certificates are added in a different order from the one expected later, so the
        // sorted list cannot come from the order on the token.
        QVERIFY(addCertificate(QStringLiteral("older"), QStringLiteral("01"), QStringLiteral("email"),
            QStringLiteral("20240101000000Z"), QStringLiteral("20350101000000Z")));
        QVERIFY(addCertificate(QStringLiteral("newer"), QStringLiteral("02"), QStringLiteral("email"),
            QStringLiteral("20250601000000Z"), QStringLiteral("20350101000000Z")));
        // It starts three months after "newer" and so comes before it in the list, but its end has
        // passed. The selector has to try it first and move on.
        QVERIFY(addCertificate(QStringLiteral("expired"), QStringLiteral("03"), QStringLiteral("email"),
            QStringLiteral("20250901000000Z"), QStringLiteral("20251201000000Z")));
        // Its start is the latest of the CA-issued ones. If the purpose were not checked, it would
        // head the list.
        QVERIFY(addCertificate(QStringLiteral("noemail"), QStringLiteral("04"), QStringLiteral("client"),
            QStringLiteral("20260101000000Z"), QStringLiteral("20350101000000Z")));
        // Dates and extensions are left empty because the self-signed branch does not read them.
        QVERIFY(addCertificate(QStringLiteral("selfsigned"), QStringLiteral("06"), {}, {}, {}, true, true));

        // the test CA is a known authority of this process, as a company CA would be on a user's machine
        auto configuration = QSslConfiguration::defaultConfiguration();
        // The default configuration holds for the whole process, so this has to come before the
        // first certificate is verified. Without it the chain of each issued certificate would end
        // at an unknown CA.
        configuration.addCaCertificate(QSslCertificate(E2eTest::readFile(path(QStringLiteral("ca.pem"))), QSsl::Pem));
        QSslConfiguration::setDefaultConfiguration(configuration);

        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        _ready = true;
    }

    void init()
    {
        QVERIFY(_ready);
        QVERIFY(_server->reset());
    }

    void selectorPicksTheNewestValidEmailCertificate()
    {
        ClientSideEncryptionTokenSelector selector;
        selector.setDriverPathOverride(softHsmModule);
        QSignalSpy setupChanged(&selector, &ClientSideEncryptionTokenSelector::isSetupChanged);
        QSignalSpy failed(&selector, &ClientSideEncryptionTokenSelector::failedToInitialize);
        auto future = selector.searchForCertificates(makeAccount(_server->url()));
        // The search runs behind a future. Blocking here makes sure that list, choice and signals
        // are complete before they are read.
        future.waitForFinished();

        QStringList labels;
        for (const auto &entry : selector.discoveredCertificates()) {
            labels << entry.toMap().value(QStringLiteral("label")).toString();
        }
        // no self-signed one, none without e-mail protection; newest first
        QCOMPARE(labels,
            QStringList({ QStringLiteral("expired"), QStringLiteral("newer"), QStringLiteral("older"),
                QStringLiteral("nokey") }));
        // The map carries what a user sees. Subject and issuer are the bare common names, and the
        // subject equals the label because addCertificate() builds it that way.
        const auto first = selector.discoveredCertificates().constFirst().toMap();
        QCOMPARE(
            first.value(QStringLiteral("sha256Fingerprint")).toByteArray(), fingerprint(QStringLiteral("expired")));
        QCOMPARE(first.value(QStringLiteral("subject")).toString(), QStringLiteral("expired"));
        QCOMPARE(first.value(QStringLiteral("issuer")).toString(), QStringLiteral("Vorlan Test CA"));

        // the expired one does not verify: the newest valid one is chosen
        QVERIFY(selector.isSetup());
        QCOMPARE(selector.sha256Fingerprint(), fingerprint(QStringLiteral("newer")));
        // Two certificates were tried, but the setup is announced once, for the one that was
        // accepted.
        QCOMPARE(setupChanged.count(), 1);
        QVERIFY(failed.isEmpty());

        QSignalSpy fingerprintChanged(&selector, &ClientSideEncryptionTokenSelector::sha256FingerprintChanged);
        // Setting the value already held must stay silent.
        selector.setSha256Fingerprint(fingerprint(QStringLiteral("newer")));
        QVERIFY(fingerprintChanged.isEmpty());
        // Clearing empties the list and ends the setup, yet sends no fingerprint signal, as the
        // last check shows.
        selector.clear();
        QVERIFY(!selector.isSetup());
        QVERIFY(selector.discoveredCertificates().isEmpty());
        QVERIFY(fingerprintChanged.isEmpty());
    }

    void selectorWithAModuleThatDoesNotLoad()
    {
        ClientSideEncryptionTokenSelector selector;
        // An earlier choice is set so that the end of the test can show that a failed search does
        // not wipe it.
        selector.setSha256Fingerprint("chosen-before");
        selector.setDriverPathOverride(path(QStringLiteral("no-such-module.so")));
        QSignalSpy failed(&selector, &ClientSideEncryptionTokenSelector::failedToInitialize);
        // The future finishes even if the module cannot be loaded; the failure is told by the
        // signal alone.
        selector.searchForCertificates(makeAccount(_server->url())).waitForFinished();
        QCOMPARE(failed.count(), 1);
        QCOMPARE(selector.sha256Fingerprint(), QByteArray("chosen-before"));
    }

    // The whole token path: search, PIN (a wrong one first), the encryption round trip through the token,
    // and the certificate published on the server.
    void tokenIdentityIsSetUpAndWorksThroughTheToken()
    {
        // Two answers are scripted, the wrong PIN and then the right one. No fingerprint is set,
        // so the search has to pick the certificate.
        auto account = makeTokenAccount({ QStringLiteral("0000"), tokenPin });
        auto e2e = account->e2e();
        QSignalSpy searchStarted(e2e, &ClientSideEncryption::startingDiscoveryEncryptionUsbToken);
        QSignalSpy searchFinished(e2e, &ClientSideEncryption::finishedDiscoveryEncryptionUsbToken);
        // The spies above and the checks below carry the result; the false expected here does not
        // mean that the setup failed.
        QVERIFY(!initialize(account));
        QCOMPARE(searchStarted.count(), 1);
        QCOMPARE(searchFinished.count(), 1);

        // Each attempt asks once, and only the wrong one causes a notice: two questions, one
        // notice.
        QCOMPARE(_promptLog->pinQuestions, 2);
        QCOMPARE(_promptLog->invalidPinNotices, 1);
        QVERIFY(e2e->isInitialized());
        QVERIFY(e2e->useTokenBasedEncryption());
        QVERIFY(e2e->canEncrypt());
        QVERIFY(!e2e->userCertificateNeedsMigration());
        QCOMPARE(e2e->paddingMode(), 1);
        QCOMPARE(e2e->certificateSha256Fingerprint(), fingerprint(QStringLiteral("newer")));
        QCOMPARE(account->encryptionCertificateFingerprint(), fingerprint(QStringLiteral("newer")));
        // The server holds the certificate itself in PEM form, exactly the one whose fingerprint
        // the account keeps.
        QCOMPARE(E2eTest::serverState(*_server)[QStringLiteral("public_keys")]
                     .toObject()[QStringLiteral("alice")]
                     .toString()
                     .toUtf8(),
            _certificates.value(QStringLiteral("newer")).toPem());
        // the certificate without its key on the token did not spoil the others
        QVERIFY(!e2e->getTokenCertificateByFingerprint(fingerprint(QStringLiteral("older"))).certificate().isNull());
        // The search still lists this certificate, but without a private key it is not taken into
        // the usable set, and the lookup gives a null certificate.
        QVERIFY(e2e->getTokenCertificateByFingerprint(fingerprint(QStringLiteral("nokey"))).certificate().isNull());

        // decrypting and signing happen on the token
        const QByteArray secret("lock token 42");
        const auto encrypted = EncryptionHelper::encryptStringAsymmetric(
            e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, secret);
        QVERIFY(encrypted);
        const auto decrypted = EncryptionHelper::decryptStringAsymmetric(
            e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, *encrypted);
        QVERIFY(decrypted);
        // Encryption takes the raw bytes, while decryption returns them as base64, so the result
        // is decoded before the comparison.
        QCOMPARE(QByteArray::fromBase64(*decrypted), secret);
        const auto signature = e2e->generateSignatureCryptographicMessageSyntax("metadata");
        QVERIFY(!signature.isEmpty());
        // Verification is given the certificates that count as signers, in PEM form, together with
        // the same data that was signed.
        QVERIFY(e2e->verifySignatureCryptographicMessageSyntax(
            signature, "metadata", { _certificates.value(QStringLiteral("newer")).toPem() }));

        // the PIN that worked is kept, so a second run asks nothing ...
        QSignalSpy finished(e2e, &ClientSideEncryption::initializationFinished);
        e2e->initializeHardwareTokenEncryption(nullptr);
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        // The count is still the 2 of the first run, so no question was added.
        QCOMPARE(_promptLog->pinQuestions, 2);
        QVERIFY(e2e->useTokenBasedEncryption());

        // ... until the sensitive data is forgotten: the PIN goes with it
        e2e->forgetSensitiveData();
        QVERIFY(!e2e->useTokenBasedEncryption());
        // The choice is given again after the sensitive data was forgotten, so the next run has a
        // fingerprint to look for.
        e2e->usbTokenInformation()->setSha256Fingerprint(fingerprint(QStringLiteral("newer")));
        e2e->initializeHardwareTokenEncryption(nullptr);
        // The spy counts on from the run before, hence 2 and not 1.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, 20000);
        // Two questions from the first run and one new one make 3. Both scripted answers are used
        // up by now, so only the asking is checked here and not a new identity.
        QCOMPARE(_promptLog->pinQuestions, 3);
    }

    void cancelledPinEndsWithoutIdentity()
    {
        // The only answer is a cancelled dialog.
        auto account = makeTokenAccount({ std::nullopt });
        QVERIFY(_server->clearRequests());
        // With the choice made beforehand, the last check can show that cancelling leaves it in
        // place.
        account->e2e()->usbTokenInformation()->setSha256Fingerprint(fingerprint(QStringLiteral("newer")));
        QVERIFY(!initialize(account));
        // Cancelling is final for this run: no second question follows, unlike after a wrong PIN.
        QCOMPARE(_promptLog->pinQuestions, 1);
        QVERIFY(!account->e2e()->isInitialized());
        QVERIFY(storedCertificates().isEmpty());
        // nothing was forgotten: the choice stays for the next try
        QCOMPARE(account->e2e()->usbTokenInformation()->sha256Fingerprint(), fingerprint(QStringLiteral("newer")));
    }

    // A chosen certificate that has expired still decrypts, but it is not handed to the server for others to
    // encrypt with.
    void expiredCertificateIsNotPublished()
    {
        auto account = makeTokenAccount({ tokenPin });
        auto e2e = account->e2e();
        QVERIFY(_server->clearRequests());
        // The expired certificate has to be set by hand, because the automatic choice passes it
        // over.
        e2e->usbTokenInformation()->setSha256Fingerprint(fingerprint(QStringLiteral("expired")));
        QSignalSpy errors(e2e, &ClientSideEncryption::initializationError);
        QVERIFY(!initialize(account));
        QCOMPARE(errors.count(), 1);
        QVERIFY(storedCertificates().isEmpty());
        // The three states belong together: old data stays readable, nothing new is encrypted with
        // this certificate, and the user is to move to another one.
        QVERIFY(e2e->canDecrypt());
        QVERIFY(!e2e->canEncrypt());
        QVERIFY(e2e->userCertificateNeedsMigration());
        // The account does not take the fingerprint over either, in contrast to the run with a
        // valid certificate.
        QVERIFY(account->encryptionCertificateFingerprint().isEmpty());
    }

    // Three messages count as a lost token state, wherever they stand in the text. The match is
    // case-sensitive, so "device removed" does not count, and neither does a wrong PIN, which
    // leaves the session usable.
    void tokenErrorTexts_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("reset");
        QTest::newRow("empty") << QByteArray() << false;
        QTest::newRow("device removed") << QByteArray("error:41000032:PKCS#11 module::Device removed:") << true;
        QTest::newRow("session") << QByteArray("x:Session handle invalid:y") << true;
        QTest::newRow("object") << QByteArray("x:Object handle invalid:y") << true;
        QTest::newRow("other case") << QByteArray("x:device removed:y") << false;
        QTest::newRow("other error") << QByteArray("x:PIN incorrect:y") << false;
    }

    void tokenErrorTexts()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, reset);
        // The check is static and works on the text alone, so no account is made here.
        QCOMPARE(ClientSideEncryption::checkEncryptionErrorForHardwareTokenResetState(text), reset);
    }
};

// The identity needs an event loop but no GUI, as the PIN dialog is replaced by the scripted
// prompt.
QTEST_GUILESS_MAIN(TestClientSideEncryptionToken)
#include "testclientsideencryptiontoken.moc"
