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

QString requestIdOf(const CloudFiles::CallbackInfo &info)
{
    return QString::number(info.transferKey, 16);
}

QString pathOf(const CloudFiles::CallbackInfo &info)
{
    return info.volumeName + info.normalizedPath;
}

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

void failTransfer(const CloudFiles::CallbackInfo &info, const CloudFiles::CallbackParameters &parameters)
{
    CfApiWrapper::cfApiSendTransferInfo(info.connectionKey, info.transferKey, CloudFiles::Status::Unsuccessful, nullptr,
        parameters.fetchData.requiredFileOffset, parameters.fetchData.requiredLength, info.fileSize);
}

void failPlaceholders(const CloudFiles::CallbackInfo &info)
{
    QList<PlaceholderCreateInfo> none;
    CfApiWrapper::cfApiSendPlaceholdersTransferInfo(
        info.connectionKey, info.transferKey, CloudFiles::Status::Unsuccessful, none, 0, 0);
}

void fetchData(const CloudFiles::CallbackInfo &info, const CloudFiles::CallbackParameters &parameters)
{
    auto *vfs = static_cast<VfsCfApi *>(info.callbackContext);
    const QString path = pathOf(info);
    const QString requestId = requestIdOf(info);
    qCDebug(lcCfApiCallbacks) << "Fetch data callback called. File size:" << info.fileSize;
    logRequester(info, "Fetch data requested by process id:", "Fetch data requested by application id:");

    if (!info.hasProcessInfo) {
        qCCritical(lcCfApiCallbacks)
            << "Callback parameters did not contain required process info required for the implicit hydration "
               "check, aborting"
            << path << requestId;
        failTransfer(info, parameters);
        return;
    }
    if (isOwnProcess(info)) {
        qCCritical(lcCfApiCallbacks)
            << "implicit hydration triggered by the client itself. Will lead to a deadlock. Cancel" << path
            << requestId;
        failTransfer(info, parameters);
        return;
    }

    QEventLoop loop;
    bool hydrationReady = false;
    bool answered = false;
    auto readyConnection = QObject::connect(vfs, &VfsCfApi::hydrationRequestReady, &loop, [&](const QString &id) {
        if (id != requestId) {
            return;
        }
        qCDebug(lcCfApiCallbacks) << "Hydration request ready for" << path << requestId;
        hydrationReady = true;
        answered = true;
        loop.quit();
    });
    auto failedConnection = QObject::connect(vfs, &VfsCfApi::hydrationRequestFailed, &loop, [&](const QString &id) {
        if (id != requestId) {
            return;
        }
        qCWarning(lcCfApiCallbacks) << "Hydration request failed for" << path << requestId;
        hydrationReady = false;
        answered = true;
        loop.quit();
    });
    // Listened for from the start: a small file's job can end while this thread still connects its sockets.
    bool finished = false;
    auto finishedConnection = QObject::connect(vfs, &VfsCfApi::hydrationRequestFinished, &loop, [&](const QString &id) {
        qCDebug(lcCfApiCallbacks) << "Hydration finished for request" << id;
        if (id == requestId) {
            finished = true;
            loop.quit();
        }
    });
    qCDebug(lcCfApiCallbacks) << "Request hydration for" << path << requestId;
    if (!QMetaObject::invokeMethod(
            vfs, [vfs, requestId, path] { vfs->requestHydration(requestId, path); }, Qt::QueuedConnection)) {
        qCCritical(lcCfApiCallbacks) << "Failed to trigger hydration for" << path << requestId;
        QObject::disconnect(readyConnection);
        QObject::disconnect(failedConnection);
        QObject::disconnect(finishedConnection);
        failTransfer(info, parameters);
        return;
    }
    QTimer answerTimer;
    answerTimer.setSingleShot(true);
    QObject::connect(&answerTimer, &QTimer::timeout, &loop, &QEventLoop::quit);
    answerTimer.start(requestTimeoutMs);
    if (!answered) {
        loop.exec();
    }
    answerTimer.stop();
    QObject::disconnect(readyConnection);
    QObject::disconnect(failedConnection);
    qCInfo(lcCfApiCallbacks) << "VFS replied for hydration of" << path << requestId << "status was:" << hydrationReady;
    if (!hydrationReady) {
        qCCritical(lcCfApiCallbacks) << "Failed to trigger hydration for" << path << requestId;
        if (!answered) {
            // the backend may still start a job: it must not outlive this request
            QMetaObject::invokeMethod(
                vfs, [vfs, requestId, path] { vfs->cancelHydration(requestId, path); }, Qt::QueuedConnection);
            QMetaObject::invokeMethod(
                vfs, [vfs, requestId] { vfs->finalizeHydrationJob(requestId); }, Qt::QueuedConnection);
        }
        failTransfer(info, parameters);
        return;
    }

    // From here on the backend holds a job that must be finalized, whatever happens to this request.
    const auto finalize = [&]() -> int {
        int jobResult = HydrationJob::Error;
        if (!QMetaObject::invokeMethod(
                vfs, [vfs, requestId, &jobResult] { jobResult = vfs->finalizeHydrationJob(requestId); },
                Qt::BlockingQueuedConnection)) {
            qCCritical(lcCfApiCallbacks) << "Failed to finalize hydration job for" << path << requestId;
        }
        return jobResult;
    };
    const auto giveUp = [&] {
        QMetaObject::invokeMethod(
            vfs, [vfs, requestId, path] { vfs->cancelHydration(requestId, path); }, Qt::QueuedConnection);
        finalize();
        failTransfer(info, parameters);
    };

    const QString socketDirectory = vfs->socketDirectory();
    QLocalSocket dataSocket;
    QLocalSocket cancellationSocket;
    const QString dataName = HydrationJob::dataServerName(socketDirectory, requestId);
    dataSocket.connectToServer(dataName);
    if (!dataSocket.waitForConnected(requestTimeoutMs)) {
        qCWarning(lcCfApiCallbacks) << "Couldn't connect the socket" << dataName << dataSocket.error()
                                    << dataSocket.errorString();
        giveUp();
        return;
    }
    const QString cancellationName = HydrationJob::cancellationServerName(socketDirectory, requestId);
    cancellationSocket.connectToServer(cancellationName);
    if (!cancellationSocket.waitForConnected(requestTimeoutMs)) {
        qCWarning(lcCfApiCallbacks) << "Couldn't connect the socket" << cancellationName << cancellationSocket.error()
                                    << cancellationSocket.errorString();
        giveUp();
        return;
    }

    bool cancelled = false;
    AlignedBlockSender sender([&](const char *data, qint64 offset, qint64 length) {
        CfApiWrapper::cfApiSendTransferInfo(
            info.connectionKey, info.transferKey, CloudFiles::Status::Success, data, offset, length, info.fileSize);
    });
    // A job that makes no progress is cancelled by the backend; this is the last resort should its end never come.
    QTimer stallTimer;
    stallTimer.setSingleShot(true);
    const int stallLimit = std::max(vfs->hydrationInactivityTimeout(), 1000) * 2;
    bool stalled = false;
    QObject::connect(&stallTimer, &QTimer::timeout, &loop, [&] {
        qCWarning(lcCfApiCallbacks) << "Hydration stalled, giving up" << path << requestId;
        stalled = true;
        loop.quit();
    });

    QObject::connect(&cancellationSocket, &QLocalSocket::readyRead, &loop, [&] {
        cancelled = true;
        qCCritical(lcCfApiCallbacks) << "Hydration canceled for " << path << requestId;
    });
    QObject::connect(&dataSocket, &QLocalSocket::readyRead, &loop, [&] {
        if (cancelled) {
            qCDebug(lcCfApiCallbacks) << "Don't transfer data because request" << requestId << "was cancelled";
            return;
        }
        stallTimer.start(stallLimit);
        const QByteArray bytes = dataSocket.readAll();
        if (bytes.isEmpty()) {
            qCWarning(lcCfApiCallbacks) << "Unexpected empty data received" << requestId;
            failTransfer(info, parameters);
            sender.dropHeldBack();
            loop.quit();
            return;
        }
        sender.add(bytes);
    });
    qCDebug(lcCfApiCallbacks) << "Starting event loop 2";
    stallTimer.start(stallLimit);
    loop.exec();
    QObject::disconnect(finishedConnection);
    stallTimer.stop();

    if (stalled) {
        giveUp();
        return;
    }
    if (finished && !cancelled) {
        // the bytes not read before the end notice: the job ends only once it has written them all
        do {
            if (dataSocket.bytesAvailable() > 0) {
                sender.add(dataSocket.readAll());
            }
        } while (dataSocket.waitForReadyRead(0));
    }
    if (!cancelled && sender.heldBackSize() > 0) {
        qCDebug(lcCfApiCallbacks) << "Send remaining protruding data. Size:" << sender.heldBackSize();
        sender.flush();
    }

    // A cancelled request is answered before finalizing: finalizing puts a fresh placeholder in place of the file,
    // which the platform holds while the request is open.
    if (cancelled) {
        failTransfer(info, parameters);
    }
    const int jobResult = finalize();
    if (jobResult != HydrationJob::Success && !cancelled) {
        failTransfer(info, parameters);
    }
}

