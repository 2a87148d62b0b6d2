#pragma once

// Shared by the folder manager's tests: accounts that the registry knows, with ids and settings of their own,
// whose connection state only the test changes.

#include "accountmanager.h"
#include "folder.h"
#include "folderman.h"
#include "syncengine.h"

#include "accountstatetestutils.h"
#include "quietaccount.h"
#include "sizelimitsettings.h"

#include <QList>
#include <QPointer>
#include <QSignalSpy>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace FolderManTest {

class Accounts
{
public:
    ~Accounts() { clear(); }

    // A connected account of the user at the URL.
    ManualAccountState *add(const QUrl &url, const QString &user, const QString &password)
    {
        auto account = Quarn::AccountManager::createAccount();
        account->setUrl(url);
        account->setCredentials(new QuietCredentials(user, password));
        account->setDavUser(user);
        // The registry hands out the id; the state it made goes again for one the test drives.
        auto *registry = Quarn::AccountManager::instance();
        handAccountManagerTheRemoteWipe();
        registry->removeAccountState(registry->addAccount(account));
        QExplicitlySharedDataPointer<ManualAccountState> state(new ManualAccountState(account));
        registry->addAccountState(state.data());
        state->set(Quarn::AccountState::Connected);
        _states.append(state);
        return state.data();
    }

    // The account is gone already (the registry deleted it).
    void forget(Quarn::AccountState *state)
    {
        _states.removeIf([state](const auto &held) { return held.data() == state; });
    }

    void clear()
    {
        for (const auto &state : std::as_const(_states)) {
            Quarn::AccountManager::instance()->removeAccountState(state.data());
        }
        _states.clear();
    }

private:
    QList<QExplicitlySharedDataPointer<ManualAccountState>> _states;
};

// Stops the manager's runs, ends those under way (each waited for up to waitMs) and unloads every folder.
inline void unloadAllFolders(Quarn::FolderMan *manager, int waitMs)
{
    manager->setSyncEnabled(false);
    for (auto *folder : manager->map()) {
        if (folder->isSyncRunning()) {
            QSignalSpy finished(folder, &Quarn::Folder::syncFinished);
            folder->slotTerminateSync();
            finished.wait(waitMs);
        }
    }
    manager->unloadAndDeleteAllFolders();
}

// A run of the folder that left one row of each status and ended with the state: its result as the folder
// makes it of the engine's rows, told to whoever follows the folders' states.
inline void finishRunWith(Quarn::FolderMan *manager, Quarn::Folder *folder,
    const QList<Quarn::SyncFileItem::Status> &rows, Quarn::SyncResult::Status state = Quarn::SyncResult::Success)
{
    int count = 0;
    for (const auto status : rows) {
        auto item = Quarn::SyncFileItemPtr::create();
        item->_path = QStringLiteral("row%1.txt").arg(++count);
        item->_type = ROdidEnums::ItemTypeFile;
        item->_direction = Quarn::SyncFileItem::Down;
        item->_status = status;
        item->_instruction = status == Quarn::SyncFileItem::Conflict ? ROdidEnums::RODID_INSTRUCTION_CONFLICT
            : status == Quarn::SyncFileItem::Success                   ? ROdidEnums::RODID_INSTRUCTION_NEW
                                                                       : ROdidEnums::RODID_INSTRUCTION_IGNORE;
        Q_EMIT folder->syncEngine().itemCompleted(item, Quarn::ErrorCategory::NoError);
    }
    folder->setSyncState(state);
    Q_EMIT manager->folderSyncStateChange(folder);
}

// Time as the test says: how long ago runs ended and how long they took, and back-off delays that run when the
// test fires them.
class TestClock : public Quarn::FolderMan::Clock
{
public:
    std::optional<std::chrono::milliseconds> sinceEnd;
    std::optional<std::chrono::milliseconds> duration;
    struct Call
    {
        std::chrono::milliseconds delay;
        QPointer<QObject> context;
        std::function<void()> fn;
    };
    QList<Call> calls;

    std::chrono::milliseconds sinceLastRunEnd(const Quarn::Folder *folder) const override
    {
        return sinceEnd ? *sinceEnd : Clock::sinceLastRunEnd(folder);
    }
    std::chrono::milliseconds lastRunDuration(const Quarn::Folder *folder) const override
    {
        return duration ? *duration : Clock::lastRunDuration(folder);
    }
    void callAfter(std::chrono::milliseconds delay, QObject *context, std::function<void()> fn) override
    {
        calls.append({ delay, context, std::move(fn) });
    }
    QList<std::chrono::milliseconds> delays() const
    {
        QList<std::chrono::milliseconds> result;
        for (const auto &call : calls) {
            result << call.delay;
        }
        return result;
    }
    void fireAll()
    {
        const auto due = std::exchange(calls, {});
        for (const auto &call : due) {
            if (call.context) {
                call.fn();
            }
        }
    }
};

} // namespace FolderManTest
