#pragma once

#include <QString>

// What each platform half of the file-system base provides to the shared code.
namespace Quarn::FileSystem::Platform {

// The entry itself, a link not followed.
struct EntryInfo
{
    bool exists = false;
    bool isDir = false;
};
EntryInfo entryInfo(const QString &path);

// Removes one file (or link), never a folder.
bool removeFile(const QString &path, QString *errorString);
// Moves a file or folder; an existing target is never replaced.
bool moveNoReplace(const QString &from, const QString &to, QString *errorString);

} // namespace Quarn::FileSystem::Platform
