#include "filedurability.h"

#include "systemutility.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <io.h>
#include <windows.h>

namespace Quarn {

int duplicateFileDescriptor(int fd)
{
    return fd >= 0 ? _dup(fd) : -1;
}

// The system's own write-back is left alone here: the flush does all the work.
struct FileWriteBehind::State
{
};

FileWriteBehind::FileWriteBehind(int fd)
{
    Q_UNUSED(fd)
}

FileWriteBehind::~FileWriteBehind() = default;

void FileWriteBehind::written(qint64 end)
{
    Q_UNUSED(end)
}

bool flushFileContentToDisk(const QString &path)
{
    const std::wstring nativePath = QDir::toNativeSeparators(path).toStdWString();
    // FlushFileBuffers needs write access
    const HANDLE handle = CreateFileW(nativePath.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool ok = FlushFileBuffers(handle) != 0;
    CloseHandle(handle);
    return ok;
}

bool moveNewFileIntoPlace(const QString &origin, const QString &destination, QString *error)
{
    const std::wstring from = QDir::toNativeSeparators(origin).toStdWString();
    const std::wstring to = QDir::toNativeSeparators(destination).toStdWString();
    // no MOVEFILE_REPLACE_EXISTING: an existing destination makes the move fail
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
        if (error) {
            *error = Utility::formatWinError(static_cast<qint32>(GetLastError()));
        }
        return false;
    }
    return true;
}

FileState fileState(const QString &path)
{
    FileState state;
    const QFileInfo info(path);
    if (!info.exists() && !info.isSymLink()) {
        return state;
    }
    state.exists = true;
    state.directory = info.isDir();
    state.size = info.size();
    state.modifiedNs = info.lastModified().toMSecsSinceEpoch() * 1000000;
    return state;
}

bool exchangeFiles(const QString &, const QString &, QString *error)
{
    // no such call on this system: callers replace the file after a last look instead
    if (error) {
        *error = QStringLiteral("Not supported");
    }
    return false;
}

} // namespace Quarn
