/*
 * Resolves a local path to its sync folder and journal record and turns these into the texts and
 * flags that the details window binds to. Setting the path or the alias, or the end of QML's
 * making, leads to loadFile(), which takes the folder, the record, the lock, the account and the
 * tags in that order, as the later steps read what the earlier ones stored. After that, three
 * sources keep the details current: the file watcher for size and age, the account's lock signal
 * for the lock, and two timers for texts that change merely because time passes.
 */
#include "filedetails.h"

#include "capabilities.h"
#include "foldercommands.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QDateTime>
#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcFileDetails, "brelmont.gui.filedetails", QtInfoMsg)

namespace {
// The lock text counts whole minutes, so a look every 6 seconds shows a new count at most about 6
// seconds late.
constexpr int lockTextRefreshMs = 6000;
constexpr int lastChangedRefreshMs = 1000;

// One clock for the whole process, shared by all FileDetails. As a static inside a function it is
// built at first use, so it does not depend on the order in which other statics are set up. While
// it is empty, nowSecs() reads the system time.
std::function<qint64()> &clock()
{
    static std::function<qint64()> instance;
    return instance;
}

qint64 nowSecs()
{
    return clock() ? clock()() : QDateTime::currentSecsSinceEpoch();
}

// English is the source language and has no catalogue: the plural marker of an untranslated text is resolved by
// the English rule, so that it reads "1 minute ago" and "8 minutes ago"; a time in the future counts below zero.
QString counted(const QString &text, qint64 n)
{
    return Utility::countedText(text, n);
}
} // namespace

void FileDetails::setClock(std::function<qint64()> secondsSinceEpoch)
{
    clock() = std::move(secondsSinceEpoch);
}

FileDetails::FileDetails(QObject *parent)
    : QObject(parent)
{
    _fileLockExpireTimer.setInterval(lockTextRefreshMs);
    _fileLockExpireTimer.setSingleShot(false);
    connect(&_fileLockExpireTimer, &QTimer::timeout, this, &FileDetails::updateLockExpireString);
    // The age counts in seconds under a minute: looked at each second, told only when its text changes.
    _lastChangedTimer.setInterval(lastChangedRefreshMs);
    _lastChangedTimer.setSingleShot(false);
    connect(&_lastChangedTimer, &QTimer::timeout, this, &FileDetails::updateLastChangedString);
    // The text is stored before the signal goes out, so the timer's next comparison starts from
    // what was last told. The age timer is first started here, so it does not tick for details
    // that have not loaded a file.
    connect(this, &FileDetails::fileChanged, this, [this] {
        _lastChangedShown = lastChangedString();
        Q_EMIT lastChangedStringChanged();
        _lastChangedTimer.start();
    });
}

// Most ticks end without a signal: for a file changed 180 seconds ago the text stays at 3 minutes
// until 240 seconds have passed, and bindings are not evaluated again meanwhile.
void FileDetails::updateLastChangedString()
{
    const auto text = lastChangedString();
    if (text != _lastChangedShown) {
        _lastChangedShown = text;
        Q_EMIT lastChangedStringChanged();
    }
}

FileDetails::~FileDetails() = default;

// An empty path is ignored and the details keep their present file. Otherwise the old path is
// unhooked first, while _localPath and _fileInfo still describe it, and only then are both
// replaced.
void FileDetails::setLocalPath(const QString &localPath)
{
    if (localPath.isEmpty()) {
        return;
    }
    if (!_localPath.isEmpty()) {
        _fileWatcher.removePath(_localPath);
    }
    if (_fileInfo.exists()) {
        disconnect(&_fileWatcher, &QFileSystemWatcher::fileChanged, this, &FileDetails::refreshFileDetails);
    }

    _localPath = localPath;
    _fileInfo = QFileInfo(_localPath);
    _fileWatcher.addPath(_localPath);
    // The disconnect above is skipped when the old file had already vanished, so the old
    // connection may still stand. The unique connection then keeps refreshFileDetails() from
    // running twice for one change.
    connect(&_fileWatcher, &QFileSystemWatcher::fileChanged, this, &FileDetails::refreshFileDetails,
        Qt::UniqueConnection);
    Q_EMIT localPathChanged();
    // isFolder() reads _fileInfo, so this signal has to come after the new QFileInfo is in place.
    Q_EMIT isFolderChanged();
    if (readyToLoad()) {
        loadFile();
    }
}

// An alias that arrives after the path loads the file again, now from the named folder instead of
// one found by the path.
void FileDetails::setFolderAlias(const QString &folderAlias)
{
    if (_folderAlias == folderAlias) {
        return;
    }
    _folderAlias = folderAlias;
    Q_EMIT folderAliasChanged();
    if (readyToLoad()) {
        loadFile();
    }
}

