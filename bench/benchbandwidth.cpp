// Throttled transfers: the rate that an account's bandwidth manager lets through, measured on real loopback
// HTTP transfers, each through the access manager and through the transfer library (CurlReply, which carries the
// large bodies of a sync). Two stand-ins obey the manager exactly as the upload device and the download job do
// (limited flag, choke flag, replaced byte quota, a read attempt queued after each change):
// - upload: a body device of zero bytes sent with PUT to an in-process sink;
// - download: a reader of a GET reply from an in-process source that sends without end, with the reply's read
//   buffer kept small so that the network layer cannot read ahead of the quota.
// The rate is taken over the whole seconds between the manager's first and last grant, at the receiving end.
// Usage: benchbandwidth [grants per case] (default 5). Exit status 1 when a case is off by more than 20 %.

#include "account.h"
#include "bandwidthmanager.h"
#include "creds/httpcredentials.h"
#include "curlreply.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIODevice>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace Quarn;

namespace {

class BenchCredentials : public HttpCredentials
{
public:
    using HttpCredentials::HttpCredentials;
    void askFromUser() override { }
};

// What the receiving end has seen so far.
struct Counter
{
    qint64 bytes = 0;
};

// The body of a PUT under the manager: like the client's upload device, but its bytes are zeros.
class ThrottledBody : public QIODevice, public ThrottledTransfer
{
public:
    ThrottledBody(qint64 size, BandwidthManager *manager, std::function<void()> onGrant)
        : _size(size)
        , _onGrant(std::move(onGrant))
    {
        manager->registerUploadDevice(this);
    }

    QObject *transferObject() override { return this; }
    void setBandwidthLimited(bool limited) override
    {
        _limited = limited;
        QMetaObject::invokeMethod(this, &QIODevice::readyRead, Qt::QueuedConnection);
    }
    void setChoked(bool choked) override
    {
        _choked = choked;
        if (!choked) {
            QMetaObject::invokeMethod(this, &QIODevice::readyRead, Qt::QueuedConnection);
        }
    }
    void giveBandwidthQuota(qint64 bytes) override
    {
        _onGrant();
        _quota = bytes;
        QMetaObject::invokeMethod(this, &QIODevice::readyRead, Qt::QueuedConnection);
    }

    bool isSequential() const override { return false; }
    qint64 size() const override { return _size; }
    bool atEnd() const override { return _read >= _size; }
    qint64 bytesAvailable() const override { return QIODevice::bytesAvailable() + _size - _read; }
    bool seek(qint64 pos) override
    {
        if (!QIODevice::seek(pos) || pos < 0 || pos > _size) {
            return false;
        }
        _read = pos;
        return true;
    }

protected:
    qint64 readData(char *data, qint64 maxlen) override
    {
        qint64 n = std::min(maxlen, _size - _read);
        if (n <= 0) {
            return -1;
        }
        if (_choked) {
            return 0;
        }
        if (_limited) {
            n = std::min(n, _quota);
            if (n <= 0) {
                return 0;
            }
            _quota -= n;
        }
        std::memset(data, 0, static_cast<size_t>(n));
        _read += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    qint64 _size;
    qint64 _read = 0;
    qint64 _quota = 0;
    bool _limited = false;
    bool _choked = false;
    std::function<void()> _onGrant;
};

// Reads a GET reply under the manager, in pieces of at most 8192 bytes, like the client's download job.
class ThrottledReader : public QObject, public ThrottledTransfer
{
public:
    ThrottledReader(QNetworkReply *reply, BandwidthManager *manager, Counter *counter, std::function<void()> onGrant)
        : _reply(reply)
        , _counter(counter)
        , _onGrant(std::move(onGrant))
    {
        reply->setReadBufferSize(16384);
        connect(reply, &QIODevice::readyRead, this, &ThrottledReader::read);
        manager->registerDownloadJob(this);
    }

    QObject *transferObject() override { return this; }
    void setBandwidthLimited(bool limited) override
    {
        _limited = limited;
        QMetaObject::invokeMethod(
            this, [this] { read(); }, Qt::QueuedConnection);
    }
    void setChoked(bool choked) override
    {
        _choked = choked;
        QMetaObject::invokeMethod(
            this, [this] { read(); }, Qt::QueuedConnection);
    }
    void giveBandwidthQuota(qint64 bytes) override
    {
        _onGrant();
        _quota = bytes;
        QMetaObject::invokeMethod(
            this, [this] { read(); }, Qt::QueuedConnection);
    }

private:
    void read()
    {
        char buffer[8192];
        while (_reply->bytesAvailable() > 0 && !_choked) {
            qint64 n = sizeof(buffer);
            if (_limited) {
                n = std::min(n, _quota);
                if (n <= 0) {
                    return;
                }
            }
            const qint64 got = _reply->read(buffer, n);
            if (got <= 0) {
                return;
            }
            if (_limited) {
                _quota -= got;
            }
            _counter->bytes += got;
        }
    }

