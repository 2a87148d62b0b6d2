/*
 * Launches the proxy script as a child process and collects what it reports. A test constructs the
 * object, calls start() and, once that returns true, points its client at port(). The script
 * appends to a log in a temporary directory, which requests() parses afresh on each call. The
 * destructor ends the process before the directory goes.
 */
#pragma once

#include "testpaths.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QUrl>
#include <QTemporaryDir>

#include <memory>

// Runs the tests' HTTP proxy (test/server/brelmont_proxy.py) on a free loopback port for the life of the object:
// CONNECT tunnels and plain forwarded requests, optionally only with Basic proxy credentials, each request logged.
class TestProxy
{
public:
    // auth: "user:password" the proxy demands; empty: none
    explicit TestProxy(const QString &auth = QString())
        : _auth(auth)
    {
    }

    ~TestProxy()
    {
        // Destruction can block for up to twenty seconds: ten for a polite exit, ten more after
        // kill().
        if (_process && _process->state() != QProcess::NotRunning) {
            _process->terminate();
            if (!_process->waitForFinished(10000)) {
                _process->kill();
                _process->waitForFinished(10000);
            }
        }
    }

    TestProxy(const TestProxy &) = delete;
    TestProxy &operator=(const TestProxy &) = delete;

    bool start(int timeoutMs = 20000)
    {
        if (!_dir.isValid()) {
            return false;
        }
        // Port 0 asks for any free port, so the real number is known only from the line the script
        // prints.
        QStringList args { TestPaths::testProxy(), QStringLiteral("--port"), QStringLiteral("0"),
            QStringLiteral("--log"), logPath() };
        if (!_auth.isEmpty()) {
            args << QStringLiteral("--auth") << _auth;
        }
        _process = std::make_unique<QProcess>();
        // Standard error goes straight to the test's own output; standard output stays readable
        // here for the port line.
        _process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        _process->start(TestPaths::python(), args);
        const QDeadlineTimer deadline(timeoutMs);
        while (!deadline.hasExpired() && _process->state() != QProcess::NotRunning) {
            // A line already buffered is taken first, as waiting for new data then could use up
            // the deadline.
            if (_process->canReadLine() || _process->waitForReadyRead(int(deadline.remainingTime()))) {
                const QByteArray line = _process->readLine().trimmed();
                // The prefix is ten characters long, so mid(10) leaves the bare URL; one ending in
                // ":43121/" gives port 43121.
                if (line.startsWith("LISTENING ")) {
                    // "LISTENING http://<host>:<port>/"
                    _port = QUrl(QString::fromLatin1(line.mid(10))).port();
                    return _port != 0;
                }
            }
        }
        return false;
    }

    [[nodiscard]] quint16 port() const { return _port; }

    // every request the proxy served or refused, oldest first
    [[nodiscard]] QList<QJsonObject> requests() const
    {
        QList<QJsonObject> entries;
        QFile log(logPath());
        if (!log.open(QIODevice::ReadOnly)) {
            return entries;
        }
        const auto lines = log.readAll().split('\n');
        for (const auto &line : lines) {
            // The newline after the last entry leaves an empty piece, which is no request.
            if (!line.trimmed().isEmpty()) {
                entries << QJsonDocument::fromJson(line).object();
            }
        }
        return entries;
    }

private:
    [[nodiscard]] QString logPath() const { return _dir.filePath(QStringLiteral("requests.jsonl")); }

    QString _auth;
    QTemporaryDir _dir;
    std::unique_ptr<QProcess> _process;
    quint16 _port = 0;
};
