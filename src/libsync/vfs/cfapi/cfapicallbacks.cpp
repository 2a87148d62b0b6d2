/*
 * Answers the callbacks of the Windows Cloud Files platform. A data request runs from start to end
 * on the thread the platform calls on: it asks the VfsCfApi object for a hydration job through
 * queued calls, reads the job's bytes from a local socket, passes them on through
 * AlignedBlockSender and finalizes the job. A placeholder request waits in the same way for a
 * remote folder listing, then gives the entries to the platform and after that to the VfsCfApi
 * object. Data requests and their cancellations are matched by an id made from the transfer key.
 * The remaining callbacks only log.
 */
#include "cfapicallbacks.h"

#include "cfapiwrapper.h"
#include "hydrationjob.h"
#include "syncjournaldb.h"
#include "vfs_cfapi.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPromise>
#include <QTimer>

namespace Quarn::CfApiCallbacks {

Q_LOGGING_CATEGORY(lcCfApiCallbacks, "brelmont.sync.vfs.cfapi.wrapper", QtInfoMsg)

namespace {

// How long a request waits for the backend to accept it, and the sockets to connect.
constexpr int requestTimeoutMs = 30000;

// The transfer key in hexadecimal, so 255 gives "ff". fetchData and cancelFetchData both derive
// the id here, and the job's socket names are built from it; a different form in one place would
// keep a cancellation from finding its job.
QString requestIdOf(const CloudFiles::CallbackInfo &info)
{
    return QString::number(info.transferKey, 16);
}

// Plain concatenation: "C:" and "\docs\a.txt" give "C:\docs\a.txt". No separator is added, so the
// normalized path must begin with one.
QString pathOf(const CloudFiles::CallbackInfo &info)
{
    return info.volumeName + info.normalizedPath;
}

// False also when the platform gave no process info, so callers that must refuse unknown
// requesters test hasProcessInfo first.
bool isOwnProcess(const CloudFiles::CallbackInfo &info)
{
    return info.hasProcessInfo && info.processId == QCoreApplication::applicationPid();
}

void logRequester(const CloudFiles::CallbackInfo &info, const char *processText, const char *applicationText)
{
    qCInfo(lcCfApiCallbacks) << "Desktop client process id:" << QCoreApplication::applicationPid();
    if (info.hasProcessInfo) {
        qCInfo(lcCfApiCallbacks) << processText << info.processId;
        qCInfo(lcCfApiCallbacks) << applicationText << info.applicationId;
    }
}

// Answers the whole range the platform required with a failure status and no data, wherever the
// transfer had got to.
void failTransfer(const CloudFiles::CallbackInfo &info, const CloudFiles::CallbackParameters &parameters)
{
    CfApiWrapper::cfApiSendTransferInfo(info.connectionKey, info.transferKey, CloudFiles::Status::Unsuccessful, nullptr,
        parameters.fetchData.requiredFileOffset, parameters.fetchData.requiredLength, info.fileSize);
}

// Answers with a failure status, an empty list and zero counts, which ends the wait of the program
// that is listing the folder.
void failPlaceholders(const CloudFiles::CallbackInfo &info)
{
    QList<PlaceholderCreateInfo> none;
    CfApiWrapper::cfApiSendPlaceholdersTransferInfo(
        info.connectionKey, info.transferKey, CloudFiles::Status::Unsuccessful, none, 0, 0);
}

// One request of a placeholder's data, served on the platform's thread that raised it: the backend starts a
// hydration job on its own thread, whose bytes come through a local socket and go to the platform in aligned
// blocks. Once the backend has accepted the request, its job is finalized whatever becomes of the request.
class DataRequest
{
public:
    DataRequest(const CloudFiles::CallbackInfo &info, const CloudFiles::CallbackParameters &parameters)
        : _info(info)
        , _parameters(parameters)
        , _vfs(static_cast<VfsCfApi *>(info.callbackContext))
        , _path(pathOf(info))
        , _requestId(requestIdOf(info))
        , _sender([this](const char *data, qint64 offset, qint64 length) {
            // The sender calls this for each run of whole blocks and once more for the tail. The
            // file's full size goes along every time, whatever the length of the piece.
            CfApiWrapper::cfApiSendTransferInfo(_info.connectionKey, _info.transferKey, CloudFiles::Status::Success,
                data, offset, length, _info.fileSize);
        })
    {
    }

