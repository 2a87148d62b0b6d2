/*
 * Gives a sync test a temporary local folder, a journal and an account on the test server, then
 * runs discovery, propagation or the whole engine on them. setUp() empties the server and calls
 * joinServer(), which makes the local side; nearly everything else needs that done first. The runs
 * start asynchronous work, wait for it in a local event loop with a time limit, and gather its
 * signals in a result struct. The tree functions read both sides into maps with the same key
 * format, so that checkInSync() can compare them with each other and with the journal.
 */
#include "syncfixture.h"

#include "conflictnames.h"
#include "discovery.h"
#include "discoverymoves.h"
#include "filesystem.h"
#include "httpcredentials.h"
#include "lscoljob.h"
#include "rodid_vio_local.h"
#include "quietaccount.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QMetaEnum>
#include <QRegularExpression>
#include <QSet>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>

using namespace Quarn;

namespace {

// Any 2xx counts, so 201 for a new file and 204 for an overwritten one both pass, while 404 or a
// status of 0 does not.
bool succeeded(int status)
{
    return status >= 200 && status < 300;
}

// The children of one server folder as the listing job reports them, keyed by name; the folder itself under "".
QMap<QString, RemoteInfo> listRemoteFolder(const AccountPtr &account, const QString &davPath, QString *error)
{
    QMap<QString, RemoteInfo> result;
    auto *job = new LsColJob(account, davPath);
    job->setProperties(LsColJob::defaultProperties(LsColJob::ChildFolder, account));
    QEventLoop loop;
    // This relies on the job reporting the listed folder before its children. The first entry gets
    // a null name and so the key "", and later ones get their last path segment: /x/docs/a.txt
    // becomes a.txt.
    bool first = true;
    // The loop is the context object of these connections, so they end when the function returns
    // and a late signal cannot reach the local variables captured by reference.
    QObject::connect(job, &LsColJob::directoryListingIterated, &loop,
        [&](const QString &path, const QMap<QString, QString> &properties) {
            RemoteInfo info;
            info.name = first ? QString() : path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
            first = false;
            LsColJob::propertyMapToRemoteInfo(properties,
                account->serverHasMountRootProperty() ? RemotePermissions::ByMountRootProperty
                                                      : RemotePermissions::WithoutMountRootProperty,
                info);
            result.insert(info.name.isNull() ? QString() : info.name, info);
        });
    QObject::connect(job, &LsColJob::finishedWithoutError, &loop, &QEventLoop::quit);
    QObject::connect(job, &LsColJob::finishedWithError, &loop, [&](QNetworkReply *reply) {
        *error = QStringLiteral("listing %1 failed: %2").arg(davPath, reply ? reply->errorString() : QString());
        loop.quit();
    });
    // After a failure or timeout the map may hold only part of the folder, so callers have to look
    // at the error before they use it.
    QTimer::singleShot(30000, &loop, [&] {
        *error = QStringLiteral("listing %1 timed out").arg(davPath);
        loop.quit();
    });
    job->start();
    loop.exec();
    return result;
}

// A value without a name in the enum is shown as its number, so the text still tells such values
// apart.
QString enumKey(const QMetaEnum &metaEnum, int value)
{
    const char *key = metaEnum.valueToKey(value);
    return key ? QString::fromLatin1(key) : QString::number(value);
}

} // namespace

SyncFixture::SyncFixture(BrelmontTestServer &server, const QString &remoteFolder)
    : _server(server)
    , _remoteFolder(remoteFolder)
{
}

SyncFixture::~SyncFixture()
{
    // Local listings still running use the backend and the folder.
    QThreadPool::globalInstance()->waitForDone();
}

// Returns an empty string on success, otherwise the text of the first step that failed. Listings
// left from an earlier run are waited for before the server and the local folder change under
// them.
QString SyncFixture::setUp()
{
    QThreadPool::globalInstance()->waitForDone();
    if (!_server.reset()) {
        return QStringLiteral("cannot reset the server");
    }
    if (const auto error = joinServer(); !error.isEmpty()) {
        return error;
    }
    // An empty path makes remoteUrl() name the remote folder itself. It has to be created anew
    // each time because the reset has just removed it.
    if (!_remoteFolder.isEmpty() && !succeeded(_server.request("MKCOL", remoteUrl(QString())).status)) {
        return QStringLiteral("cannot make the remote folder");
    }
    return {};
}

