#pragma once

#include "accountmanager.h"
#include "accountstate.h"
#include "startuprestore.h"

// Account states of the tests are made with the remote wipe the program's states get: a refused password waits for
// the wipe check before it asks the user to log in, and a done wipe drops the tray's cached answers.
inline Quarn::AccountState::RemoteWipeMaker programRemoteWipeMaker()
{
    return Quarn::StartupRestore::remoteWipeMaker();
}

// Hands the account manager the remote wipe maker, as the program's start does, for the states it makes.
inline void handAccountManagerTheRemoteWipe()
{
    Quarn::AccountManager::instance()->setRemoteWipeMaker(programRemoteWipeMaker());
}

// An account state that only the test changes: no connection checks of its own, only a count of those asked for.
class ManualAccountState : public Quarn::AccountState
{
public:
    explicit ManualAccountState(const Quarn::AccountPtr &account)
        : AccountState(account, programRemoteWipeMaker())
    {
    }
    void checkConnectivity() override { ++checksAsked; }
    void set(State state) { setState(state); }
    int checksAsked = 0;
};
