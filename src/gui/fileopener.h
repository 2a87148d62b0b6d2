#pragma once

#include "mounttable.h"

#include <QList>
#include <QMimeType>
#include <QString>

namespace Quarn {

// Shows a local path in the desktop's file manager: a file selected in its folder, a folder opened itself.
// Links are followed to their target; a path that does not exist shows nothing. Returns at once: the file
// manager is asked in the background, and what it answers is only logged.
void revealInFileManager(const QString &localPath);

// Whether a file of this type runs when the desktop opens it: a program or library of any system, an installer
// or package, an archive that a runtime starts (Java, Android), a script, or a launcher or shortcut; judged by
// the type and every type it derives from.
[[nodiscard]] bool isRunnableType(const QMimeType &type);

// Whether a file name is that of a program, script, installer, launcher or runtime archive of any system, by its
// suffix (letter case and trailing dots or blanks aside): what a loader or interpreter registered here would run.
[[nodiscard]] bool hasRunnableName(const QString &fileName);

// Whether handing the file to its default application may run it rather than open it: a file with the
// executable bit; one named like a program of any system; or one that by its name or its content is of a
// runnable type. Every other file, archives and data included, is a document for its default application.
// Links count as their target, and by their own name too. On a file system without permissions of its own
// (FAT, exFAT, NTFS), where every file has the executable bit, the bit says nothing: name and content decide.
// A text that begins like a program of DOS or Windows ("MZ") is a text.
[[nodiscard]] bool isProgramOrLauncher(const QString &localPath);
// The same with the mounts of this table.
[[nodiscard]] bool isProgramOrLauncher(const QString &localPath, const QList<MountTable::Entry> &mounts);

// Whether files of this type of file system carry no permissions of their own (the executable bit is the
// mount's, for every file).
[[nodiscard]] bool hasNoOwnPermissions(const QString &fileSystemType);

} // namespace Quarn
