#pragma once

// Shared by the tests of the local and remote item jobs: what a file on disk holds, the paths a removal leaves,
// and what the server has under a name.

#include "../syncfixture.h"
#include "brelmonttestserver.h"

#include <QFile>
#include <QStringList>

#include <algorithm>

namespace ItemJobTrees {

// The file's contents; "<missing>" where it cannot be read.
inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// The paths without the removed one and all below it.
inline QStringList withoutSubtree(QStringList paths, const QString &removed)
{
    paths.erase(std::remove_if(paths.begin(), paths.end(),
                    [&](const QString &p) { return p == removed || p.startsWith(removed + QLatin1Char('/')); }),
        paths.end());
    return paths;
}

// 0 when the server has nothing of that name in the sync folder, else 1 for a file and 2 for a folder.
inline int serverKind(BrelmontTestServer &server, SyncFixture &fixture, const QString &path)
{
    const auto reply = server.request("PROPFIND", fixture.remoteUrl(path),
        R"(<?xml version="1.0"?><d:propfind xmlns:d="DAV:"><d:prop><d:resourcetype/></d:prop></d:propfind>)",
        { { "Depth", "0" } });
    if (reply.status == 404) {
        return 0;
    }
    return reply.body.contains("collection") ? 2 : 1;
}

} // namespace ItemJobTrees
