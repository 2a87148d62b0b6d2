#pragma once

#include <QString>

// Pieces of the utilities that each platform half provides.
namespace Quarn::Utility::Platform {
// The operating-system word of the user agent strings.
QString userAgentWord();
} // namespace Quarn::Utility::Platform
