#pragma once

#include "utility.h"

#include <QtGlobal>

// Sets the case-preserving treatment of names for the life of the object.
class CasePreserving
{
public:
    explicit CasePreserving(bool enabled)
        : _previous(Quarn::fsCasePreserving_override)
    {
        Quarn::fsCasePreserving_override = enabled;
    }
    ~CasePreserving() { Quarn::fsCasePreserving_override = _previous; }
    Q_DISABLE_COPY_MOVE(CasePreserving)

private:
    bool _previous;
};