// NoStatus is also the answer for an item that did not complete; errorOf() tells the cases apart
// with its "<not completed>" text.
Quarn::SyncFileItem::Status SyncFixture::Propagation::statusOf(const QString &path) const
{
    return completed.contains(path) ? completed[path]->_status : Quarn::SyncFileItem::NoStatus;
}

QString SyncFixture::Propagation::errorOf(const QString &path) const
{
    return completed.contains(path) ? completed[path]->_errorString : QStringLiteral("<not completed>");
}

SyncFixture::Propagation SyncFixture::runPropagation(
    Quarn::SyncFileItemVector items, const Quarn::CorvelPropagator::JobFactory &factory)
{
    using namespace Quarn;
    Propagation result;
    QSet<QString> bulkUploadBlackList;
    DiscoveryMoves moves;
    // The blacklist and the moves are declared before the propagator, so they are destroyed after
    // it.
    CorvelPropagator propagator(_account, localRoot(), remoteRoot(), &journal(), bulkUploadBlackList, moves);
    propagator.setSyncOptions(_options);
    propagator.setJobFactory(factory);
    // The spy has to exist before start(), which may emit finished before it returns.
    QSignalSpy finished(&propagator, &CorvelPropagator::finished);
    // Results are keyed by the path the item has on completion, so a second completion of the same
    // path replaces the first.
    QObject::connect(&propagator, &CorvelPropagator::itemCompleted, &propagator,
        [&result](const SyncFileItemPtr &item, ErrorCategory) { result.completed.insert(item->_path, item); });
    QObject::connect(&propagator, &CorvelPropagator::seenLockedFile, &propagator,
        [&result](const QString &path) { result.lockedFiles << path; });
    // The propagator gets the items in the order of their own operator<, whatever order the caller
    // passed. The sort is not stable, so items that compare equal may change places.
    std::sort(items.begin(), items.end());
    propagator.start(std::move(items));
    // wait() looks only for a new signal. If finished came during start(), waiting for another
    // would take the full 60 seconds.
    if (finished.isEmpty()) {
        finished.wait(60000);
    }
    result.finished = !finished.isEmpty();
    // After a timeout the spy is empty and its first() must not be called, so status keeps its
    // initial value and finished tells whether it means anything.
    if (result.finished) {
        result.status = finished.first().first().value<SyncFileItem::Status>();
    }
    result.anotherSyncNeeded = propagator._anotherSyncNeeded;
    return result;
}

// Unlike setUp(), this leaves the server as it is, so a test can attach a new, empty local side to
// what is already stored there.
QString SyncFixture::joinServer()
{
    // Replacing _local deletes the former folder and replacing _excludes frees the former rules,
    // so listings that may still use them must end first.
    QThreadPool::globalInstance()->waitForDone();
    _local = _localParent.isEmpty() ? std::make_unique<QTemporaryDir>()
                                    : std::make_unique<QTemporaryDir>(_localParent + QStringLiteral("/sync-XXXXXX"));
    if (!_local->isValid()) {
        return QStringLiteral("cannot make the local folder");
    }
    // The name has to begin with .sync_, since localTree() leaves out the journal and its side
    // files by that prefix.
    _journal = std::make_unique<SyncJournalDb>(localRoot() + QStringLiteral(".sync_fixture.db"));
    _journalInUse = nullptr;
    _excludes = std::make_unique<ExcludedFiles>(localRoot());
    // Options changed before this call are lost, so a test has to set its own after setUp() or
    // joinServer().
    _options = SyncOptions();

    _account = Account::create();
    _account->setUrl(_server.url());
    _account->setCredentials(new QuietCredentials(QStringLiteral("alice"), QStringLiteral("secret")));
    _account->setDavUser(QStringLiteral("alice"));
    return {};
}

