#pragma once

// Shared by the folder manager's tests: accounts that the registry knows, with ids and settings of their own,
// whose connection state only the test changes.

#include "accountmanager.h"
#include "folder.h"
#include "folderman.h"

#include "accountstatetestutils.h"
#include "quietaccount.h"
#include "sizelimitsettings.h"

#include <QList>
#include <QSignalSpy>
#include <QUrl>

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

} // namespace FolderManTest