    // The steps differ in who cleans up after a failure. Before a job exists, answering the
    // platform is enough, and startJob does that itself. Once startJob has returned true, each way
    // out has to finalize the job, through giveUp or finish.
    void run()
    {
        qCDebug(lcCfApiCallbacks) << "Fetch data callback called. File size:" << _info.fileSize;
        logRequester(_info, "Fetch data requested by process id:", "Fetch data requested by application id:");
        if (!callerMayHydrate()) {
            fail();
            return;
        }
        if (!startJob()) {
            return;
        }
        // From here on the backend holds a job that must be finalized, whatever happens to this request.
        if (!connectSockets() || !transferData()) {
            giveUp();
            return;
        }
        finish();
    }

private:
    // The platform names the requesting process; the client's own reads are never served, as serving them would
    // wait for this very process.
    bool callerMayHydrate() const
    {
        if (!_info.hasProcessInfo) {
            qCCritical(lcCfApiCallbacks)
                << "Callback parameters did not contain required process info required for the implicit hydration "
                   "check, aborting"
                << _path << _requestId;
            return false;
        }
        if (isOwnProcess(_info)) {
            qCCritical(lcCfApiCallbacks)
                << "implicit hydration triggered by the client itself. Will lead to a deadlock. Cancel" << _path
                << _requestId;
            return false;
        }
        return true;
    }

    // Asks the backend for a hydration job and waits for its answer; true when it holds one. A refused or
    // unanswered request is answered to the platform here.
    bool startJob()
    {
        // The loop is the context object, so signals emitted on the backend's thread are queued
        // and the lambdas run on this thread while the loop does. That is why the flags they set
        // need no lock. Other requests share the same VfsCfApi object, hence the comparison of
        // ids.
        auto readyConnection
            = QObject::connect(_vfs, &VfsCfApi::hydrationRequestReady, &_loop, [this](const QString &id) {
                  if (id != _requestId) {
                      return;
                  }
                  qCDebug(lcCfApiCallbacks) << "Hydration request ready for" << _path << _requestId;
                  _jobReady = true;
                  _answered = true;
                  _loop.quit();
              });
        auto failedConnection
            = QObject::connect(_vfs, &VfsCfApi::hydrationRequestFailed, &_loop, [this](const QString &id) {
                  if (id != _requestId) {
                      return;
                  }
                  qCWarning(lcCfApiCallbacks) << "Hydration request failed for" << _path << _requestId;
                  _jobReady = false;
                  _answered = true;
                  _loop.quit();
              });
        // Listened for from the start: a small file's job can end while this thread still connects its sockets.
        _finishedConnection
            = QObject::connect(_vfs, &VfsCfApi::hydrationRequestFinished, &_loop, [this](const QString &id) {
                  qCDebug(lcCfApiCallbacks) << "Hydration finished for request" << id;
                  if (id == _requestId) {
                      _finished = true;
                      _loop.quit();
                  }
              });
        qCDebug(lcCfApiCallbacks) << "Request hydration for" << _path << _requestId;
        // The lambda holds copies of the id and the path, because it may run after this request
        // has given up and its object is gone.
        if (!QMetaObject::invokeMethod(
                _vfs, [vfs = _vfs, requestId = _requestId, path = _path] { vfs->requestHydration(requestId, path); },
                Qt::QueuedConnection)) {
            qCCritical(lcCfApiCallbacks) << "Failed to trigger hydration for" << _path << _requestId;
            QObject::disconnect(readyConnection);
            QObject::disconnect(failedConnection);
            QObject::disconnect(_finishedConnection);
            fail();
            return false;
        }
        QTimer answerTimer;
        answerTimer.setSingleShot(true);
        QObject::connect(&answerTimer, &QTimer::timeout, &_loop, &QEventLoop::quit);
        answerTimer.start(requestTimeoutMs);
        // Calling quit on a loop that is not running has no effect, so an answer that is already
        // here must skip exec.
        if (!_answered) {
            _loop.exec();
        }
        answerTimer.stop();
        QObject::disconnect(readyConnection);
        QObject::disconnect(failedConnection);
        qCInfo(lcCfApiCallbacks) << "VFS replied for hydration of" << _path << _requestId << "status was:" << _jobReady;
        // Three outcomes meet here: ready, refused, and no answer within the 30000 ms. _answered
        // tells the last two apart, since only an unanswered request can still lead to a job
        // later.
        if (_jobReady) {
            return true;
        }
        qCCritical(lcCfApiCallbacks) << "Failed to trigger hydration for" << _path << _requestId;
        if (!_answered) {
            // the backend may still start a job: it must not outlive this request
            QMetaObject::invokeMethod(
                _vfs, [vfs = _vfs, requestId = _requestId, path = _path] { vfs->cancelHydration(requestId, path); },
                Qt::QueuedConnection);
            // Posted after requestHydration and cancelHydration to the same object, so the backend
            // handles the three in that order. This call does not block: a backend that has not
            // answered may be busy, and the platform is still waiting for its failure.
            QMetaObject::invokeMethod(
                _vfs, [vfs = _vfs, requestId = _requestId] { vfs->finalizeHydrationJob(requestId); },
                Qt::QueuedConnection);
        }
        fail();
        return false;
    }

