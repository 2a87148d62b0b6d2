#pragma once

#include "accountstate.h"

// An account state that only the test changes: no connection checks of its own.
class ManualAccountState : public Quarn::AccountState
{
public:
    using AccountState::AccountState;
    void checkConnectivity() override { }
    void set(State state) { setState(state); }
};
