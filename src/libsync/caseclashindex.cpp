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

namespace Quarn {

namespace {

// Names remembered at once, over all folders, each folder counted as one plus its names and the spellings of its
// clashes; the oldest question goes first. A folder larger than this is read at each question that needs it, which
// costs only that folder.
constexpr qsizetype namesHeld = qsizetype(1) << 20;

bool isDotOrDotDot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

size_t foldedHash(const QString &name)
{
    return qHash(name.toCaseFolded());
}

// Whether a lookup of the path finds an entry: anything but a missing one counts as found; st holds what was found.
bool answersOnDisk(const QString &path, struct stat *st)
{
    *st = {};
    return ::lstat(QFile::encodeName(path).constData(), st) == 0 || (errno != ENOENT && errno != ENOTDIR);
}

} // namespace

CaseClashIndex::CaseClashIndex()
    : _folders(namesHeld)
{
}

const CaseClashIndex::Folder *CaseClashIndex::current(const QString &folder, const Shortcut &shortcut)
{
    _tooLarge.reset();
    struct stat st = {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        _folders.remove(folder);
        return nullptr;
    }
    if (const Folder *known = _folders.object(folder)) {
        if (known->settled && !shortcut.readAgain && known->stamp == FolderStamp::of(st)) {
            return known;
        }
        if (shortcut.absent && shortcut.absent(*known)) {
            return known;
        }
    }
    auto fresh = std::make_unique<Folder>();
    if (!read(folder, fresh.get())) {
        _folders.remove(folder);
        return nullptr;
    }
    if (costOf(*fresh) > _folders.maxCost()) {
        // it serves this question alone
        _folders.remove(folder);
        _tooLarge = std::move(fresh);
        return _tooLarge.get();
    }
    const Folder *kept = fresh.get();
    keep(folder, std::move(fresh));
    return kept;
}

qsizetype CaseClashIndex::costOf(const Folder &folder)
{
    return 1 + qsizetype(folder.names.size() + folder.added.size() + folder.removed.size())
        + std::accumulate(folder.clashes.cbegin(), folder.clashes.cend(), qsizetype(0),
            [](qsizetype sum, const QStringList &names) { return sum + names.size(); });
}

void CaseClashIndex::keep(const QString &folder, std::unique_ptr<Folder> reading)
{
    const qsizetype cost = costOf(*reading);
    _folders.insert(folder, reading.release(), cost);
}

QStringList CaseClashIndex::spellingsOf(const QString &folder, const QString &name)
{
    const Folder *known = current(folder, {});
    return !known || known->clashes.isEmpty() ? QStringList() : known->clashes.value(name.toCaseFolded());
}

CaseClashIndex::Look CaseClashIndex::look(const Folder &folder, const QString &name)
{
    const size_t folded = foldedHash(name);
    const size_t exact = qHash(name);
    const std::pair<size_t, size_t> first(folded, 0);
    qsizetype spellings = 0;
    qsizetype exactly = 0;
    auto it = std::lower_bound(folder.names.cbegin(), folder.names.cend(), first);
    for (; it != folder.names.cend() && it->first == folded; ++it) {
        ++spellings;
        exactly += it->second == exact ? 1 : 0;
    }
    for (auto own = folder.added.lower_bound(first); own != folder.added.cend() && own->first == folded; ++own) {
        ++spellings;
        exactly += own->second == exact ? 1 : 0;
    }
    for (auto own = folder.removed.lower_bound(first); own != folder.removed.cend() && own->first == folded; ++own) {
        --spellings;
        exactly -= own->second == exact ? 1 : 0;
    }
    return { spellings > 0, exactly > 0 };
}

bool CaseClashIndex::learn(Folder *folder, const QString &name)
{
    // another spelling beside it would make a clash whose names the hashes cannot tell
    if (look(*folder, name).anySpelling) {
        return false;
    }
    const std::pair<size_t, size_t> entry(foldedHash(name), qHash(name));
    if (const auto taken = folder->removed.find(entry); taken != folder->removed.end()) {
        folder->removed.erase(taken);
    } else {
        folder->added.insert(entry);
    }
    return true;
}

bool CaseClashIndex::forget(Folder *folder, const QString &name)
{
    if (!look(*folder, name).thisSpelling) {
        return false;
    }
    if (const auto clash = folder->clashes.find(name.toCaseFolded()); clash != folder->clashes.end()) {
        if (!clash->removeOne(name)) {
            return false;
        }
        if (clash->size() < 2) {
            folder->clashes.erase(clash);
        }
    }
    const std::pair<size_t, size_t> entry(foldedHash(name), qHash(name));
    if (const auto own = folder->added.find(entry); own != folder->added.end()) {
        folder->added.erase(own);
    } else {
        folder->removed.insert(entry);
    }
    return true;
}

FolderStamp CaseClashIndex::stampNow(const QString &folder)
{
    struct stat st = {};
    if (::lstat(QFile::encodeName(folder).constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return {};
    }
    return FolderStamp::of(st);
}

void CaseClashIndex::noteOwnChange(
    const QString &folder, const FolderStamp &before, const QString &added, const QString &removed)
{
    _tooLarge.reset();
    std::unique_ptr<Folder> known(_folders.take(folder));
    if (!known) {
        return;
    }
    const FolderStamp after = stampNow(folder);
    // Only a reading that was current right before the change may take it in: then the change is all that
    // moved the stamp.
    const bool current = (known->settled || known->quiet) && before != FolderStamp() && known->stamp == before
        && after.device == before.device && after.inode == before.inode;
    if (current && (removed.isEmpty() || forget(known.get(), removed))
        && (added.isEmpty() || learn(known.get(), added))) {
        known->stamp = after;
        known->settled = true;
    } else {
        // The reading misses the change: no stamp vouches for it any more. (It still answers for names that reach
        // nothing on the disk, as any reading does.)
        known->settled = false;
        known->quiet = false;
    }
    keep(folder, std::move(known));
}

QStringList CaseClashIndex::otherSpellingsOf(const QString &folder, const QString &name)
{
    struct stat st = {};
    const bool answers = answersOnDisk(folder + QLatin1Char('/') + name, &st);
    Shortcut shortcut;
    if (const auto claims = _claims.constFind(folder); claims != _claims.cend()) {
        const auto claimed = claims->constFind(name.toCaseFolded());
        shortcut.readAgain = claimed != claims->cend() && claimed->spelling == name
            && (claimed->device != quint64(answers ? st.st_dev : 0)
                || claimed->inode != quint64(answers ? st.st_ino : 0));
    }
    if (!answers) {
        // On a drive that ignores letter case a name that reaches nothing has no spelling in the folder: where the
        // last reading held none either, there is nothing to read.
        shortcut.absent = [&name](const Folder &known) { return !look(known, name).anySpelling; };
    }
    const Folder *known = current(folder, shortcut);
    if (!known) {
        return {};
    }
    QStringList spellings = known->clashes.value(name.toCaseFolded());
    if (spellings.isEmpty()) {
        const Look seen = look(*known, name);
        if (!seen.anySpelling || seen.thisSpelling) {
            return {};
        }
        // The hashes point at another spelling: the names themselves tell.
        spellings = spellingsOnDisk(folder, name);
    }
    return spellings.contains(name) ? QStringList() : spellings;
}

QString CaseClashIndex::claimedOtherwise(const QString &folder, const QString &name) const
{
    const auto claims = _claims.constFind(folder);
    if (claims == _claims.cend()) {
        return {};
    }
    const QString claimed = claims->value(name.toCaseFolded()).spelling;
    return claimed == name ? QString() : claimed;
}

bool CaseClashIndex::claim(const QString &folder, const QString &name)
{
    Claim &claimed = _claims[folder][name.toCaseFolded()];
    if (!claimed.spelling.isEmpty()) {
        return claimed.spelling == name;
    }
    claimed.spelling = name;
    struct stat st = {};
    if (::lstat(QFile::encodeName(folder + QLatin1Char('/') + name).constData(), &st) == 0) {
        claimed.device = quint64(st.st_dev);
        claimed.inode = quint64(st.st_ino);
    }
    return true;
}

void CaseClashIndex::release(const QString &folder, const QString &name)
{
    const auto claims = _claims.find(folder);
    if (claims == _claims.end()) {
        return;
    }
    const auto claimed = claims->find(name.toCaseFolded());
    if (claimed != claims->end() && claimed->spelling == name) {
        claims->erase(claimed);
    }
    if (claims->isEmpty()) {
        _claims.erase(claims);
    }
}

bool CaseClashIndex::read(const QString &folder, Folder *result)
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

    // First the hashes of the names alone, as they arrive: a few bytes an entry, however large the folder.
    while (const dirent *entry = ::readdir(dir)) {
        if (!isDotOrDotDot(entry->d_name)) {
            const QString name = QFile::decodeName(entry->d_name);
            result->names.emplace_back(foldedHash(name), qHash(name));
        }
    }
    std::sort(result->names.begin(), result->names.end());
    result->names.shrink_to_fit();
    std::vector<size_t> repeated;
    for (size_t i = 1; i < result->names.size(); ++i) {
        const size_t hash = result->names[i].first;
        if (hash == result->names[i - 1].first && (repeated.empty() || repeated.back() != hash)) {
            repeated.push_back(hash);
        }
    }

    // Then, only where a folded hash came twice, the names themselves.
    if (!repeated.empty()) {
        ::rewinddir(dir);
        QHash<QString, QStringList> candidates;
        while (const dirent *entry = ::readdir(dir)) {
            if (isDotOrDotDot(entry->d_name)) {
                continue;
            }
            const QString name = QFile::decodeName(entry->d_name);
            QString folded = name.toCaseFolded();
            if (std::binary_search(repeated.cbegin(), repeated.cend(), qHash(folded))) {
                candidates[folded].append(name);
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
    result->settled = readWhole && result->stamp.settles(FolderStamp::of(after), startedNs, step);
    result->quiet = readWhole && FolderStamp::of(after) == result->stamp && result->stamp.modifiedNs <= startedNs;
    return true;
}

QStringList CaseClashIndex::spellingsOnDisk(const QString &folder, const QString &name)
{
    ++_folderReads;
    QStringList spellings;
    const int folderFd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folderFd < 0) {
        return spellings;
    }
    DIR *dir = ::fdopendir(folderFd);
    if (!dir) {
        ::close(folderFd);
        return spellings;
    }
    const QString folded = name.toCaseFolded();
    while (const dirent *entry = ::readdir(dir)) {
        if (isDotOrDotDot(entry->d_name)) {
            continue;
        }
        const QString spelling = QFile::decodeName(entry->d_name);
        if (spelling.toCaseFolded() == folded) {
            spellings.append(spelling);
        }
    }
    ::closedir(dir);
    return spellings;
}

} // namespace Quarn
