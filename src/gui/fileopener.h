#pragma once

#include <QString>

namespace Quarn {

// Shows a local path in the desktop's file manager: a file selected in its folder, a folder opened itself.
// Links are followed to their target; a path that does not exist shows nothing. Returns at once: the file
// manager is asked in the background, and what it answers is only logged.
void revealInFileManager(const QString &localPath);

} // namespace Quarn