// The trailing slash is part of the contract: localTree() cuts off exactly this many characters to
// get relative paths. _local must exist, so joinServer() has to come first.
QString SyncFixture::localRoot() const
{
    return _local->path() + QLatin1Char('/');
}

// With the remote folder A, the path b.txt gives A/b.txt below the DAV root, and an empty path
// gives A. Without a remote folder no slash is added, because davUrl() is taken to end in one.
QUrl SyncFixture::remoteUrl(const QString &path) const
{
    QUrl url = _server.davUrl();
    QString fullPath = url.path(QUrl::FullyDecoded) + _remoteFolder;
    if (!path.isEmpty()) {
        fullPath += (_remoteFolder.isEmpty() ? QString() : QStringLiteral("/")) + path;
    }
    // Decoded mode takes the path literally, so a # or % in a file name is encoded instead of
    // starting a fragment or being read as an escape.
    url.setPath(fullPath, QUrl::DecodedMode);
    return url;
}

// Missing parent folders are made on the way, and a short write counts as failure.
bool SyncFixture::writeLocal(const QString &path, const QByteArray &content, qint64 mtime)
{
    const QString full = localPath(path);
    if (!QDir().mkpath(QFileInfo(full).absolutePath())) {
        return false;
    }
    QFile file(full);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        return false;
    }
    // Closing flushes the buffered data. If that happened after setModTime(), the write would move
    // the time forward again.
    file.close();
    return FileSystem::setModTime(full, mtime);
}

bool SyncFixture::mkLocalDir(const QString &path)
{
    return QDir().mkpath(localPath(path));
}

// A folder goes with all its contents. Removing a path that does not exist gives false.
bool SyncFixture::removeLocal(const QString &path)
{
    const QString full = localPath(path);
    if (QFileInfo(full).isDir()) {
        return QDir(full).removeRecursively();
    }
    return QFile::remove(full);
}

// No parent folders are made here, unlike in writeLocal(), so a test has to create them with
// mkRemoteDir() first.
bool SyncFixture::putRemote(const QString &path, const QByteArray &content, qint64 mtime)
{
    return succeeded(
        _server.request("PUT", remoteUrl(path), content, { { "X-KQ-MTime", QByteArray::number(mtime) } }).status);
}

bool SyncFixture::mkRemoteDir(const QString &path)
{
    return succeeded(_server.request("MKCOL", remoteUrl(path)).status);
}

bool SyncFixture::removeRemote(const QString &path)
{
    return succeeded(_server.request("DELETE", remoteUrl(path)).status);
}

QByteArray SyncFixture::remoteEtag(const QString &path)
{
    const auto reply = _server.request("PROPFIND", remoteUrl(path),
        "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><d:getetag/></d:prop></d:propfind>",
        { { "Depth", "0" } });
    // The server may write the quotes as plain characters or as &quot;, and the capture leaves
    // them out: getetag>&quot;abc&quot; gives abc. Without a match, as after a failed request, the
    // result is empty.
    static const QRegularExpression etag(QStringLiteral("getetag>(?:&quot;|\")([^&\"<]+)"));
    return etag.match(QString::fromUtf8(reply.body)).captured(1).toUtf8();
}

// The local write comes first. If it fails the server is not touched, but if the upload fails the
// local file stays.
bool SyncFixture::writeBoth(const QString &path, const QByteArray &content)
{
    return writeLocal(path, content) && putRemote(path, content);
}

// The local call makes missing parents and the remote one asks for a single folder, so nested
// folders are best made from the top down.
bool SyncFixture::mkBothDirs(const QString &path)
{
    return mkLocalDir(path) && mkRemoteDir(path);
}

