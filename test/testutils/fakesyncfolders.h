#pragma once

// The sync folders of a test: made-up records, real folders the test made, and owned journals (the commands are
// FakeFolderCommands). Installed while it lives (the implementation before it comes back after). The look-ups are the
// program's own rule over these folders; a test may add local files of its own for server paths. Real folders the
// test tracks have their requests to the manager recorded, and their ETag requests started at once.

#include "accountstate.h"
#include "folder.h"
#include "folderdefinition.h"
#include "requestetagjob.h"
#include "seaminstallation.h"
#include "syncfolders.h"
#include "syncjournaldb.h"

#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <vector>

// A made-up folder: the local folder cleanPath (without trailing "/") of the server folder remotePath.
inline Quarn::SyncFolder makeSyncFolder(const QString &alias, const Quarn::AccountPtr &account, const QString &cleanPath,
    const QString &remotePath, Quarn::SyncJournalDb *journal = nullptr, Quarn::Vfs::Mode vfsMode = Quarn::Vfs::Off,
    const QString &vfsFileSuffix = {})
{
    Quarn::SyncFolder folder;
    folder.alias = alias;
    folder.account = account;
    folder.cleanPath = cleanPath;
    folder.path = cleanPath + QLatin1Char('/');
    folder.remotePath = remotePath;
    folder.journal = journal;
    folder.vfsMode = vfsMode;
    folder.vfsFileSuffix = vfsFileSuffix;
    return folder;
}

class FakeSyncFolders : public Quarn::SyncFolders
{
public:
    FakeSyncFolders() = default;

    // --- what the folders are
    QList<Quarn::SyncFolder> records;
    QList<QPointer<Quarn::Folder>> tracked;
    // Local files for server paths, found besides the ones the rule finds; and every server path looked up.
    QHash<QString, QString> localFiles;
    mutable QStringList lookedUp;
    Quarn::LocalDiscoveryEnums::LocalDiscoveryStyle discoveryStyle
        = Quarn::LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly;
    // The directories whose next partial run rereads them.
    QStringList rediscovered;

    // --- what tracked folders asked of their manager
    int runRequests = 0;
    int immediateRuns = 0;
    int etagJobs = 0;
    QStringList unregistered;
    QStringList lockedFiles;
    // A run request of a tracked folder starts its run from the event loop.
    bool runScheduled = false;

    // A journal the fake owns, as the journal of a record of its own.
    Quarn::SyncJournalDb *addJournal(const QString &path)
    {
        _journals.push_back(std::make_unique<Quarn::SyncJournalDb>(path));
        Quarn::SyncFolder record;
        record.alias = QStringLiteral("journal%1").arg(_journals.size(), 3, 10, QLatin1Char('0'));
        record.journal = _journals.back().get();
        records.append(record);
        return _journals.back().get();
    }

    // A real folder of the test: read through recordOf, its requests recorded.
    void track(Quarn::Folder *folder)
    {
        tracked.append(folder);
        QObject::connect(folder, &Quarn::Folder::scheduleRequested, this, [this, folder] {
            ++runRequests;
            if (runScheduled) {
                QMetaObject::invokeMethod(folder, [folder] { folder->startSync(); }, Qt::QueuedConnection);
            }
        });
        QObject::connect(folder, &Quarn::Folder::immediateSyncRequested, this, [this] { ++immediateRuns; });
        QObject::connect(folder, &Quarn::Folder::etagJobReady, this, [this](Quarn::RequestEtagJob *job) {
            ++etagJobs;
            job->start();
        });
        QObject::connect(folder, &Quarn::Folder::lockedFileSeen, this, [this](const QString &path) { lockedFiles << path; });
        QObject::connect(folder, &Quarn::Folder::unregisterRequested, this,
            [this, folder] { unregistered << folder->alias(); });
    }

    // Forgets what was asked.
    void clearRecorded()
    {
        runRequests = immediateRuns = etagJobs = 0;
        for (auto *list : { &unregistered, &lockedFiles, &lookedUp }) {
            list->clear();
        }
    }

    [[nodiscard]] QList<Quarn::SyncFolder> folders() const override
    {
        auto result = records;
        for (const auto &folder : tracked) {
            if (folder) {
                result.append(recordOf(folder));
            }
        }
        std::stable_sort(result.begin(), result.end(),
            [](const Quarn::SyncFolder &a, const Quarn::SyncFolder &b) { return a.alias < b.alias; });
        return result;
    }

    [[nodiscard]] QStringList findFileInLocalFolders(const QString &serverPath, const Quarn::AccountPtr &account) const override
    {
        lookedUp << serverPath;
        auto found = SyncFolders::findFileInLocalFolders(serverPath, account);
        if (localFiles.contains(serverPath)) {
            found.prepend(localFiles.value(serverPath));
        }
        return found;
    }

    [[nodiscard]] Quarn::LocalDiscoveryEnums::LocalDiscoveryStyle lastLocalDiscoveryStyle(const QString &) const override
    {
        return discoveryStyle;
    }
    [[nodiscard]] bool shouldDiscoverLocally(const QString &, const QString &directory) const override
    {
        return rediscovered.contains(directory);
    }

private:
    SeamInstallation<Quarn::SyncFolders> _installation { this };
    std::vector<std::unique_ptr<Quarn::SyncJournalDb>> _journals;
};
