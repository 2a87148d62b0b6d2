#pragma once

#include <QString>

namespace Quarn {

// Shows a local path in the desktop's file manager: a file selected in its folder, a folder opened itself.
// Links are followed to their target; a path that does not exist shows nothing. Returns at once: the file
// manager is asked in the background, and what it answers is only logged.
void revealInFileManager(const QString &localPath);

// Whether handing the file to its default application would run it rather than open it: a file with the
// executable bit, or one that by its name or its content is a program, a shell script, a desktop launcher or
// an AppImage. Links count as their target.
[[nodiscard]] bool isProgramOrLauncher(const QString &localPath);

} // namespace Quarn
