#pragma once

// What the sync benchmarks share: a local tree of small files with one modification time, credentials that never
// ask, trust in the test server's certificate over TLS, and the process's peak resident memory.

#include "account.h"
#include "brelmonttestserver.h"
#include "httpcredentials.h"
#include "quietaccount.h"

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>
#include <QTemporaryFile>

#include <algorithm>
#include <cstdio>
#include <memory>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BenchTree {

constexpr qint64 treeMtime = 1700000000;

using BenchCredentials = ::QuietCredentials;
using ::ApprovedCertificatesOnly;

// A memory figure of this process from /proc/self/status ("VmHWM:", "VmRSS:"), in MiB.
inline double statusMiB(const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const auto &line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(field.size()).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    return -1;
}

// Peak resident memory since the last reset, in MiB.
inline double peakRssMiB()
{
    return statusMiB("VmHWM:");
}

// Resident memory now, in MiB.
inline double residentMiB()
{
    return statusMiB("VmRSS:");
}

// Waits for the whole of a plain request's answer and reads it: the seconds since the timer's start, or -1 when it
// failed or brought no body. The reply goes.
inline double secondsToWholeReply(QNetworkReply *reply, const QElapsedTimer &timer)
{
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) {
        loop.exec();
    }
    const auto bytes = reply->readAll().size();
    const double seconds = timer.nsecsElapsed() / 1e9;
    const bool ok = reply->error() == QNetworkReply::NoError;
    reply->deleteLater();
    return ok && bytes > 0 ? seconds : -1.0;
}

inline void resetPeakRss()
{
    QFile clearRefs(QStringLiteral("/proc/self/clear_refs"));
    if (clearRefs.open(QIODevice::WriteOnly)) {
        clearRefs.write("5");
    }
}

inline bool writeFile(const QByteArray &path, const QByteArray &content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    const bool ok = ::write(fd, content.constData(), content.size()) == content.size();
    ::close(fd);
    struct timespec times[2] = { { treeMtime, 0 }, { treeMtime, 0 } };
    return ok && ::utimensat(AT_FDCWD, path.constData(), times, 0) == 0;
}

// folders × files below root; every file holds its own name.
inline bool makeTree(const QString &root, int folders, int files)
{
    for (int d = 0; d < folders; ++d) {
        const QByteArray dir = QFile::encodeName(root) + "/dir" + QByteArray::number(d);
        if (::mkdir(dir.constData(), 0755) != 0 && errno != EEXIST) {
            return false;
        }
        for (int f = 0; f < files; ++f) {
            const QByteArray name = "file" + QByteArray::number(f) + ".txt";
            if (!writeFile(dir + '/' + name, name)) {
                return false;
            }
        }
    }
    return true;
}

// The test server for trees of thousands of files: no scan of its data folder before every request
// ({"autoscan": false}, in config, which must live as long as the server). Null, with the reason on stderr, when it
// does not start.
inline std::unique_ptr<BrelmontTestServer> startServerWithoutScans(QTemporaryFile &config)
{
    if (!config.open() || config.write("{\"autoscan\": false}") < 0) {
        std::fprintf(stderr, "cannot write the test server's configuration\n");
        return nullptr;
    }
    config.close();
    BrelmontTestServer::Options options;
    options.configFile = config.fileName();
    auto server = std::make_unique<BrelmontTestServer>(options);
    if (!server->start()) {
        std::fprintf(stderr, "test server: %s\n", qPrintable(server->errorString()));
        return nullptr;
    }
    return server;
}

// The same tree on the server and below localRoot. The server's copy is written into its data folder directly and
// one rescan picks it up: the server runs with {"autoscan": false}.
inline QString serverTreeRoot(BrelmontTestServer &server)
{
    return server.dataDir() + QStringLiteral("/alice/files/Sync");
}

inline bool postRescan(BrelmontTestServer &server)
{
    return server.request("POST", server.url(QStringLiteral("__control/rescan"))).status == 200;
}

inline bool makeBothTrees(BrelmontTestServer &server, const QString &localRoot, int folders, int files)
{
    const QString serverRoot = serverTreeRoot(server);
    return QDir().mkpath(serverRoot) && makeTree(serverRoot, folders, files) && makeTree(localRoot, folders, files)
        && postRescan(server);
}

} // namespace BenchTree
