#pragma once

// The sync folders of a test: made-up records, real folders the test made, and owned journals, with every command
// recorded. Installed while it lives (the implementation before it comes back after). The look-ups are the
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
    bool hiddenIgnored = false;
    bool sidebarShown = false;
    // The implementation that sync on/off and schedule all go on to after they were recorded, and whose flags
    // they read, such as the real folder manager; none by default.
    Quarn::SyncFolders *forwardTo = nullptr;

    // --- what was asked
    int scheduledAll = 0;
    QStringList scheduledSoon;
    QStringList syncedNow;
    QList<bool> syncEnabled;
    int hiddenFlagWrites = 0;
    QList<Quarn::AccountPtr> limitedAccounts;
    QList<bool> sidebarCalls;
    QStringList allowed;
    QStringList blocked;
    QStringList leftShares;
    // What tracked folders asked of their manager.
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
        QObject::connect(folder, &Quarn::Folder::syncEnableRequested, this, [this](bool on) { syncEnabled << on; });
        QObject::connect(folder, &Quarn::Folder::lockedFileSeen, this, [this](const QString &path) { lockedFiles << path; });
        QObject::connect(folder, &Quarn::Folder::unregisterRequested, this,
            [this, folder] { unregistered << folder->alias(); });
    }

    // Forgets what was asked.
    void clearRecorded()
    {
        scheduledAll = 0;
        runRequests = immediateRuns = etagJobs = hiddenFlagWrites = 0;
        for (auto *list : { &scheduledSoon, &syncedNow, &unregistered, &lockedFiles, &allowed, &blocked, &leftShares,
                 &lookedUp }) {
            list->clear();
        }
        syncEnabled.clear();
        limitedAccounts.clear();
        sidebarCalls.clear();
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

    void scheduleFolderSoon(const QString &alias) override { scheduledSoon << alias; }
    void syncNow(const QString &alias) override { syncedNow << alias; }
    void scheduleAllFolders() override
    {
        ++scheduledAll;
        if (forwardTo) {
            forwardTo->scheduleAllFolders();
        }
    }
    void setSyncEnabled(bool enabled) override
    {
        syncEnabled << enabled;
        if (forwardTo) {
            forwardTo->setSyncEnabled(enabled);
        }
    }
    [[nodiscard]] bool ignoreHiddenFiles() const override
    {
        return forwardTo ? forwardTo->ignoreHiddenFiles() : hiddenIgnored;
    }
    void setIgnoreHiddenFiles(bool ignore) override
    {
        hiddenIgnored = ignore;
        ++hiddenFlagWrites;
    }
    void setAccountNetworkLimits(const Quarn::AccountPtr &account) override { limitedAccounts << account; }
    [[nodiscard]] bool showsInFileManagerSidebar() const override
    {
        return forwardTo ? forwardTo->showsInFileManagerSidebar() : sidebarShown;
    }
    void setShowInFileManagerSidebar(bool show) override { sidebarCalls << show; }
    void addToSelectiveSyncAllowList(const QString &localPath) override { allowed << localPath; }
    void addToSelectiveSyncBlockList(const QString &localPath) override { blocked << localPath; }
    void leaveShare(const QString &localPath) override { leftShares << localPath; }

private:
    SeamInstallation<Quarn::SyncFolders> _installation { this };
    std::vector<std::unique_ptr<Quarn::SyncJournalDb>> _journals;
};