    // The job's data socket, then its cancellation socket.
    bool connectSockets()
    {
        // The names are built from the socket directory and the request id, so they fit only this
        // request's job. The second socket is not tried when the first fails. Each attempt may
        // take the full timeout, so a failure can come after up to twice 30000 ms.
        const QString socketDirectory = _vfs->socketDirectory();
        return connectSocket(_dataSocket, HydrationJob::dataServerName(socketDirectory, _requestId))
            && connectSocket(_cancellationSocket, HydrationJob::cancellationServerName(socketDirectory, _requestId));
    }

    static bool connectSocket(QLocalSocket &socket, const QString &name)
    {
        socket.connectToServer(name);
        if (socket.waitForConnected(requestTimeoutMs)) {
            return true;
        }
        qCWarning(lcCfApiCallbacks) << "Couldn't connect the socket" << name << socket.error() << socket.errorString();
        return false;
    }

    // Hands the job's bytes to the platform as they come, until the job ends or is cancelled; false when it
    // stalled.
    bool transferData()
    {
        // The loop below ends in one of three ways: the job's finished signal, an empty read in
        // receiveData, or this timer. Only the timer makes the function return false; a cancelled
        // or failed transfer still goes on to finish, where the job is finalized.
        _stallTimer.setSingleShot(true);
        // A job that makes no progress is cancelled by the backend; this is the last resort should its end never
        // come.
        _stallLimit = std::max(_vfs->hydrationInactivityTimeout(), 1000) * 2;
        QObject::connect(&_stallTimer, &QTimer::timeout, &_loop, [this] {
            qCWarning(lcCfApiCallbacks) << "Hydration stalled, giving up" << _path << _requestId;
            _stalled = true;
            _loop.quit();
        });
        // Any byte on this socket means cancelled; its content is not read. The loop is left
        // running, so the request still waits for the job's finished signal, or for the stall
        // timer if that does not come.
        QObject::connect(&_cancellationSocket, &QLocalSocket::readyRead, &_loop, [this] {
            _cancelled = true;
            qCCritical(lcCfApiCallbacks) << "Hydration canceled for " << _path << _requestId;
        });
        QObject::connect(&_dataSocket, &QLocalSocket::readyRead, &_loop, [this] { receiveData(); });
        qCDebug(lcCfApiCallbacks) << "Starting event loop 2";
        _stallTimer.start(_stallLimit);
        _loop.exec();
        QObject::disconnect(_finishedConnection);
        _stallTimer.stop();
        return !_stalled;
    }

