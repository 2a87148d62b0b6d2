#pragma once

// What the sync benchmarks share: a local tree of small files with one modification time, credentials that never
// ask, trust in the test server's certificate over TLS, and the process's peak resident memory.

#include "account.h"
#include "brelmonttestserver.h"
#include "httpcredentials.h"
#include "quietaccount.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QString>

#include <algorithm>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace BenchTree {

constexpr qint64 treeMtime = 1700000000;

using BenchCredentials = ::QuietCredentials;
using ::ApprovedCertificatesOnly;

// Peak resident memory since the last reset, in MiB.
inline double peakRssMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return -1;
    }
    for (const auto &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
        }
    }
    return -1;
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