void cancelFetchData(const CloudFiles::CallbackInfo &info, const CloudFiles::CallbackParameters &)
{
    auto *vfs = static_cast<VfsCfApi *>(info.callbackContext);
    const QString path = pathOf(info);
    const QString requestId = requestIdOf(info);
    qCInfo(lcCfApiCallbacks) << "Cancel fetch data of" << path;
    logRequester(info, "Cancel fetch data requested by process id:", "Cancel fetch data requested by application id:");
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
    if (canonicalRoot.isEmpty()
        || (canonicalPath != canonicalRoot && !canonicalPath.startsWith(canonicalRoot + QLatin1Char('/')))) {
        qCCritical(lcCfApiCallbacks) << "wrong path" << canonicalPath << canonicalRoot;
        failPlaceholders(info);
        return;
    }
    const QString relativePath = canonicalPath.mid(canonicalRoot.size() + 1);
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
    if (!watcher.isFinished()) {
        loop.exec();
    }

    QList<PlaceholderCreateInfo> entries;
    const auto future = promise->future();
    const int count = future.resultCount();
    try {
        for (int i = 0; i < count; ++i) {
            entries.append(future.resultAt(i));
        }
    } catch (...) {
        // a failed listing: the entries read so far
    }
    qCInfo(lcCfApiCallbacks) << "ls prop finished" << path << serverPath << "discovered new entries:" << entries.size();

    CfApiWrapper::cfApiSendPlaceholdersTransferInfo(
        info.connectionKey, info.transferKey, CloudFiles::Status::Success, entries, entries.size(), entries.size());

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

void AlignedBlockSender::add(const QByteArray &bytes)
{
    _heldBack += bytes;
    if (_heldBack.size() < CloudFiles::TransferBlockSize) {
        return;
    }
    const qint64 rest = _heldBack.size() % CloudFiles::TransferBlockSize;
    const qint64 length = _heldBack.size() - rest;
    _send(_heldBack.constData(), _nextOffset, length);
    _nextOffset += length;
    _heldBack.remove(0, length);
}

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
