#pragma once

// Helpers of the end-to-end encryption tests: key material made with the openssl command, the server's
// encryption capability, a scripted prompt, and the test server's encryption state.

#include "account.h"
#include "clientsideencryption.h"

#include "brelmonttestserver.h"
#include "quietaccount.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>
#include <QVariantMap>

#include <deque>
#include <optional>

namespace E2eTest {

// Runs openssl with the arguments in dir; the exit code (-1 when it did not run).
inline int openssl(
    const QStringList &arguments, const QString &dir, QByteArray *output = nullptr, const QByteArray &input = {})
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForStarted(10000)) {
        return -1;
    }
    if (!input.isEmpty()) {
        process.write(input);
    }
    process.closeWriteChannel();
    process.waitForFinished(60000);
    if (output) {
        *output = process.readAllStandardOutput();
    }
    if (process.exitCode() != 0) {
        qWarning() << "openssl" << arguments << process.readAllStandardError();
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A software identity: an RSA key (PKCS #8 PEM) and a self-signed certificate made out to the common name.
struct KeyPair
{
    QByteArray privateKeyPem;
    QByteArray certificatePem;
};

inline KeyPair makeSelfSignedKeyPair(const QString &commonName)
{
    QTemporaryDir dir;
    const auto rc = openssl(
        { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
            QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("key.pem"), QStringLiteral("-out"),
            QStringLiteral("cert.pem"), QStringLiteral("-days"), QStringLiteral("30"), QStringLiteral("-subj"),
            QStringLiteral("/O=Brelmont/CN=") + commonName },
        dir.path());
    if (rc != 0) {
        return {};
    }
    return { readFile(dir.filePath(QStringLiteral("key.pem"))), readFile(dir.filePath(QStringLiteral("cert.pem"))) };
}

// A key and a certificate that the server's CA signed for the user, as a real identity has. The server keeps the
// certificate as the user's until its next reset.
inline KeyPair serverSignedKeyPair(BrelmontTestServer &server, const QString &user, const QString &password)
{
    QTemporaryDir dir;
    QByteArray csr;
    if (openssl({ QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
                    QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("k.pem"),
                    QStringLiteral("-subj"), QStringLiteral("/O=Brelmont/CN=") + user },
            dir.path(), &csr)
        != 0) {
        return {};
    }
    auto signUrl = server.url(QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/v2/public-key"));
    signUrl.setQuery(QStringLiteral("format=json"));
    const auto signReply = server.request("POST", signUrl, "csr=" + QUrl::toPercentEncoding(QString::fromLatin1(csr)),
        { { "OCS-APIREQUEST", "true" }, { "Content-Type", "application/x-www-form-urlencoded" } }, user, password);
    const auto certificate = QJsonDocument::fromJson(signReply.body)
                                 .object()[QStringLiteral("ocs")]
                                 .toObject()[QStringLiteral("data")]
                                 .toObject()[QStringLiteral("public-key")]
                                 .toString()
                                 .toLatin1();
    QByteArray pkcs8;
    if (signReply.status != 200
        || openssl({ QStringLiteral("pkey"), QStringLiteral("-in"), QStringLiteral("k.pem") }, dir.path(), &pkcs8)
            != 0) {
        return {};
    }
    return { pkcs8, certificate };
}

// The capabilities of a server with end-to-end encryption in the given API version ("" = entry absent,
// "off" = disabled).
inline QVariantMap e2eeCapabilities(const QString &apiVersion)
{
    if (apiVersion.isEmpty()) {
        return {};
    }
    if (apiVersion == QLatin1String("off")) {
        return { { QStringLiteral("end-to-end-encryption"), QVariantMap { { QStringLiteral("enabled"), false } } } };
    }
    return { { QStringLiteral("end-to-end-encryption"),
        QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("api-version"), apiVersion } } } };
}

// Gives the identity a working software key and certificate and a mnemonic, as a restored identity has.
inline void installSoftwareIdentity(
    Quarn::ClientSideEncryption *e2e, const KeyPair &pair, const QString &mnemonic = QStringLiteral("one two three"))
{
    e2e->setPrivateKey(pair.privateKeyPem);
    e2e->setCertificate(QSslCertificate(pair.certificatePem, QSsl::Pem));
    QMetaObject::invokeMethod(e2e, "setMnemonic", Q_ARG(QString, mnemonic));
}

// Answers the identity's questions from a script; counts what was asked.
class ScriptedPrompt : public Quarn::ClientSideEncryptionPrompt
{
public:
    struct Log
    {
        int passphraseQuestions = 0;
        int pinQuestions = 0;
        int invalidPinNotices = 0;
        QStringList passphraseLabels;
        QStringList previousEntries;
    };

    // Each answer in turn; nothing = cancel; past the end: cancel.
    ScriptedPrompt(std::deque<std::optional<QString>> passphrases, std::deque<std::optional<QString>> pins,
        std::shared_ptr<Log> log)
        : _passphrases(std::move(passphrases))
        , _pins(std::move(pins))
        , _log(std::move(log))
    {
    }

    std::optional<QString> askPassphrase(const QString &label, const QString &previousEntry) override
    {
        ++_log->passphraseQuestions;
        _log->passphraseLabels << label;
        _log->previousEntries << previousEntry;
        return next(_passphrases);
    }
    std::optional<QString> askTokenPin(QWidget *) override
    {
        ++_log->pinQuestions;
        return next(_pins);
    }
    void tellInvalidPin(QWidget *) override { ++_log->invalidPinNotices; }

private:
    static std::optional<QString> next(std::deque<std::optional<QString>> &answers)
    {
        if (answers.empty()) {
            return std::nullopt;
        }
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::deque<std::optional<QString>> _passphrases;
    std::deque<std::optional<QString>> _pins;
    std::shared_ptr<Log> _log;
};

// The test server's end-to-end encryption state (certificates, wrapped keys, documents, locks, counters).
inline QJsonObject serverState(BrelmontTestServer &server)
{
    const auto reply = server.request("GET", server.url(QStringLiteral("__control/e2ee")));
    return QJsonDocument::fromJson(reply.body).object();
}

inline bool setServerState(BrelmontTestServer &server, const QJsonObject &update)
{
    return server.request("POST", server.url(QStringLiteral("__control/e2ee")), QJsonDocument(update).toJson()).status
        == 200;
}

// Turns the server's encryption capability on (the account still needs it set locally).
inline bool enableServerE2ee(BrelmontTestServer &server, const QString &apiVersion = QStringLiteral("2.0"))
{
    return server.setConfig({ { QStringLiteral("capabilities"),
        QJsonObject { { QStringLiteral("end-to-end-encryption"),
            QJsonObject { { QStringLiteral("enabled"), true }, { QStringLiteral("api-version"), apiVersion } } } } } });
}

// The user's identity made by another device of the user (an account of its own, whose keychain entries the
// program under test never sees), with its words, certificate and key; none when the server did not take it.
inline Quarn::AccountPtr identityMadeElsewhere(BrelmontTestServer &server, const QString &user, const QString &password)
{
    auto elsewhere = Quarn::Account::create();
    elsewhere->setUrl(server.url());
    elsewhere->setCredentials(new QuietCredentials(user, password));
    elsewhere->setDavUser(user);
    elsewhere->setProperty("id", QStringLiteral("other-device"));
    elsewhere->setCapabilities(e2eeCapabilities(QStringLiteral("2.0")));
    elsewhere->setE2eEncryptionKeysGenerationAllowed(true);
    QSignalSpy made(elsewhere->e2e(), &Quarn::ClientSideEncryption::initializationFinished);
    elsewhere->e2e()->initialize(nullptr);
    if (!made.wait(60000) || !made.constFirst().at(0).toBool()) {
        return {};
    }
    return elsewhere;
}

} // namespace E2eTest
