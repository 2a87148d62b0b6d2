#pragma once

#include "accountstate.h"

// An account state that a test sets itself: no connection checks of its own.
class ManualAccountState : public Quarn::AccountState
{
public:
    using AccountState::AccountState;
    void checkConnectivity() override { }
    void set(State state) { setState(state); }
};
