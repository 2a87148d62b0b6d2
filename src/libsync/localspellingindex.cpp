#include "localspellingindex.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Quarn {

namespace {

// Names remembered at once, over all folders, each folder counted as one plus its names (16 bytes a name); the
// oldest question goes first. A folder larger than this is read at each question that needs it.
constexpr qsizetype namesHeld = qsizetype(1) << 20;

bool isDotOrDotDot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

size_t foldedHash(const QString &name)
{
    return qHash(name.toCaseFolded());
}

// Whether a lookup of the path finds an entry: anything but a missing one counts as found.
bool answersOnDisk(const QString &path)
{
    struct stat st = {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

// Calls entry with the decoded name of each entry of the folder; false when it cannot be read.
template<typename Entry> bool forEachEntry(const QString &folder, Entry entry)
{
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        return false;
    }
    DIR *dir = ::fdopendir(folderFd);
    if (!dir) {
        ::close(folderFd);
        return false;
    }
    while (const dirent *found = ::readdir(dir)) {
        if (!isDotOrDotDot(found->d_name)) {
            entry(QFile::decodeName(found->d_name));
        }
    }
    ::closedir(dir);
    return true;
}

} // namespace

LocalSpellingIndex::LocalSpellingIndex()
    : _folders(namesHeld)
{
}

QStringList LocalSpellingIndex::otherSpellingsOf(const QString &folder, const QString &name)
{
    const bool answers = answersOnDisk(folder + QLatin1Char('/') + name);
    const Folder *known = _folders.object(folder);
    Look seen;
    if (known) {
        seen = look(*known, name);
    }
    if (!known || seen.anySpelling != answers) {
        auto fresh = read(folder);
        if (!fresh) {
            _folders.remove(folder);
            return {};
        }
        seen = look(*fresh, name);
        const qsizetype cost = 1 + qsizetype(fresh->names.size());
        _folders.insert(folder, fresh.release(), cost);
    }
    if (!seen.anySpelling || seen.thisSpelling) {
        return {};
    }
    // The hashes point at a clash: the names themselves tell.
    const QStringList spellings = spellingsOnDisk(folder, name);
    return spellings.contains(name) ? QStringList() : spellings;
}

LocalSpellingIndex::Look LocalSpellingIndex::look(const Folder &folder, const QString &name)
{
    const size_t folded = foldedHash(name);
    const size_t exact = qHash(name);
    Look result;
    auto it = std::lower_bound(folder.names.cbegin(), folder.names.cend(), std::pair<size_t, size_t>(folded, 0));
    for (; it != folder.names.cend() && it->first == folded; ++it) {
        result.anySpelling = true;
        result.thisSpelling = result.thisSpelling || it->second == exact;
    }
    return result;
}

std::unique_ptr<LocalSpellingIndex::Folder> LocalSpellingIndex::read(const QString &folder)
{
    ++_folderReads;
    auto result = std::make_unique<Folder>();
    if (!forEachEntry(
            folder, [&result](const QString &entry) { result->names.emplace_back(foldedHash(entry), qHash(entry)); })) {
        return nullptr;
    }
    std::sort(result->names.begin(), result->names.end());
    result->names.shrink_to_fit();
    return result;
}

QStringList LocalSpellingIndex::spellingsOnDisk(const QString &folder, const QString &name)
{
    ++_folderReads;
    QStringList spellings;
    forEachEntry(folder, [&](const QString &entry) {
        if (entry.compare(name, Qt::CaseInsensitive) == 0) {
            spellings.append(entry);
        }
    });
    return spellings;
}

} // namespace Quarn