    void receiveData()
    {
        // Returning before the timer is restarted keeps late data from prolonging a cancelled
        // request: the stall limit then counts from the last data accepted.
        if (_cancelled) {
            qCDebug(lcCfApiCallbacks) << "Don't transfer data because request" << _requestId << "was cancelled";
            return;
        }
        // Each arrival starts the limit anew, so it bounds the gap between two arrivals and not
        // the whole transfer. With an inactivity timeout of 30000 the gap may be 60000 ms; with 0
        // the lower bound of 1000 applies and gives 2000 ms.
        _stallTimer.start(_stallLimit);
        const QByteArray bytes = _dataSocket.readAll();
        if (bytes.isEmpty()) {
            qCWarning(lcCfApiCallbacks) << "Unexpected empty data received" << _requestId;
            fail();
            // The platform has just been told of the failure, so the bytes still held must go, or
            // finish would flush them after that answer.
            _sender.dropHeldBack();
            _loop.quit();
            return;
        }
        _sender.add(bytes);
    }

    // The rest of the data, and the job finalized.
    void finish()
    {
        // The finished signal and the socket's data take separate ways to this thread, so the
        // signal can overtake the last bytes. A wait of 0 only polls. It may also run receiveData
        // through readyRead, which empties the socket first; the check of bytesAvailable covers
        // that case.
        if (_finished && !_cancelled) {
            // the bytes not read before the end notice: the job ends only once it has written them all
            do {
                if (_dataSocket.bytesAvailable() > 0) {
                    _sender.add(_dataSocket.readAll());
                }
            } while (_dataSocket.waitForReadyRead(0));
        }
        // Has to follow the draining above, because the tail can only be told from a whole block
        // once all bytes are in.
        if (!_cancelled && _sender.heldBackSize() > 0) {
            qCDebug(lcCfApiCallbacks) << "Send remaining protruding data. Size:" << _sender.heldBackSize();
            _sender.flush();
        }
        // A cancelled request is answered before finalizing: finalizing puts a fresh placeholder in place of the
        // file, which the platform holds while the request is open.
        if (_cancelled) {
            fail();
        }
        // The data has already been handed over by now, but the job's own result has the last
        // word: anything but Success is reported as a failure. A cancelled request is left out, as
        // it was answered above.
        const int jobResult = finalizeJob();
        if (jobResult != HydrationJob::Success && !_cancelled) {
            fail();
        }
    }

    int finalizeJob()
    {
        // Starts as Error so that a call that could not be delivered counts as a failed job.
        int jobResult = HydrationJob::Error;
        // The blocking call is what allows the lambda to write to a local variable by reference.
        // It would deadlock if this ran on the thread the VfsCfApi object lives on.
        if (!QMetaObject::invokeMethod(
                _vfs,
                [vfs = _vfs, requestId = _requestId, &jobResult] { jobResult = vfs->finalizeHydrationJob(requestId); },
                Qt::BlockingQueuedConnection)) {
            qCCritical(lcCfApiCallbacks) << "Failed to finalize hydration job for" << _path << _requestId;
        }
        return jobResult;
    }

    void giveUp()
    {
        // Queued ahead of the blocking finalize call, so the backend cancels the job before it
        // finalizes it. The platform gets its failure only after both are done.
        QMetaObject::invokeMethod(
            _vfs, [vfs = _vfs, requestId = _requestId, path = _path] { vfs->cancelHydration(requestId, path); },
            Qt::QueuedConnection);
        finalizeJob();
        fail();
    }

    void fail() const { failTransfer(_info, _parameters); }

