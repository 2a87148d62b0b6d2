#pragma once

#include "accountstate.h"

// An account state that only the test changes: no connection checks of its own, only a count of those asked for.
class ManualAccountState : public Quarn::AccountState
{
public:
    using AccountState::AccountState;
    void checkConnectivity() override { ++checksAsked; }
    void set(State state) { setState(state); }
    int checksAsked = 0;
};
