#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

// Certificates made for a test with the openssl command, in a folder of the test's own.
namespace TestCertificates {

// Runs the openssl command in dir; empty on success, else what it said.
inline QString openssl(const QString &dir, const QStringList &arguments)
{
    QProcess process;
    process.setWorkingDirectory(dir);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return QStringLiteral("openssl %1: %2")
            .arg(arguments.join(QLatin1Char(' ')),
                process.errorString() + QLatin1Char(' ') + QString::fromLocal8Bit(process.readAll()));
    }
    return {};
}

inline QByteArray fileContents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The -newkey arguments of an EC P-256 key.
inline QStringList ecKey()
{
    return { QStringLiteral("ec"), QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1") };
}

// A CA of its own in dir, "ca.pem" with its key "ca-key.pem" (EC P-256, valid two days); empty on success.
inline QString makeCa(const QString &dir, const QString &commonName)
{
    return openssl(dir,
        QStringList { QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey") } + ecKey()
            + QStringList { QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("ca-key.pem"),
                QStringLiteral("-out"), QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"),
                QStringLiteral("-subj"), QStringLiteral("/CN=") + commonName, QStringLiteral("-addext"),
                QStringLiteral("basicConstraints=critical,CA:TRUE") });
}

// A certificate that the CA of makeCa issues to name (its common name): "<name>.pem" with its key
// "<name>-key.pem", a key of the kind newKey gives to -newkey. Empty on success.
inline QString makeClientCertificate(const QString &dir, const QString &name, const QStringList &newKey = ecKey())
{
    QString error = openssl(dir,
        QStringList { QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey") } + newKey
            + QStringList { QStringLiteral("-nodes"), QStringLiteral("-keyout"), name + QStringLiteral("-key.pem"),
                QStringLiteral("-out"), name + QStringLiteral(".csr"), QStringLiteral("-subj"),
                QStringLiteral("/CN=") + name });
    if (error.isEmpty()) {
        error = openssl(dir,
            { QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), name + QStringLiteral(".csr"),
                QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca-key.pem"),
                QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), name + QStringLiteral(".pem"),
                QStringLiteral("-days"), QStringLiteral("2") });
    }
    return error;
}

} // namespace TestCertificates