    // References to the platform's own arguments, so the object must not outlive the callback;
    // fetchData keeps it on the stack.
    const CloudFiles::CallbackInfo &_info;
    const CloudFiles::CallbackParameters &_parameters;
    VfsCfApi *const _vfs;
    const QString _path;
    const QString _requestId;
    // Used twice, first to wait for the backend's answer and then for the transfer. It is also the
    // context of the connections, which therefore end with this object at the latest.
    QEventLoop _loop;
    bool _jobReady = false;
    bool _answered = false;
    // Outlives startJob, unlike the other two connections, because the end of the job matters
    // until transferData has returned.
    QMetaObject::Connection _finishedConnection;
    bool _finished = false;
    bool _cancelled = false;
    bool _stalled = false;
    int _stallLimit = 0;
    QLocalSocket _dataSocket;
    QLocalSocket _cancellationSocket;
    AlignedBlockSender _sender;
    QTimer _stallTimer;
};

// Holds the platform's thread until the request has been answered and any job it was given is
// finalized.
void fetchData(const CloudFiles::CallbackInfo &info, const CloudFiles::CallbackParameters &parameters)
{
    DataRequest(info, parameters).run();
}

void cancelFetchData(const CloudFiles::CallbackInfo &info, const CloudFiles::CallbackParameters &)
{
    auto *vfs = static_cast<VfsCfApi *>(info.callbackContext);
    const QString path = pathOf(info);
    const QString requestId = requestIdOf(info);
    qCInfo(lcCfApiCallbacks) << "Cancel fetch data of" << path;
    logRequester(info, "Cancel fetch data requested by process id:", "Cancel fetch data requested by application id:");
    // Only passes the wish to the backend and returns. The DataRequest waiting on another thread
    // is not touched here; it learns of the cancellation through its cancellation socket.
    if (!QMetaObject::invokeMethod(
            vfs, [vfs, requestId, path] { vfs->cancelHydration(requestId, path); }, Qt::QueuedConnection)) {
        qCCritical(lcCfApiCallbacks) << "Failed to cancel hydration for" << path << requestId;
    }
}

void fetchPlaceholders(const CloudFiles::CallbackInfo &info, const CloudFiles::CallbackParameters &parameters)
{
    auto *vfs = static_cast<VfsCfApi *>(info.callbackContext);
    const QString path = pathOf(info);
    const QString requestId = requestIdOf(info);
    qCDebug(lcCfApiCallbacks) << "Fetch placeholders callback called. File size:" << info.fileSize;
    qCDebug(lcCfApiCallbacks) << "Desktop client proccess id:" << QCoreApplication::applicationPid();
    qCDebug(lcCfApiCallbacks) << "Fetch placeholders requested for path" << path;
    if (!parameters.fetchPlaceholders.pattern.isEmpty()) {
        qCDebug(lcCfApiCallbacks) << "Fetch placeholders requested with pattern:"
                                  << parameters.fetchPlaceholders.pattern;
    }
    // An unknown requester is refused because it might be this client, whose own listing would
    // wait for itself.
    if (!info.hasProcessInfo) {
        failPlaceholders(info);
        return;
    }
    qCDebug(lcCfApiCallbacks) << "Fetch placeholders requested by proccess id:" << info.processId;
    qCDebug(lcCfApiCallbacks) << "Fetch placeholders requested by application id:" << info.applicationId;
    if (isOwnProcess(info)) {
        qCCritical(lcCfApiCallbacks)
            << "implicit hydration triggered by the client itself. Will lead to a deadlock. Cancel" << path
            << requestId;
        failPlaceholders(info);
        return;
    }

    // The setup parameters do not change while the root is connected.
    const VfsSetupParams &params = vfs->params();
    const QString canonicalPath = QFileInfo(path).canonicalFilePath();
    const QString canonicalRoot = QFileInfo(params.localPath).canonicalFilePath();
    // canonicalFilePath resolves links and gives an empty string for a path that does not exist,
    // so such a path is refused as well. The added slash keeps a sibling out: with the root
    // "C:/Sync", "C:/Sync/docs" passes and "C:/Sync2" does not.
    if (canonicalRoot.isEmpty()
        || (canonicalPath != canonicalRoot && !canonicalPath.startsWith(canonicalRoot + QLatin1Char('/')))) {
        qCCritical(lcCfApiCallbacks) << "wrong path" << canonicalPath << canonicalRoot;
        failPlaceholders(info);
        return;
    }
    // Skips the root and its slash: "C:/Sync/docs" gives "docs". For the root itself the position
    // lies past the end and the result is empty.
    const QString relativePath = canonicalPath.mid(canonicalRoot.size() + 1);
    // Drops the first character of the remote path, its leading slash: "/" and "docs" give "docs".
    const QString serverPath = params.remotePath.mid(1) + relativePath;
    qCDebug(lcCfApiCallbacks) << "fetch placeholder:" << path << serverPath << relativePath << requestId;

    // Held by pointer: the listing writes into the promise until it has finished it, also after a failure.
    auto promise = std::make_shared<QPromise<PlaceholderCreateInfo>>();
    promise->start();
    QEventLoop loop;
    QFutureWatcher<PlaceholderCreateInfo> watcher;
    QObject::connect(&watcher, &QFutureWatcher<PlaceholderCreateInfo>::finished, &loop, [&] {
        qCInfo(lcCfApiCallbacks) << "ls prop finished";
        loop.quit();
    });
    // Set only after the connection above, as Qt advises, so that the finished signal of a fast
    // listing is not missed.
    watcher.setFuture(promise->future());

    const AccountPtr account = params.account;
    SyncJournalDb *journal = params.journal;
    const QString remoteRoot = params.remotePath;
    QMetaObject::invokeMethod(
        account.data(),
        [account, promise, remoteRoot, serverPath, journal] {
            account->listRemoteFolder(promise.get(), remoteRoot, serverPath, journal);
            // keeps the promise alive until the listing has finished it
            auto *keeper = new QFutureWatcher<PlaceholderCreateInfo>;
            QObject::connect(keeper, &QFutureWatcher<PlaceholderCreateInfo>::finished, keeper,
                [keeper, promise] { keeper->deleteLater(); });
            keeper->setFuture(promise->future());
        },
        Qt::QueuedConnection);
    qCInfo(lcCfApiCallbacks) << "ls prop requested" << path << serverPath;
    // This wait has no time limit of its own; it ends when the listing finishes the promise.
    if (!watcher.isFinished()) {
        loop.exec();
    }

    QList<PlaceholderCreateInfo> entries;
    const auto future = promise->future();
    // The future is finished here, so the count can no longer grow. resultAt rethrows an exception
    // stored in the future, which is why the loop stands in a try block.
    const int count = future.resultCount();
    try {
        for (int i = 0; i < count; ++i) {
            entries.append(future.resultAt(i));
        }
    } catch (...) {
        // a failed listing: the entries read so far
    }
    // Only the entries that become placeholders go to the platform; those the listing left out stay for the
    // journal's step, which has a run tell of them.
    QList<PlaceholderCreateInfo> leftOut;
    // The predicate also collects what it removes, so both lists keep the listing's order and no
    // entry is lost.
    entries.removeIf([&leftOut](const PlaceholderCreateInfo &entry) {
        if (entry.transferResult != PlaceholderCreateInfo::LeftOut) {
            return false;
        }
        leftOut.append(entry);
        return true;
    });
    qCInfo(lcCfApiCallbacks) << "ls prop finished" << path << serverPath << "discovered new entries:" << entries.size()
                             << "left out:" << leftOut.size();

    // Must come before the left-out entries are appended again: the list and both counts tell the
    // platform what to create. With five entries listed and two left out, it is told of three,
    // while finalizeNewPlaceholders below gets all five.
    CfApiWrapper::cfApiSendPlaceholdersTransferInfo(
        info.connectionKey, info.transferKey, CloudFiles::Status::Success, entries, entries.size(), entries.size());
    entries.append(leftOut);

    // Stays 0 when the call below cannot be delivered, so that case ends in the same failure
    // answer as a finalizing step that returns 0. The references in the lambda hold because this
    // thread is blocked until it has run.
    int result = 0;
    if (!QMetaObject::invokeMethod(
            vfs,
            [vfs, &entries, &relativePath, &result] { result = vfs->finalizeNewPlaceholders(entries, relativePath); },
            Qt::BlockingQueuedConnection)) {
        qCCritical(lcCfApiCallbacks) << "Failed to finalize hydration job for" << path << requestId;
    }
    qCInfo(lcCfApiCallbacks) << "call for finalizeNewPlaceholders was done";
    if (result == 0) {
        failPlaceholders(info);
    }
}

// The callbacks built on this neither call the backend nor send an answer to the platform, so they
// return without waiting for another thread.
void logOnly(
    const char *first, const char *processText, const char *applicationText, const CloudFiles::CallbackInfo &info)
{
    qCDebug(lcCfApiCallbacks) << first << pathOf(info) << requestIdOf(info);
    logRequester(info, processText, applicationText);
}

void notifyFileOpenCompletion(const CloudFiles::CallbackInfo &info, const CloudFiles::CallbackParameters &)
{
    logOnly(
        "Open file completion:", "Open file completed by process id:", "Open file completed by application id:", info);
}

void notifyFileCloseCompletion(const CloudFiles::CallbackInfo &info, const CloudFiles::CallbackParameters &)
{
    logOnly("Close file completion:", "Close file completion by process id:",
        "Close file completion by application id:", info);
}

void validateData(const CloudFiles::CallbackInfo &info, const CloudFiles::CallbackParameters &)
{
    logOnly(
        "Validate data:", "Validate data requested by process id:", "Validate data requested by application id:", info);
}

void cancelFetchPlaceholders(const CloudFiles::CallbackInfo &info, const CloudFiles::CallbackParameters &)
{
    logOnly("Cancel fetch placeholder:", "Cancel fetch placeholder requested by process id:",
        "Cancel fetch placeholder requested by application id:", info);
}

// The None entry without a function marks the end and must stay last, as callbackTable hands out a
// bare pointer with no length.
const CloudFiles::CallbackRegistration table[] = {
    { CloudFiles::CallbackType::FetchData, fetchData },
    { CloudFiles::CallbackType::CancelFetchData, cancelFetchData },
    { CloudFiles::CallbackType::NotifyFileOpenCompletion, notifyFileOpenCompletion },
    { CloudFiles::CallbackType::NotifyFileCloseCompletion, notifyFileCloseCompletion },
    { CloudFiles::CallbackType::ValidateData, validateData },
    { CloudFiles::CallbackType::FetchPlaceholders, fetchPlaceholders },
    { CloudFiles::CallbackType::CancelFetchPlaceholders, cancelFetchPlaceholders },
    { CloudFiles::CallbackType::None, nullptr },
};

} // namespace

const CloudFiles::CallbackRegistration *callbackTable()
{
    return table;
}

// Sends as many whole blocks as are held and keeps the rest for later. If a block were 4096 bytes,
// a first 10000 bytes would send 8192 at offset 0 and keep 1808; 3000 more make 4808, of which
// 4096 go out at offset 8192 and 712 stay.
void AlignedBlockSender::add(const QByteArray &bytes)
{
    _heldBack += bytes;
    if (_heldBack.size() < CloudFiles::TransferBlockSize) {
        return;
    }
    const qint64 rest = _heldBack.size() % CloudFiles::TransferBlockSize;
    const qint64 length = _heldBack.size() - rest;
    // The pointer leads into _heldBack, which is cut right afterwards, so the receiver must be
    // done with the bytes when it returns.
    _send(_heldBack.constData(), _nextOffset, length);
    _nextOffset += length;
    _heldBack.remove(0, length);
}

// Sends the tail regardless of alignment, so it belongs at the end of the data: a later add would
// continue from an offset that need not be a multiple of the block size. With nothing held, no
// empty transfer is sent.
void AlignedBlockSender::flush()
{
    if (_heldBack.isEmpty()) {
        return;
    }
    _send(_heldBack.constData(), _nextOffset, _heldBack.size());
    _nextOffset += _heldBack.size();
    _heldBack.clear();
}

} // namespace Quarn::CfApiCallbacks
