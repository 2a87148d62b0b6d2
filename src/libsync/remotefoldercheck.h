#pragma once

#include "vorlansynclib.h"

#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>

namespace Quarn {

class CorvelPropagator;
class DiscoverySingleDirectoryJob;

// Looks whether a server folder holds only what the journal knows of it, before it is removed there: the folder is
// listed, and so is every folder below it whose ETag is not the journal's; each entry must have a record of its
// type, and a file the journal's ETag. A folder's ETag changes with anything below it, this run's own moves out of
// it too: the listing tells those from the changes of others. Reports once through finished, with the folder's
// ETag of that listing when it is unchanged.
class VORLANSYNC_EXPORT RemoteFolderCheck : public QObject
{
    Q_OBJECT
public:
    enum class Outcome {
        // nothing in it is new or changed: it may go with listedEtag()
        Unchanged,
        // something in it is new or changed, or a listing failed
        Changed,
        // the folder itself is no longer on the server
        Gone,
    };
    Q_ENUM(Outcome)

    // folder: relative to the sync folder. journalPathOf gives the journal's name of a path at or below the folder
    // (another one below a folder moved in this run); a path is recorded under either name.
    RemoteFolderCheck(CorvelPropagator *propagator, const QString &folder,
        std::function<QString(const QString &)> journalPathOf, QObject *parent = nullptr);

    void start();
    // Stops the listing under way; finished is not emitted then.
    void abort();

    [[nodiscard]] QByteArray listedEtag() const { return _listedEtag; }

Q_SIGNALS:
    void finished(Quarn::RemoteFolderCheck::Outcome outcome);

private:
    void listNextFolder();

    CorvelPropagator *_propagator;
    QString _folder;
    std::function<QString(const QString &)> _journalPathOf;
    QStringList _foldersToList;
    QByteArray _listedEtag;
    QPointer<DiscoverySingleDirectoryJob> _listing;
};

} // namespace Quarn
