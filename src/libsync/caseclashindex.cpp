#include "caseclashindex.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <numeric>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace Quarn {

namespace {

// Folders remembered at once, each counted as one plus the spellings of its clashes; the oldest question goes
// first. A folder with more clashes than this is read at each question, which costs only that folder.
constexpr int foldersHeld = 16384;

QString foldedName(const char *name)
{
    return QFile::decodeName(name).toCaseFolded();
}

bool isDotOrDotDot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

} // namespace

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
    if (!known || known->stamp != FolderStamp::of(st)) {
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
    const qint64 startedNs = FolderStamp::nowNs();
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
    const qint64 step = FolderStamp::stepNs(folderFd);
    ::closedir(dir);
    result->stamp = FolderStamp::of(before);
    // (A change that set the modification time back moves the change time.)
    *settled = readWhole && result->stamp.settles(FolderStamp::of(after), startedNs, step);
    return true;
}

} // namespace Quarn