// Fills the journal as if a sync had just run, with a row for each entry found under the same name
// on both sides. Contents are not compared, so the test must have made them equal. Returns an
// empty string on success.
QString SyncFixture::recordSyncedState()
{
    // Folders to walk, relative to the sync folder; "" is the sync folder itself.
    QStringList folders { QString() };
    while (!folders.isEmpty()) {
        const QString folder = folders.takeFirst();
        QString error;
        // The error string is new in each round, so text in it can only come from this listing.
        const auto remote = listRemoteFolder(_account, remoteRoot() + folder, &error);
        if (!error.isEmpty()) {
            return error;
        }
        const QString localFolder = localPath(folder);
        const auto localEntries
            = QDir(localFolder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        for (const auto &info : localEntries) {
            const QString name = info.fileName();
            const auto remoteEntry = remote.constFind(name);
            // Entries that exist only on the server are left out as well, since the loop goes over
            // the local ones.
            if (remoteEntry == remote.constEnd() || name.isEmpty()) {
                continue; // only on the disk, or the journal's own files
            }
            const QString path = folder.isEmpty() ? name : folder + QLatin1Char('/') + name;
            rodid_file_stat_s stat;
            if (rodid_vio_local_stat(info.absoluteFilePath(), &stat, true) != 0) {
                return QStringLiteral("cannot stat %1").arg(path);
            }
            SyncJournalFileRecord record;
            record._path = path.toUtf8();
            record._inode = stat.inode;
            record._type = remoteEntry->isDirectory ? ROdidEnums::ItemTypeDirectory : ROdidEnums::ItemTypeFile;
            // A file takes time and size from the disk, so that its row agrees with what a local
            // scan sees. A folder takes the server's time and size 0.
            record._modtime = remoteEntry->isDirectory ? remoteEntry->modtime : stat.modtime;
            record._fileSize = remoteEntry->isDirectory ? 0 : stat.size;
            // The fields from here to the checksum exist only on the server side and are taken
            // from the listing.
            record._etag = remoteEntry->etag;
            record._fileId = remoteEntry->fileId;
            record._remotePerm = remoteEntry->remotePerm;
            record._checksumHeader = remoteEntry->checksumHeader;
            if (const auto stored = journal().setFileRecord(record); !stored) {
                return QStringLiteral("cannot store the record of %1: %2").arg(path, stored.error());
            }
            // The walk goes down only where both sides have a folder. A local symbolic link to a
            // folder is not entered, which keeps the walk inside the sync folder and out of
            // cycles.
            if (remoteEntry->isDirectory && info.isDir() && !info.isSymLink()) {
                folders.append(path);
            }
        }
    }
    journal().commit(QStringLiteral("fixture"));
    return {};
}

// Runs one discovery and returns what it reported. The caller should check finished, fatalError
// and timedOut first, since the item list may be partial when the run stopped early.
SyncFixture::Run SyncFixture::runDiscovery(const DiscoverySetup &setup)
{
    Run run;
    auto *phase = new DiscoveryPhase;
    DiscoverySettings settings;
    settings.account = _account;
    settings.journal = &journal();
    settings.localRoot = localRoot();
    settings.remoteRoot = remoteRoot();
    settings.options = _options;
    settings.excludedFiles = _excludes.get();
    // The hook runs after the defaults are filled in, so a test can override any of them or
    // connect to the phase before it starts.
    if (setup) {
        setup(*phase, settings);
    }
    // The settings are moved away here, so later code has to read them through phase->settings().
    phase->setSettings(std::move(settings));

    QEventLoop loop;
    QObject::connect(
        phase, &DiscoveryPhase::itemDiscovered, &loop, [&run](const SyncFileItemPtr &item) { run.items.append(item); });
    QObject::connect(phase, &DiscoveryPhase::silentlyExcluded, &loop,
        [&run](const QString &path) { run.silentlyExcluded.append(path); });
    QObject::connect(phase, &DiscoveryPhase::newBigFolder, &loop,
        [&run](const QString &folder, bool) { run.newBigFolders.append(folder); });
    QObject::connect(
        phase, &DiscoveryPhase::seenLockedFile, &loop, [&run](const QString &path) { run.lockedFiles.append(path); });
    QObject::connect(phase, &DiscoveryPhase::finished, &loop, [&] {
        run.finished = true;
        // Counted as well as flagged, so that a test can notice finished being emitted more than
        // once.
        ++run.finishedSignals;
        loop.quit();
    });
    QObject::connect(phase, &DiscoveryPhase::fatalError, &loop, [&](const QString &message, ErrorCategory category) {
        // Only the first fatal error is kept, with the category that belongs to it.
        if (run.fatalError.isEmpty()) {
            run.fatalError = message;
            run.fatalCategory = category;
        }
        // As the engine does: nothing of this run counts any more.
        QObject::disconnect(phase, nullptr, &loop, nullptr);
        loop.quit();
    });
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, [&] {
        run.timedOut = true;
        loop.quit();
    });
    timeout.start(60000);

    auto *root = new ProcessDirectoryJob(phase, PinState::AlwaysLocal, 0, phase);
    QObject::connect(root, &ProcessDirectoryJob::etag, &loop, [&run](const QByteArray &etag) { run.rootEtag = etag; });
    QObject::connect(
        root, &ProcessDirectoryJob::rootFileIdReceived, &loop, [&run](qint64 fileId) { run.rootFileId = fileId; });
    QObject::connect(
        root, &ProcessDirectoryJob::updatedRootFolderQuota, &loop, [&run](int64_t used, int64_t available) {
            run.rootQuotaReports.append({ used, available });
        });
    phase->startJob(root);
    // The run may end inside startJob(). quit() has no effect on a loop that is not running yet,
    // so exec() would then wait for the 60 second timeout.
    if (!run.finished && run.fatalError.isEmpty()) {
        loop.exec();
    }

    // A run that stopped early still has listings on their way; let them land before the phase goes.
    QDeadlineTimer settle(20000);
    // Looks every 5 ms for up to 20 seconds. The inner loop has to process events, or the replies
    // being waited for could not arrive.
    while (phase->listingsUnderWay() > 0 && !settle.hasExpired()) {
        QEventLoop wait;
        QTimer::singleShot(5, &wait, &QEventLoop::quit);
        wait.exec();
    }
    // Nothing below may report into this run any more.
    if (run.finished) {
        // Queued signals are delivered while the handlers are still connected, so a second
        // finished would show in finishedSignals. Runs that failed or timed out skip this.
        QCoreApplication::processEvents();
    }

    // The outcome and the settings belong to the phase, so they are copied out before it is
    // deleted.
    run.anotherSyncNeeded = phase->outcome().anotherSyncNeeded();
    run.laterSyncNeeded = phase->outcome().laterSyncNeeded();
    run.hasDownloadRemovedItems = phase->outcome().hasDownloadRemovedItems();
    run.dataFingerprint = phase->outcome().dataFingerprint();
    run.selectiveSyncWhiteList = phase->settings().selectiveSyncWhiteList;
    QObject::disconnect(phase, nullptr, &loop, nullptr);
    delete phase;
    // Listings on pool threads may outlast the phase, and the next step of a test may change the
    // folder they read.
    QThreadPool::globalInstance()->waitForDone();
    return run;
}

