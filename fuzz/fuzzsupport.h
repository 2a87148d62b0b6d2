#pragma once

// Shared set-up of the fuzz targets: one application object, quiet logging, a scratch folder and a
// network reply that plays back bytes, so that job code runs without a server.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace FuzzSupport {

// A broken internal expectation reached from outside input is a finding: stop, so that the fuzzer keeps the
// input. Everything else is dropped, logging every input would slow the run down to a crawl.
inline void messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg || (type == QtCriticalMsg && message.startsWith(QLatin1String("ASSERT:")))) {
        std::fprintf(stderr, "%s\n", qPrintable(message));
        std::abort();
    }
}

inline QTemporaryDir *scratch = nullptr;

// Called once from LLVMFuzzerInitialize. Keeps every file the code under test writes in a scratch folder.
inline QString initialize(int *argc, char ***argv)
{
    if (!scratch) {
        // Several targets save files with fsync on every input: a memory file system keeps them fast.
        // fuzz/run.sh names a folder of its own, which it removes also after a crash.
        const QFileInfo shm(QStringLiteral("/dev/shm"));
        QString base = qEnvironmentVariable("VORLAN_FUZZ_SCRATCH");
        if (base.isEmpty()) {
            base = shm.isDir() && shm.isWritable() ? shm.filePath() : QDir::tempPath();
        }
        scratch = new QTemporaryDir(base + QStringLiteral("/vorlan-fuzz-XXXXXX"));
        std::atexit([] { delete scratch; });
        const QByteArray home = scratch->path().toLocal8Bit();
        qputenv("HOME", home);
        qputenv("XDG_CONFIG_HOME", home + "/config");
        qputenv("XDG_DATA_HOME", home + "/data");
        qputenv("XDG_CACHE_HOME", home + "/cache");
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qInstallMessageHandler(messageHandler);
        new QCoreApplication(*argc, *argv);
    }
    return scratch->path();
}

// Splits the input at NUL bytes into at most maxParts parts; the last part keeps any further NULs.
inline QList<QByteArray> splitInput(const uint8_t *data, size_t size, int maxParts)
{
    QList<QByteArray> parts;
    const QByteArray all(reinterpret_cast<const char *>(data), qsizetype(size));
    qsizetype from = 0;
    while (parts.size() + 1 < maxParts) {
        const auto nul = all.indexOf('\0', from);
        if (nul < 0) {
            break;
        }
        parts.append(all.mid(from, nul - from));
        from = nul + 1;
    }
    parts.append(all.mid(from));
    while (parts.size() < maxParts) {
        parts.append(QByteArray());
    }
    return parts;
}

// An invariant the code documents does not hold: report it like a crash.
[[noreturn]] inline void violated(const char *what, const QByteArray &detail = {})
{
    std::fprintf(stderr, "INVARIANT VIOLATED: %s\n", what);
    if (!detail.isEmpty()) {
        std::fprintf(stderr, "  detail: %s\n", detail.toPercentEncoding(" /:<>=\"'").constData());
    }
    std::abort();
}

// A finished reply whose body is the given bytes, read in one go or in small pieces.
class FakeReply : public QNetworkReply
{
public:
    FakeReply(
        const QByteArray &verb, const QUrl &url, int httpStatus, const QByteArray &body, QObject *parent = nullptr)
        : QNetworkReply(parent)
        , _body(body)
    {
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::CustomVerbAttribute, verb);
        setRequest(request);
        setUrl(url);
        setOperation(QNetworkAccessManager::CustomOperation);
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, httpStatus);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    void setHeaderBytes(const QByteArray &name, const QByteArray &value) { setRawHeader(name, value); }
    void setContentType(const QString &type) { setHeader(QNetworkRequest::ContentTypeHeader, type); }
    void setReplyError(NetworkError code) { setError(code, QStringLiteral("fuzz error")); }

    // Emits what a finished transfer emits; receivers connected directly run before this returns.
    void finish()
    {
        setFinished(true);
        Q_EMIT metaDataChanged();
        Q_EMIT readyRead();
        Q_EMIT finished();
    }

    void abort() override { }
    qint64 bytesAvailable() const override { return _body.size() - _offset + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 n = qMin<qint64>(maxSize, _body.size() - _offset);
        if (n <= 0) {
            return -1;
        }
        std::memcpy(data, _body.constData() + _offset, size_t(n));
        _offset += n;
        return n;
    }

private:
    QByteArray _body;
    qint64 _offset = 0;
};

// Runs the deferred deletes that jobs and replies ask for.
inline void flushDeferredDeletes()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

} // namespace FuzzSupport