    QNetworkReply *_reply;
    Counter *_counter;
    qint64 _quota = 0;
    bool _limited = false;
    bool _choked = false;
    std::function<void()> _onGrant;
};

// Accepts one connection and counts what arrives after the request headers.
class Sink : public QTcpServer
{
public:
    explicit Sink(Counter *counter)
        : _counter(counter)
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            auto *socket = nextPendingConnection();
            connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                QByteArray data = socket->readAll();
                if (!_headersDone) {
                    _head += data;
                    const auto end = _head.indexOf("\r\n\r\n");
                    if (end < 0) {
                        return;
                    }
                    _headersDone = true;
                    data = _head.mid(end + 4);
                }
                _counter->bytes += data.size();
            });
        });
    }

private:
    Counter *_counter;
    QByteArray _head;
    bool _headersDone = false;
};

// Answers one GET with a body that never ends, writing only as fast as the client takes it.
class Source : public QTcpServer
{
public:
    Source()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            auto *socket = nextPendingConnection();
            const auto feed = [socket] {
                static const QByteArray block(65536, 'x');
                while (socket->bytesToWrite() < 4 * block.size()) {
                    socket->write(block);
                }
            };
            connect(socket, &QTcpSocket::readyRead, socket, [socket, feed] {
                socket->readAll();
                if (!socket->property("answered").toBool()) {
                    socket->setProperty("answered", true);
                    socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                                  "Content-Length: 1000000000000\r\n\r\n");
                    feed();
                }
            });
            connect(socket, &QTcpSocket::bytesWritten, socket, [socket, feed] {
                if (socket->property("answered").toBool()) {
                    feed();
                }
            });
        });
    }
};

struct Measurement
{
    double bytesPerSecond = 0;
    int grants = 0;
};

// through the transfer library, else the access manager
Measurement measure(bool upload, int limit, int grants, bool transferLibrary)
{
    // the account's manager, as every run of its folders and its mounts share it
    BandwidthManager manager;
    if (upload) {
        manager.setUploadLimit(limit);
    } else {
        manager.setDownloadLimit(limit);
    }

    Counter counter;
    QElapsedTimer clock;
    clock.start();
    QList<QPair<qint64, qint64>> grantsSeen; // (ms, bytes received by then)
    QEventLoop loop;
    const auto onGrant = [&] {
        grantsSeen << qMakePair(clock.elapsed(), counter.bytes);
        if (grantsSeen.size() > grants) {
            QTimer::singleShot(0, &loop, &QEventLoop::quit);
        }
    };

    QNetworkAccessManager nam;
    std::unique_ptr<QTcpServer> server;
    if (upload) {
        server = std::make_unique<Sink>(&counter);
    } else {
        server = std::make_unique<Source>();
    }
    server->listen(QHostAddress::LocalHost);
    const QUrl base(QStringLiteral("http://127.0.0.1:%1/").arg(server->serverPort()));
    // the transfer library carries requests of an account to its own server
    const auto account = Account::create();
    account->setUrl(base);
    account->setCredentials(new BenchCredentials(QStringLiteral("bench"), QStringLiteral("bench")));
    account->networkAccessManager()->setProxy(QNetworkProxy::NoProxy);

    QNetworkReply *reply = nullptr;
    std::unique_ptr<ThrottledReader> reader;
    if (upload) {
        auto *body = new ThrottledBody(1LL << 40, &manager, onGrant);
        body->open(QIODevice::ReadOnly);
        QNetworkRequest request(base.resolved(QUrl(QStringLiteral("upload"))));
        request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
        reply = transferLibrary ? CurlReply::put(account, request, body) : nam.put(request, body);
        body->setParent(reply);
    } else {
        const QNetworkRequest request(base.resolved(QUrl(QStringLiteral("file"))));
        reply = transferLibrary ? CurlReply::get(account, request) : nam.get(request);
        reader = std::make_unique<ThrottledReader>(reply, &manager, &counter, onGrant);
    }
    loop.exec();
    reply->abort();
    reader.reset();
    reply->deleteLater();

    // over the whole seconds between the first and the last grant
    Measurement result;
    result.grants = int(grantsSeen.size()) - 1;
    const auto first = grantsSeen.first();
    const auto last = grantsSeen.last();
    result.bytesPerSecond = double(last.second - first.second) * 1000.0 / double(last.first - first.first);
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("brelmont.*.info=false\nbrelmont.*.debug=false"));
    const int grants = argc > 1 ? std::max(2, QByteArray(argv[1]).toInt()) : 5;

    bool allWithin = true;
    std::printf("direction  through           limit (B/s)  measured (B/s)  ratio\n");
    for (const bool transferLibrary : { false, true }) {
        for (const bool upload : { true, false }) {
            for (const int limit : { 20000, 200000, 2000000 }) {
                const auto m = measure(upload, limit, grants, transferLibrary);
                const double ratio = m.bytesPerSecond / limit;
                const bool within = ratio >= 0.8 && ratio <= 1.2;
                allWithin = allWithin && within;
                std::printf("%-9s  %-16s  %11d  %14.0f  %5.3f%s\n", upload ? "upload" : "download",
                    transferLibrary ? "transfer library" : "access manager", limit, m.bytesPerSecond, ratio,
                    within ? "" : "  OUTSIDE +-20%");
                std::fflush(stdout);
            }
        }
    }
    return allWithin ? 0 : 1;
}
