#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace Quarn {

struct CommandLineOptions;
class SyncJournalDb;

// The receiver of a run's progress reports: the console shows none.
class Cmd : public QObject
{
    Q_OBJECT
public Q_SLOTS:
    void transmissionProgressSlot() { }
};

// Synchronises options.sourceDir with options.remoteFolder on options.serverUrl: one account with the console's
// credentials, three server probes (status, capabilities, user), then sync runs while the engine asks for a
// follow-up, at most options.maxSyncRetries + 1 of them. Returns the process exit code: 0 when the last run
// succeeded, 1 otherwise.
int syncFromCommandLine(const CommandLineOptions &options);

// Whether a server URL path names a WebDAV folder ("dav" or "webdav" as a whole segment, in any case): the
// console wants the server's base URL.
bool pathNamesDavFolder(const QString &path);

// The remote folders of an unsynced-folders file: one per line, lines that are blank or start with "#" left
// out, each ending with "/". Empty with ok false when the file cannot be read.
QStringList readSelectiveSyncList(const QString &filePath, bool *ok);

// Makes list the journal's block list and has discovery list every folder that entered or left it again.
// False, with nothing changed, when the journal's list cannot be read.
bool applySelectiveSyncList(SyncJournalDb *journal, const QStringList &list);

// Host and port of a "--httpproxy" value of the form "scheme://host:port". False when it has another form or
// the port is not one of 1 to 65535.
bool parseHttpProxy(const QString &value, QString *host, quint16 *port);

} // namespace Quarn