// Serves details that were given a path but no alias. When both were bound, a setter has already
// loaded the file and _loadedOnce prevents a second load with a second tag request.
void FileDetails::componentComplete()
{
    _inQmlMaking = false;
    if (!_loadedOnce && !_localPath.isEmpty()) {
        loadFile();
    }
}

bool FileDetails::readyToLoad() const
{
    // The bindings of QML's making come in no fixed order: the path alone does not yet tell whether an alias follows.
    return !_localPath.isEmpty() && (!_inQmlMaking || !_folderAlias.isEmpty());
}

void FileDetails::loadFile()
{
    // Set before the lookups, so an attempt that finds no folder counts as well and is not
    // repeated by componentComplete().
    _loadedOnce = true;
    _folder = _folderAlias.isEmpty() ? syncFolders()->folderForPath(_localPath) : syncFolders()->record(_folderAlias);
    if (!_folder) {
        qCWarning(lcFileDetails) << "No folder found for path:" << _localPath << "will not load file details.";
        return;
    }

    // The extra 1 skips the slash after the folder's path. With cleanPath "/home/u/Sync" (12
    // characters), "/home/u/Sync/docs/a.txt" is cut at 13 and gives "docs/a.txt". This relies on
    // cleanPath having no slash at its end.
    const auto relativePath = _localPath.mid(_folder->cleanPath.length() + 1);
    if (!_folder->journal || !_folder->journal->getFileRecord(relativePath, &_fileRecord)) {
        qCWarning(lcFileDetails) << "Invalid file record for path:" << _localPath << "will not load file details.";
    }

    _filelockState = _fileRecord._lockstate;
    // canUnlock has no signal of its own and is announced by lockExpireStringChanged. It must
    // therefore be set before updateLockExpireString() emits that signal.
    _canUnlock = syncFolders()->canUnlockFile(_localPath);
    updateLockExpireString();

    if (!_folder->account) {
        qCWarning(lcFileDetails) << "No account found for path:" << _localPath
                                 << "will not correctly load file details.";
        return;
    }
    // A lock taken or lifted, from here or elsewhere in the program, is in the journal when the account tells.
    disconnect(_lockChangeConnection);
    // The handle of the earlier connection is dropped first, so loading again neither adds a
    // second handler nor keeps listening to the former folder's account. The queued call runs
    // reloadLockState() from the event loop, after the code that emitted the signal has moved on.
    _lockChangeConnection = connect(
        _folder->account.data(), &Account::lockFileSuccess, this, &FileDetails::reloadLockState, Qt::QueuedConnection);

    _sharingAvailable = _folder->account->capabilities().shareAPI();
    updateFileTagModel();
    // Comes last because sharingAvailable is also announced by this signal, and bindings read it
    // as soon as the signal arrives.
    Q_EMIT fileChanged();
}

void FileDetails::reloadLockState()
{
    if (!_folder || !_folder->journal) {
        return;
    }
    // Read into a record of its own, so a failed lookup or an invalid record leaves the known
    // _fileRecord, and the lock taken from it, as they were.
    SyncJournalFileRecord record;
    if (_folder->journal->getFileRecord(_localPath.mid(_folder->cleanPath.length() + 1), &record) && record.isValid()) {
        _fileRecord = record;
    }
    _filelockState = _fileRecord._lockstate;
    _canUnlock = syncFolders()->canUnlockFile(_localPath);
    updateLockExpireString();
}

// Only asks for the unlocking and changes no state here. The shown lock follows through the
// account's lockFileSuccess signal and reloadLockState().
void FileDetails::unlock()
{
    if (!FolderCommands::instance()->unlockFile(_localPath)) {
        qCWarning(lcFileDetails) << "The lock of" << _localPath << "cannot be lifted from here";
    }
}

// QFileInfo caches what it read from the disk, so without refresh() the size and age would stay at
// their old values. The journal record, lock and tags are not read again here.
void FileDetails::refreshFileDetails()
{
    _fileInfo.refresh();
    Q_EMIT fileChanged();
}

QString FileDetails::name() const
{
    return _fileInfo.fileName();
}

QString FileDetails::sizeString() const
{
    if (!exists()) {
        return tr("This file is no longer here: it was moved, renamed or removed.");
    }
    // IEC units count in steps of 1024, so 1536 bytes read as 1.50 KiB, with the decimal sign of
    // the locale.
    return _locale.formattedDataSize(_fileInfo.size(), 2, QLocale::DataSizeIecFormat);
}

