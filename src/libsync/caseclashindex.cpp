#include "caseclashindex.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <numeric>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace Quarn {

namespace {

// Folders remembered at once, each counted as one plus the spellings of its clashes; the oldest question goes
// first. A folder with more clashes than this is read at each question, which costs only that folder.
constexpr int foldersHeld = 16384;

CaseClashIndex::Stamp stampOf(const struct stat &st)
{
    return { st.st_dev, st.st_ino, st.st_mtim, st.st_ctim };
}

qint64 nanoseconds(const timespec &time)
{
    return qint64(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// How long after a change of the folder another change may still leave its times as they are: the time step
// of the file system plus the lag of the kernel's coarse clock. Nanosecond stamps on the local file systems
// named here; two seconds anywhere else (FAT keeps two-second steps; a share stamps with its server's clock).
qint64 stampStepNs(int folderFd)
{
    struct statfs fs = {};
    if (::fstatfs(folderFd, &fs) == 0) {
        switch (static_cast<unsigned long>(fs.f_type)) {
        case 0xEF53UL: // ext2, ext3, ext4
        case 0x58465342UL: // xfs
        case 0x9123683EUL: // btrfs
        case 0x01021994UL: // tmpfs
        case 0xF2F52010UL: // f2fs
        case 0xCA451A4EUL: // bcachefs
        case 0x2FC12FC1UL: // zfs
            return 20 * 1000 * 1000;
        default:
            break;
        }
    }
    return qint64(2) * 1000 * 1000 * 1000;
}

QString foldedName(const char *name)
{
    return QFile::decodeName(name).toCaseFolded();
}

bool isDotOrDotDot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

} // namespace

bool CaseClashIndex::Stamp::operator==(const Stamp &other) const
{
    return device == other.device && inode == other.inode && nanoseconds(modified) == nanoseconds(other.modified)
        && nanoseconds(changed) == nanoseconds(other.changed);
}

CaseClashIndex::CaseClashIndex()
    : _folders(foldersHeld)
{
}

QStringList CaseClashIndex::spellingsOf(const QString &folder, const QString &name)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        _folders.remove(folder);
        return {};
    }
    const Folder *known = _folders.object(folder);
    if (!known || !(known->stamp == stampOf(st))) {
        auto fresh = std::make_unique<Folder>();
        bool settled = false;
        if (!read(folder, fresh.get(), &settled)) {
            _folders.remove(folder);
            return {};
        }
        const QStringList spellings = fresh->clashes.value(name.toCaseFolded());
        if (settled) {
            const auto cost = 1
                + std::accumulate(fresh->clashes.cbegin(), fresh->clashes.cend(), qsizetype(0),
                    [](qsizetype sum, const QStringList &names) { return sum + names.size(); });
            _folders.insert(folder, fresh.release(), cost);
        } else {
            _folders.remove(folder);
        }
        return spellings;
    }
    return known->clashes.isEmpty() ? QStringList() : known->clashes.value(name.toCaseFolded());
}

bool CaseClashIndex::read(const QString &folder, Folder *result, bool *settled)
{
    ++_folderReads;
    timespec started = {};
    ::clock_gettime(CLOCK_REALTIME, &started);
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) {
        return false;
    }
    struct stat before = {};
    DIR *dir = ::fstat(folderFd, &before) == 0 ? ::fdopendir(folderFd) : nullptr;
    if (!dir) {
        ::close(folderFd);
        return false;
    }

    // First the hashes of the folded names alone, as they arrive: a few bytes an entry, however large the folder.
    std::vector<size_t> hashes;
    while (const dirent *entry = ::readdir(dir)) {
        if (!isDotOrDotDot(entry->d_name)) {
            hashes.push_back(qHash(foldedName(entry->d_name)));
        }
    }
    std::sort(hashes.begin(), hashes.end());
    std::vector<size_t> repeated;
    for (size_t i = 1; i < hashes.size(); ++i) {
        if (hashes[i] == hashes[i - 1] && (repeated.empty() || repeated.back() != hashes[i])) {
            repeated.push_back(hashes[i]);
        }
    }
    hashes = {};

    // Then, only where a hash came twice, the names themselves.
    if (!repeated.empty()) {
        ::rewinddir(dir);
        QHash<QString, QStringList> candidates;
        while (const dirent *entry = ::readdir(dir)) {
            if (isDotOrDotDot(entry->d_name)) {
                continue;
            }
            QString folded = foldedName(entry->d_name);
            if (std::binary_search(repeated.cbegin(), repeated.cend(), qHash(folded))) {
                candidates[folded].append(QFile::decodeName(entry->d_name));
            }
        }
        for (auto it = candidates.cbegin(); it != candidates.cend(); ++it) {
            if (it.value().size() > 1) {
                result->clashes.insert(it.key(), it.value());
            }
        }
    }

    struct stat after = {};
    const bool readWhole = ::fstat(folderFd, &after) == 0;
    const qint64 step = stampStepNs(folderFd);
    ::closedir(dir);
    result->stamp = stampOf(before);
    // A change of the entries after the reading began moves the modification time only when that was at least a
    // step older than the start. (One that set the time back moves the change time.)
    *settled
        = readWhole && stampOf(after) == result->stamp && nanoseconds(before.st_mtim) < nanoseconds(started) - step;
    return true;
}

} // namespace Quarn
