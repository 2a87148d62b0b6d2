#pragma once

#include <QString>

namespace Quarn {

// The platform half of the location check for Windows placeholder folders.
// Whether the volume that holds absolutePath is reached over the network.
bool vfsIsOnNetworkDrive(const QString &absolutePath);

} // namespace Quarn