// Returns the first item discovered under this path, or a null pointer when there is none, so
// callers have to check before using it.
SyncFileItemPtr SyncFixture::Run::item(const QString &path) const
{
    const auto it = std::find_if(items.cbegin(), items.cend(), [&](const auto &item) { return item->_path == path; });
    return it == items.cend() ? SyncFileItemPtr() : *it;
}

// Gives one comparable line per item: path, instruction without its prefix, and direction, then
// status and error text only when they are set. RODID_INSTRUCTION_NONE, for example, appears as
// NONE.
QString SyncFixture::Run::tuple(const SyncFileItem &item)
{
    static const auto instructions = QMetaEnum::fromType<ROdidEnums::SyncInstructions>();
    static const auto directions = QMetaEnum::fromType<SyncFileItem::Direction>();
    static const auto statuses = QMetaEnum::fromType<SyncFileItem::Status>();
    QString text
        = QStringLiteral("%1: %2 %3")
              .arg(item._path, enumKey(instructions, item._instruction).remove(QStringLiteral("RODID_INSTRUCTION_")),
                  enumKey(directions, item._direction));
    if (item._status != SyncFileItem::NoStatus) {
        text += QStringLiteral(", ") + enumKey(statuses, item._status);
    }
    if (!item._errorString.isEmpty()) {
        text += QStringLiteral(", ") + item._errorString;
    }
    return text;
}

