#pragma once

#include "rodidlib.h"

namespace Quarn {

// Whether the local file system is treated as case-preserving but case-insensitive.
// Set once at load time from "CORVEL_TEST_CASE_PRESERVING"; tests may assign it.
RODID_EXPORT extern bool fsCasePreserving_override;

namespace Utility {
    RODID_EXPORT bool fsCasePreserving();
}

} // namespace Quarn