// Picks the largest unit that fits and rounds down: 7300 seconds are under a day, and 7300 / 3600
// gives 2 hours. The limits must be tested from small to large, since each test relies on the ones
// before it having failed.
QString FileDetails::lastChangedString() const
{
    if (!exists()) {
        return {};
    }
    static constexpr qint64 minute = 60;
    static constexpr qint64 hour = 60 * minute;
    static constexpr qint64 day = 24 * hour;
    static constexpr qint64 month = 30 * day;
    // Twelve months of 30 days, so that months run up to 11 and are followed directly by 1 year.
    // With 365 days, an age of 362 days would read as 12 months.
    static constexpr qint64 year = 360 * day;

    const auto seconds = nowSecs() - _fileInfo.lastModified().toSecsSinceEpoch();
    if (seconds < minute) {
        return counted(tr("%n second(s) ago", "seconds elapsed since file last modified", int(seconds)), seconds);
    }
    if (seconds < hour) {
        const auto n = seconds / minute;
        return counted(tr("%n minute(s) ago", "minutes elapsed since file last modified", int(n)), n);
    }
    if (seconds < day) {
        const auto n = seconds / hour;
        return counted(tr("%n hour(s) ago", "hours elapsed since file last modified", int(n)), n);
    }
    if (seconds < month) {
        const auto n = seconds / day;
        return counted(tr("%n day(s) ago", "days elapsed since file last modified", int(n)), n);
    }
    if (seconds < year) {
        const auto n = seconds / month;
        return counted(tr("%n month(s) ago", "months elapsed since file last modified", int(n)), n);
    }
    const auto n = seconds / year;
    return counted(tr("%n year(s) ago", "years elapsed since file last modified", int(n)), n);
}

QString FileDetails::iconUrl() const
{
    return QStringLiteral("image://tray-image-provider/:/fileicon") + _localPath;
}

bool FileDetails::isFolder() const
{
    return _fileInfo.isDir();
}

// Builds the lock text from _filelockState and also decides whether its timer runs: it ticks while
// the file is locked and stops with the lock. The timer calls this same method, so the minutes
// count down without reading the journal.
void FileDetails::updateLockExpireString()
{
    if (_filelockState._locked) {
        if (!_fileLockExpireTimer.isActive()) {
            _fileLockExpireTimer.start();
        }
        const auto expiry = _filelockState._lockTime + _filelockState._lockTimeout;
        // A lock taken at 1000 with a timeout of 1800 ends at 2800; at 2500 there are 300 seconds
        // left, shown as 5 minutes. The last 59 seconds show 0, and a lock past its end stays at 0
        // instead of going negative.
        const auto remainingSecs = expiry - nowSecs();
        const auto remainingMins = remainingSecs > 0 ? remainingSecs / 60 : 0;
        // The count first: the owner's name is the server's and takes no part in the plural forms.
        _lockExpireString = counted(tr("Locked by %1 - Expires in %n minute(s)", "remaining time before lock expires",
                                        static_cast<int>(remainingMins)),
            remainingMins)
                                .arg(_filelockState._lockOwnerDisplayName);
    } else {
        _fileLockExpireTimer.stop();
        _lockExpireString.clear();
    }
    // Sent even when the text is the same, because canUnlock may have changed and relies on this
    // signal.
    Q_EMIT lockExpireStringChanged();
}

// Needs _folder and its account, which loadFile() has checked before the call.
void FileDetails::updateFileTagModel()
{
    auto serverPath = _folder->remotePathTrailingSlash() + QString::fromUtf8(_fileRecord._path);
    const bool placeholder = _fileRecord._type == ROdidEnums::ItemTypeVirtualFile
        || _fileRecord._type == ROdidEnums::ItemTypeVirtualFileDownload;
    // In this mode a placeholder's name carries a local suffix that the server's name lacks. With
    // a suffix of ".ext", "docs/a.txt.ext" is asked for as "docs/a.txt".
    if (placeholder && _folder->vfsMode == Vfs::WithSuffix) {
        const auto &suffix = _folder->vfsFileSuffix;
        if (!suffix.isEmpty() && serverPath.endsWith(suffix)) {
            serverPath.chop(suffix.length());
        }
    }
    // The new model starts its own fetch when constructed. The previous model is deleted here, so
    // a pointer from fileTagModel() holds only until the next load.
    _fileTagModel = std::make_unique<FileTagModel>(serverPath, _folder->account);
    Q_EMIT fileTagModelChanged();
}

} // namespace Quarn