QStringList SyncFixture::Run::tuples(bool withUnchanged) const
{
    // Sorting a copy leaves items in the order of discovery, and the stable sort keeps that order
    // among items with the same path.
    auto sorted = items;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a->_path < b->_path; });
    QStringList result;
    for (const auto &item : std::as_const(sorted)) {
        if (withUnchanged || item->_instruction != ROdidEnums::RODID_INSTRUCTION_NONE) {
            result.append(tuple(*item));
        }
    }
    return result;
}

// ---- whole runs with the sync engine

std::unique_ptr<SyncEngine> SyncFixture::makeEngine()
{
    // The engine gets a pointer to the current journal, so it should be gone before joinServer()
    // replaces that journal.
    return std::make_unique<SyncEngine>(_account, localRoot(), _options, remoteRoot(), &journal());
}

SyncFixture::EngineRun SyncFixture::runEngine(
    SyncEngine &engine, int timeoutMs, const std::function<void()> &beforeStart)
{
    EngineRun run;
    QEventLoop loop;
    QObject::connect(&engine, &SyncEngine::syncError, &loop, [&run](const QString &message, ErrorCategory category) {
        // Messages and categories are appended together, so the same index in both lists belongs
        // to the same error.
        run.errors.append(message);
        run.errorCategories.append(category);
    });
    QObject::connect(&engine, &SyncEngine::itemCompleted, &loop,
        [&run](const SyncFileItemPtr &item, ErrorCategory) { run.completed.append(item); });
    QObject::connect(&engine, &SyncEngine::finished, &loop, [&](bool success) {
        run.finished = true;
        run.success = success;
        ++run.finishedSignals;
        loop.quit();
    });
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &loop, [&] {
        run.timedOut = true;
        loop.quit();
    });
    timeout.start(timeoutMs);

    // The hook runs with the handlers connected and the timer started, so signals it causes are
    // recorded and the time it takes counts towards the limit.
    if (beforeStart) {
        beforeStart();
    }
    engine.startSync();
    // As in runDiscovery(), finished may already have come during the start, and then the loop
    // must not be entered.
    if (!run.finished) {
        loop.exec();
    }
    // Deferred deletions of the run (discovery phase, jobs) and late signals land before the caller looks.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    // The handlers refer to local variables of this call. Cutting them here also lets the same
    // engine be run again without reporting into the old result.
    QObject::disconnect(&engine, nullptr, &loop, nullptr);
    run.followUp = engine.isAnotherSyncNeeded();
    return run;
}

// Uses the line format of Run::tuple(), but keeps unchanged items too, if the engine reported them
// as completed.
QStringList SyncFixture::EngineRun::tuples() const
{
    auto sorted = completed;
    std::stable_sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a->_path < b->_path; });
    QStringList result;
    for (const auto &item : std::as_const(sorted)) {
        result.append(Run::tuple(*item));
    }
    return result;
}

SyncFileItemPtr SyncFixture::EngineRun::item(const QString &path) const
{
    const auto it
        = std::find_if(completed.cbegin(), completed.cend(), [&](const auto &item) { return item->_path == path; });
    return it == completed.cend() ? SyncFileItemPtr() : *it;
}

// Picks by name alone, so it works on the result of localTree() and of remoteTree() alike.
QMap<QString, QByteArray> SyncFixture::conflictCopies(const QMap<QString, QByteArray> &tree)
{
    QMap<QString, QByteArray> copies;
    for (auto it = tree.cbegin(); it != tree.cend(); ++it) {
        if (Utility::isConflictFile(it.key())) {
            copies.insert(it.key(), it.value());
        }
    }
    return copies;
}

// Folders are keyed with a trailing slash and have empty content; files are keyed by plain path
// and hold their bytes. A folder A with a file b gives the keys A/ and A/b, so a file and a folder
// of the same name do not look equal.
QMap<QString, QByteArray> SyncFixture::localTree() const
{
    QMap<QString, QByteArray> tree;
    const QString root = localRoot();
    QDirIterator it(
        root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo info = it.fileInfo();
        const QString path = info.absoluteFilePath().mid(root.size());
        // The path is relative to the root, so only names at the top level are left out; a .sync_
        // file in a subfolder stays in the tree.
        if (path.startsWith(QStringLiteral(".sync_"))) {
            continue; // the journal and its side files
        }
        if (info.isDir()) {
            tree.insert(path + QLatin1Char('/'), QByteArray());
        } else {
            QFile file(info.absoluteFilePath());
            tree.insert(path, file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>"));
        }
    }
    return tree;
}

// Builds the same key format as localTree() from listings and one download per file. The error
// pointer must not be null and its string must be empty on entry, because any text in it is taken
// as a failed listing. On failure the tree is empty, not partial.
QMap<QString, QByteArray> SyncFixture::remoteTree(QString *error)
{
    QMap<QString, QByteArray> tree;
    QStringList folders { QString() };
    while (!folders.isEmpty()) {
        const QString folder = folders.takeFirst();
        const auto remote = listRemoteFolder(_account, remoteRoot() + folder, error);
        if (!error->isEmpty()) {
            return {};
        }
        for (auto it = remote.cbegin(); it != remote.cend(); ++it) {
            // The entry under "" is the listed folder itself. Following it at the top level would
            // queue the same folder again without end.
            if (it.key().isEmpty()) {
                continue;
            }
            const QString path = folder.isEmpty() ? it.key() : folder + QLatin1Char('/') + it.key();
            if (it->isDirectory) {
                tree.insert(path + QLatin1Char('/'), QByteArray());
                folders.append(path);
                continue;
            }
            const auto reply = _server.request("GET", remoteUrl(path));
            if (!succeeded(reply.status)) {
                *error = QStringLiteral("cannot download %1: %2").arg(path).arg(reply.status);
                return {};
            }
            tree.insert(path, reply.body);
        }
    }
    return tree;
}

// Returns an empty string when disk, server and journal agree, otherwise all differences joined by
// semicolons, so one failing test shows the whole picture.
QString SyncFixture::checkInSync(bool localConflictCopies)
{
    QString error;
    const auto remote = remoteTree(&error);
    if (!error.isEmpty()) {
        return error;
    }
    auto local = localTree();
    // For tests that expect conflict copies on the disk only. They are taken out before all the
    // checks below, so they need no journal row either, while a copy on the server is still
    // reported.
    if (localConflictCopies) {
        local.removeIf([](const auto &entry) { return Utility::isConflictFile(entry.key()); });
    }
    QStringList differences;
    for (auto it = local.cbegin(); it != local.cend(); ++it) {
        const auto other = remote.constFind(it.key());
        if (other == remote.cend()) {
            differences.append(QStringLiteral("only local: %1").arg(it.key()));
        } else if (*other != *it) {
            differences.append(QStringLiteral("content differs: %1").arg(it.key()));
        }
    }
    // Content was compared in the loop above, so only entries missing on the disk are left to
    // find.
    for (auto it = remote.cbegin(); it != remote.cend(); ++it) {
        if (!local.contains(it.key())) {
            differences.append(QStringLiteral("only on the server: %1").arg(it.key()));
        }
    }
    for (auto it = local.cbegin(); it != local.cend(); ++it) {
        const bool isFolder = it.key().endsWith(QLatin1Char('/'));
        // The journal stores folders without the trailing slash, so the tree key A/ is looked up
        // as A.
        const QString path = isFolder ? it.key().chopped(1) : it.key();
        SyncJournalFileRecord record;
        // A failed lookup and a lookup that finds no row are both reported as a missing row.
        if (!journal().getFileRecord(path, &record) || !record.isValid()) {
            differences.append(QStringLiteral("no journal row: %1").arg(path));
        } else if (record.isDirectory() != isFolder) {
            differences.append(QStringLiteral("journal row of the wrong type: %1").arg(path));
        } else if (!isFolder && record._fileSize != it->size()) {
            // A file of 5 bytes whose row says 4 ends up here; folders are exempt because their
            // tree content is always empty.
            differences.append(QStringLiteral("journal size differs: %1").arg(path));
        }
    }
    return differences.join(QStringLiteral("; "));
}
