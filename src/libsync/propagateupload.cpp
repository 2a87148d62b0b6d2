#include "propagateupload.h"
#include "remotefoldercheck.h"

#include "account.h"
#include "asserts.h"
#include "capabilities.h"
#include "checksums.h"
#include "common/utility.h"
#include "curlreply.h"
#include "deletejob.h"
#include "filesystem.h"
#include "propagatedownload.h"
#include "propagateuploadencrypted.h"
#include "propagatorconflicts.h"
#include "remotefoldercheck.h"
#include "sentbytesdigest.h"
#include "syncengine.h"
#include "syncjournaldb.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QTimer>

#include <cmath>
#include <cstring>

namespace Quarn {

Q_LOGGING_CATEGORY(lcPropagateUpload, "brelmont.sync.propagator.upload", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPropagateUploadV1, "brelmont.sync.propagator.upload.v1", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPropagateUploadNG, "brelmont.sync.propagator.upload.ng", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPutJob, "brelmont.sync.networkjob.put", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPollJob, "brelmont.sync.networkjob.poll", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUploadDevice, "brelmont.sync.uploaddevice", QtInfoMsg)

// ---- getExceptionFromReply -----------------------------------------------------------------------------------

QPair<QByteArray, QByteArray> getExceptionFromReply(QNetworkReply *reply)
{
    if (!reply) {
        qCDebug(lcPropagateUpload) << "Could not parse null reply";
        return {};
    }
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (httpStatus != 400 && httpStatus != 403 && httpStatus != 415) {
        return {};
    }
    // peek: the caller may still want to read the body
    const QByteArray body = reply->peek(reply->bytesAvailable());
    static const QByteArray exceptionTag = QByteArrayLiteral("<s:exception>");
    static const QByteArray messageTag = QByteArrayLiteral("<s:message>");

    const qsizetype exceptionStart = body.indexOf(exceptionTag);
    if (exceptionStart < 0) {
        qCDebug(lcPropagateUpload) << "Could not parse exception. No <s:exception> tag.";
        return {};
    }
    const qsizetype nameStart = exceptionStart + exceptionTag.size();
    const qsizetype nameEnd = body.indexOf('<', nameStart);
    if (nameEnd < 0) {
        return {};
    }
    const QByteArray name = body.mid(nameStart, nameEnd - nameStart);

    const qsizetype messageTagStart = body.indexOf(messageTag, nameEnd);
    if (messageTagStart < 0) {
        qCDebug(lcPropagateUpload) << "Could not parse exception. No <s:message> tag.";
        return { name, {} };
    }
    const qsizetype messageStart = messageTagStart + messageTag.size();
    const qsizetype messageEnd = body.indexOf('<', messageStart);
    if (messageEnd < 0) {
        return { name, {} };
    }
    return { name, body.mid(messageStart, messageEnd - messageStart) };
}

// ---- UploadDevice --------------------------------------------------------------------------------------------

UploadDevice::UploadDevice(const QString &fileName, qint64 start, qint64 size, BandwidthManager *bandwidthManager)
    : _file(fileName)
    , _fileName(fileName)
    , _start(start)
    , _size(size)
    , _bandwidthManager(bandwidthManager)
{
    if (_bandwidthManager) {
        _bandwidthManager->registerUploadDevice(this);
    }
}

UploadDevice::~UploadDevice()
{
    unregisterFromBandwidthManager();
}

void UploadDevice::unregisterFromBandwidthManager()
{
    if (_bandwidthManager) {
        _bandwidthManager->unregisterUploadDevice(this);
        _bandwidthManager = nullptr;
    }
}

void UploadDevice::postReadyRead()
{
    QMetaObject::invokeMethod(this, &QIODevice::readyRead, Qt::QueuedConnection);
}

void UploadDevice::setSentBytesDigest(SentBytesDigest *digest)
{
    if (_digest) {
        disconnect(_digest, nullptr, this, nullptr);
    }
    _digest = digest;
    if (_digest) {
        // the digest had more than it should hold, or has its verdict: the body goes on
        connect(_digest, &SentBytesDigest::caughtUp, this, &UploadDevice::postReadyRead, Qt::QueuedConnection);
        connect(_digest, &SentBytesDigest::finished, this, &UploadDevice::postReadyRead, Qt::QueuedConnection);
    }
}

bool UploadDevice::open(QIODevice::OpenMode mode)
{
    if (mode & QIODevice::WriteOnly) {
        return false;
    }
    QString openError;
    if (!FileSystem::openAndSeekFileSharedRead(&_file, &openError, _start)) {
        setErrorString(openError);
        return false;
    }
    _opened = FileSystem::fileIdentity(_file.handle());
    if (_expected.exists && _opened != _expected) {
        qCWarning(lcUploadDevice) << "The file" << _fileName << "is no longer the one whose upload began";
        _file.close();
        failChanged();
        return false;
    }

    _size = std::clamp<qint64>(_size, 0, std::max<qint64>(_opened.size - _start, 0));
    _read = 0;
    _heldBack.clear();
    return QIODevice::open(mode);
}

void UploadDevice::close()
{
    _file.close();
    _heldBack.clear();
    QIODevice::close();
}

qint64 UploadDevice::writeData(const char *, qint64)
{
    ROD_ASSERT(!"write to read only device");
    return 0;
}

bool UploadDevice::isStillOpenedFile(const FileSystem::FileIdentity &now) const
{
    if (now != _opened) {
        return false;
    }
    const auto named = FileSystem::fileIdentity(_fileName);
    return named.exists && named.device == _opened.device && named.inode == _opened.inode;
}

qint64 UploadDevice::failChanged()
{
    if (!_changed) {
        _changed = true;
        _heldBack.clear();
        setErrorString(tr("The file changed while it was being uploaded"));
        Q_EMIT changedWhileRead();
    }
    return -1;
}

qint64 UploadDevice::readHeldBack(char *data, qint64 maxlen)
{
    switch (_digest ? _digest->verdict() : SentBytesDigest::Verdict::None) {
    case SentBytesDigest::Verdict::Pending:
        return 0;
    case SentBytesDigest::Verdict::Differs:
        qCWarning(lcUploadDevice) << "The bytes of" << _fileName << "read for the upload differ from its checksum";
        return failChanged();
    case SentBytesDigest::Verdict::None:
    case SentBytesDigest::Verdict::Matches:
        break;
    }
    // the last look before the server has the whole body
    if (!isStillOpenedFile(FileSystem::fileIdentity(_file.handle()))) {
        qCWarning(lcUploadDevice) << "The file" << _fileName << "changed while it was read for its upload";
        return failChanged();
    }
    const qint64 count = std::min<qint64>(maxlen, _heldBack.size());
    std::memcpy(data, _heldBack.constData(), static_cast<size_t>(count));
    _heldBack.remove(0, count);
    _read += count;
    return count;
}

qint64 UploadDevice::readData(char *data, qint64 maxlen)
{
    if (_size - _read <= 0) {
        // the window is used up
        unregisterFromBandwidthManager();
        return -1;
    }
    if (_changed) {
        return -1;
    }
    maxlen = std::min(maxlen, _size - _read);
    if (maxlen <= 0 || _choked || (_digest && _digest->isBehind())) {
        return 0;
    }
    if (!_heldBack.isEmpty() && _digest && _digest->verdict() == SentBytesDigest::Verdict::Pending) {
        return 0;
    }
    if (_bandwidthLimited) {
        maxlen = std::min(maxlen, _bandwidthQuota);
        if (maxlen <= 0) {
            return 0;
        }
    }
    const qint64 given = _heldBack.isEmpty() ? readFile(data, maxlen) : readHeldBack(data, maxlen);
    if (_bandwidthLimited && given > 0) {
        // The limit pays for what the body gives out, once: bytes read and held back are paid for when they go,
        // and nothing is paid for bytes a seek drops before they went.
        _bandwidthQuota -= given;
    }
    return given;
}

qint64 UploadDevice::readFile(char *data, qint64 maxlen)
{
    const qint64 count = _file.read(data, maxlen);
    if (count == 0) {
        // The window was measured when the device opened: a file that has ended before it shrank meanwhile.
        // Waiting for more data would hold the request until it times out.
        qCWarning(lcUploadDevice) << "The file" << _fileName << "ended" << (_size - _read)
                                  << "bytes before the expected end";
        setErrorString(tr("The file shrank while it was being uploaded"));
        return -1;
    }
    if (count < 0) {
        qCWarning(lcUploadDevice) << "Could not read from" << _fileName << _file.errorString() << count;
        setErrorString(_file.errorString());
        return -1;
    }
    // A file cut below the window's end ends the body at its new end (above). Any other change since the device
    // opened (a write moves the change time even when the modification time is put back, a file put in its place
    // has another inode) means that what was read may be of two versions of the file: the body ends here, and the
    // next sync sends the file as it is then. A write that the bytes read show has moved the change time before.
    const auto now = FileSystem::fileIdentity(_file.handle());
    if (now.size >= _start + _size && !isStillOpenedFile(now)) {
        qCWarning(lcUploadDevice) << "The file" << _fileName << "changed while it was read for its upload";
        return failChanged();
    }
    const qint64 offset = _start + _read;
    if (_digest) {
        _digest->add(offset, data, count);
        if (offset + count == _digest->fileSize() && _digest->verdict() != SentBytesDigest::Verdict::None) {
            // the end of the file: it goes out once the digest has agreed with the checksum
            _heldBack = QByteArray(data, count);
            return readHeldBack(data, maxlen);
        }
    }
    _read += count;
    return count;
}

bool UploadDevice::atEnd() const
{
    return _read >= _size;
}

qint64 UploadDevice::bytesAvailable() const
{
    return QIODevice::bytesAvailable() + _size - _read;
}

bool UploadDevice::seek(qint64 pos)
{
    if (!QIODevice::seek(pos)) {
        return false;
    }
    if (pos < 0 || pos > _size) {
        return false;
    }
    _heldBack.clear();
    _read = pos;
    return _file.seek(_start + pos);
}

void UploadDevice::giveBandwidthQuota(qint64 bytes)
{
    if (!atEnd()) {
        _bandwidthQuota = bytes;
        postReadyRead();
    }
}

void UploadDevice::setBandwidthLimited(bool limited)
{
    _bandwidthLimited = limited;
    postReadyRead();
}

void UploadDevice::setChoked(bool choked)
{
    _choked = choked;
    if (!_choked) {
        postReadyRead();
    }
}

void UploadDevice::slotJobUploadProgress(qint64 sent, qint64 total)
{
    if (sent == 0 || total == 0) {
        return;
    }
    _progressSent = sent;
}

// ---- PUTFileJob ----------------------------------------------------------------------------------------------

namespace {
// Bodies from this size on go through the transfer library where that is possible; smaller ones gain nothing
// from it.
constexpr qint64 directUploadMinimumSize = 1024 * 1024;
} // namespace

PUTFileJob::PUTFileJob(const AccountPtr &account, const QString &path, QIODevice *device,
    const QMap<QByteArray, QByteArray> &headers, int chunk, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _chunk(chunk)
    , _device(device)
    , _headers(headers)
{
    _device->setParent(this);
    setAnswerDeadline(AnswerDeadline::AfterBody);
    abortWhenFileChanges();
}

PUTFileJob::PUTFileJob(const AccountPtr &account, const QUrl &url, QIODevice *device,
    const QMap<QByteArray, QByteArray> &headers, int chunk, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _chunk(chunk)
    , _device(device)
    , _headers(headers)
    , _url(url)
{
    _device->setParent(this);
    setAnswerDeadline(AnswerDeadline::AfterBody);
    abortWhenFileChanges();
}

void PUTFileJob::abortWhenFileChanges()
{
    if (auto *uploadDevice = qobject_cast<UploadDevice *>(_device)) {
        // from within the read: the request ends once the reader has heard of the failed read
        connect(uploadDevice, &UploadDevice::changedWhileRead, this, &PUTFileJob::abortRunningRequest,
            Qt::QueuedConnection);
    }
}

PUTFileJob::~PUTFileJob()
{
    // the reply holds a pointer to the device: it goes first
    setReply(nullptr);
}

void PUTFileJob::abortRunningRequest()
{
    if (QNetworkReply *running = reply(); running && running->isRunning()) {
        qCInfo(lcPutJob) << "Ending the PUT of" << running->request().url() << "whose file changed";
        running->abort();
    }
}

void PUTFileJob::start()
{
    QNetworkRequest req;
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it) {
        req.setRawHeader(it.key(), it.value());
    }
    req.setPriority(QNetworkRequest::LowPriority);

    const QUrl url = _url.isValid() ? _url : makeDavUrl(path());
    QNetworkReply *reply = nullptr;
    QString notDirect;
    if (_device->size() - _device->pos() >= directUploadMinimumSize
        && CurlReply::canSend(account(), url, QNetworkAccessManager::PutOperation, &notDirect)) {
        // a large body goes through the transfer library, in large blocks
        req.setUrl(url);
        reply = CurlReply::put(account(), req, _device);
        adoptRequestWithBody(reply, _device);
    } else {
        if (_device->size() - _device->pos() >= directUploadMinimumSize) {
            qCDebug(lcPutJob) << "PUT of" << url << "through the access manager:" << notDirect;
        }
        reply = sendRequest("PUT", url, req, _device);
    }
    const QByteArray requestId = reply->request().rawHeader("X-Request-ID");
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcPutJob) << " Network error: " << reply->errorString();
    }
    connect(reply, &QNetworkReply::uploadProgress, this, [requestId](qint64 sent, qint64 total) {
        qCDebug(lcPutJob) << requestId << "upload progress" << sent << total;
    });
    connect(reply, &QNetworkReply::uploadProgress, this, &PUTFileJob::uploadProgress);
    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);
    _requestTimer.start();
    AbstractNetworkJob::start();
}

QString PUTFileJob::errorString() const
{
    return _errorString.isEmpty() ? AbstractNetworkJob::errorString() : _errorString;
}

bool PUTFileJob::finished()
{
    _device->close();
    qCInfo(lcPutJob) << "PUT of" << reply()->request().url().toString() << "FINISHED WITH STATUS" << replyStatusString()
                     << reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute)
                     << reply()->attribute(QNetworkRequest::HttpReasonPhraseAttribute);
    Q_EMIT finishedSignal();
    return true;
}

// ---- PollJob -------------------------------------------------------------------------------------------------

PollJob::PollJob(const AccountPtr &account, const QString &path, const SyncFileItemPtr &item, SyncJournalDb *journal,
    const QString &localPath, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _journal(journal)
    , _localPath(localPath)
    , _item(item)
{
}

void PollJob::start()
{
    if (!_sinceFirstAttempt.isValid()) {
        _sinceFirstAttempt.start();
    }
    ++_attempts;
    setTimeout(120 * 1000);

    // The server names an absolute path on its own host: only scheme and authority come from the account URL.
    const QUrl accountUrl = account()->url();
    const QString pollPath = path();
    const QUrl url = QUrl::fromUserInput(accountUrl.scheme() + QStringLiteral("://") + accountUrl.authority()
        + (pollPath.startsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + pollPath);
    if (!url.isValid() || url.scheme() != accountUrl.scheme() || url.host() != accountUrl.host()
        || url.port() != accountUrl.port()) {
        // never send the account's credentials elsewhere
        qCWarning(lcPollJob) << "Refusing the poll path" << pollPath << "of" << _item->_path;
        _item->_status = SyncFileItem::NormalError;
        _item->_errorString = tr("The server named an invalid address to poll for the result");
        removePollInfo();
        QTimer::singleShot(0, this, [this] {
            Q_EMIT finishedSignal();
            deleteLater();
        });
        return;
    }

    auto *reply = sendRequest("GET", url);
    // a slow answer that is still arriving does not time out
    connect(reply, &QNetworkReply::downloadProgress, this, &AbstractNetworkJob::resetTimeout);
    AbstractNetworkJob::start();
}

bool PollJob::pollAgainLater(int delayMs)
{
    if (_attempts >= _schedule.maxAttempts || _sinceFirstAttempt.elapsed() + delayMs > _schedule.maxDurationMs) {
        qCWarning(lcPollJob) << "Giving up polling for" << _item->_path << "after" << _attempts << "attempts and"
                             << _sinceFirstAttempt.elapsed() << "ms";
        return false;
    }
    QTimer::singleShot(delayMs, this, &PollJob::start);
    return true;
}

void PollJob::removePollInfo()
{
    if (!_journal) {
        return;
    }
    SyncJournalDb::PollInfo info;
    info._path = _item->_path;
    _journal->setPollInfo(info);
    _journal->commit(QStringLiteral("remove poll info"));
}

PollJob::DocumentVerdict PollJob::applyStatusDocument(const QByteArray &body, SyncFileItem &item)
{
    QJsonParseError jsonError {};
    const QJsonDocument document = QJsonDocument::fromJson(body.trimmed(), &jsonError);
    if (jsonError.error != QJsonParseError::NoError || !document.isObject()) {
        item._errorString = tr("Invalid JSON reply from the poll URL");
        item._status = SyncFileItem::NormalError;
        return DocumentVerdict::Invalid;
    }
    const QJsonObject status = document.object();
    const QString statusString = status.value(QStringLiteral("status")).toString();
    if (statusString == QStringLiteral("init") || statusString == QStringLiteral("started")) {
        return DocumentVerdict::Pending;
    }

    item._httpResultCode = static_cast<quint16>(status.value(QStringLiteral("errorCode")).toInt());
    if (statusString == QStringLiteral("finished")) {
        item._status = SyncFileItem::Success;
        item._fileId = status.value(QStringLiteral("fileId")).toString().toUtf8();
        item._etag = parseEtag(status.value(QStringLiteral("ETag")).toString().toUtf8().constData());
        if (item._etag.isEmpty() || item._fileId.isEmpty()) {
            // without them the journal would record a state the server never confirmed
            item._status = SyncFileItem::NormalError;
            item._errorString = tr("The server finished the operation without naming the file's ETag and id");
        }
    } else {
        item._status = classifyNetworkError(QNetworkReply::UnknownContentError, item._httpResultCode);
        item._errorString = status.value(QStringLiteral("errorMessage")).toString();
        if (item._errorString.isEmpty()) {
            // a failure is never reported without a reason
            item._errorString = tr("The server could not finish processing the file");
        }
    }
    return DocumentVerdict::Done;
}

bool PollJob::finished()
{
    QNetworkReply *reply = this->reply();
    const QNetworkReply::NetworkError error = reply->error();
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (error != QNetworkReply::NoError) {
        _item->_httpResultCode = static_cast<quint16>(httpStatus);
        _item->_requestId = requestId();
        _item->_status = classifyNetworkError(error, httpStatus);
        _item->_errorString = errorString();
        const auto exception = getExceptionFromReply(reply);
        _item->_serverExceptionName = QString::fromUtf8(exception.first);
        _item->_serverExceptionMessage = QString::fromUtf8(exception.second);

        if (_item->_status != SyncFileItem::FatalError && httpStatus < 400) {
            // the connection ended without an answer: the operation may still be running
            if (pollAgainLater(_schedule.retryIntervalMs)) {
                return false;
            }
            removePollInfo();
        } else if (_item->_status != SyncFileItem::FatalError && httpStatus != 503) {
            removePollInfo();
        }
        Q_EMIT finishedSignal();
        return true;
    }

    const QByteArray body = reply->readAll().trimmed();
    const QByteArray etagBefore = _item->_etag;
    const auto verdict = applyStatusDocument(body, *_item);
    qCInfo(lcPollJob) << ">" << body << "<" << httpStatus << verdict;
    switch (verdict) {
    case DocumentVerdict::Invalid:
        // the record stays: a later run asks again
        Q_EMIT finishedSignal();
        return true;
    case DocumentVerdict::Pending:
        if (pollAgainLater(_schedule.pollIntervalMs)) {
            return false;
        }
        _item->_status = SyncFileItem::SoftError;
        _item->_errorString = tr("The server did not finish processing the file in time");
        removePollInfo();
        Q_EMIT finishedSignal();
        return true;
    case DocumentVerdict::Done:
        break;
    }

    _item->_responseTimestamp = responseTimestamp();
    if (_item->_status == SyncFileItem::Success) {
        // a lock taken meanwhile is known to the journal under the file's previous ETag
        SyncJournalFileRecord record;
        if (_journal && _journal->getFileRecord(_item->destination(), &record) && record.isValid()
            && record._etag != etagBefore) {
            _item->updateLockStateFromDbRecord(record);
        }
    }
    removePollInfo();
    Q_EMIT finishedSignal();
    return true;
}

// ---- PropagateUploadFileCommon -------------------------------------------------------------------------------

PropagateUploadFileCommon::PropagateUploadFileCommon(CorvelPropagator *propagator, const SyncFileItemPtr &item)
    : PropagateItemJob(propagator, item)
{
}

void PropagateUploadFileCommon::start()
{
    auto *p = propagator();
    QString parentPath;
    SyncJournalFileRecord parentRecord;
    QString error;
    if (!renameLocallyAndReadParentRecord(&parentPath, &parentRecord, &error)) {
        done(SyncFileItem::NormalError, error, ErrorCategory::GenericError);
        return;
    }

    const auto account = p->account();
    if (parentRecord.isValid()
        && parentRecord._e2eEncryptionStatus != EncryptionStatusEnums::JournalDbEncryptionStatus::NotEncrypted) {
        if (!PropagateUploadEncrypted::canEncrypt(account)) {
            // Never send plain content into an encrypted folder: without the encryption there is no upload.
            qCWarning(lcPropagateUpload) << "Error setting up encryption." << _item->_path;
            done(SyncFileItem::NormalError, tr("Failed to upload encrypted file."), ErrorCategory::GenericError);
            return;
        }
        const QString remoteParentPath
            = parentRecord._e2eMangledName.isEmpty() ? parentPath : QString::fromUtf8(parentRecord._e2eMangledName);
        _encryptedUpload = new PropagateUploadEncrypted(p, remoteParentPath, _item, this);
        connect(_encryptedUpload, &PropagateUploadEncrypted::finalized, this,
            &PropagateUploadFileCommon::setupEncryptedFile);
        connect(_encryptedUpload, &PropagateUploadEncrypted::error, this, [this] {
            qCWarning(lcPropagateUpload) << "Error setting up encryption." << _item->_path;
            done(SyncFileItem::FatalError, tr("Failed to upload encrypted file."), ErrorCategory::GenericError);
        });
        _encryptedUpload->start();
        return;
    }
    setupUnencryptedFile();
}

void PropagateUploadFileCommon::setupEncryptedFile(const QString &path, const QString &filename, quint64 size)
{
    qCDebug(lcPropagateUpload) << "Starting to upload encrypted file" << path << filename << size;
    _isEncryptedUpload = true;
    _item->_encryptionStatus = EncryptionStatusEnums::ItemEncryptionStatus::EncryptedMigratedV2_0;
    _fileToUpload._path = path;
    _fileToUpload._file = filename;
    _fileToUpload._size = static_cast<qint64>(size);
    startUploadFile();
}

void PropagateUploadFileCommon::setupUnencryptedFile()
{
    _isEncryptedUpload = false;
    _fileToUpload._file = _item->_path;
    _fileToUpload._size = _item->_size;
    _fileToUpload._path = propagator()->fullLocalPath(_fileToUpload._file);
    startUploadFile();
}

void PropagateUploadFileCommon::startUploadFile()
{
    auto *p = propagator();
    if (p->_abortPending) {
        return;
    }
    if (hasCaseClashAccessibilityProblem(p, _fileToUpload._file)) {
        done(SyncFileItem::NormalError,
            tr("File %1 cannot be uploaded because another file with the same name, differing only in case, exists")
                .arg(QDir::toNativeSeparators(_item->_path)),
            ErrorCategory::GenericError);
        return;
    }

    const QString quotaKey = QFileInfo(_fileToUpload._file).path();
    const qint64 quotaGuess = p->_folderQuota.value(quotaKey, std::numeric_limits<qint64>::max());
    if (_fileToUpload._size > quotaGuess) {
        // refused before a single byte goes out: the server has said it has no room for this much
        _item->_httpResultCode = 507;
        Q_EMIT p->insufficientRemoteStorage();
        done(SyncFileItem::DetailError,
            tr("Upload of %1 exceeds the quota for the folder").arg(Utility::octetsToString(_fileToUpload._size)),
            ErrorCategory::InsufficientRemoteStorage);
        return;
    }

    p->_activeJobList.append(this);

    if (!_deleteExisting) {
        qCDebug(lcPropagateUpload) << "Running the compute checksum";
        slotComputeContentChecksum();
        return;
    }

    qCDebug(lcPropagateUpload) << "Deleting the current";
    deleteExisting(_item->_etag);
}

void PropagateUploadFileCommon::deleteExisting(const QByteArray &etag)
{
    auto *p = propagator();
    QMap<QByteArray, QByteArray> deleteHeaders;
    if (_encryptedUpload && !_encryptedUpload->folderToken().isEmpty()) {
        deleteHeaders[QByteArrayLiteral("e2e-token")] = _encryptedUpload->folderToken();
    }
    auto *job = new DeleteJob(p->account(), p->fullRemotePath(_fileToUpload._file), deleteHeaders, this);
    // The folder goes only as it was seen: a file the other device put into it since, or changed there, stays.
    job->setExpectedEtag(etag);
    addJob(job);
    connect(job, &DeleteJob::finishedSignal, this, [this, job] {
        // Answered: the job is no request of this upload any more, though the event loop deletes it only later.
        // The last chunk starts only when no other request of the upload runs; a checksum known at once, or one
        // whose result comes back before that deletion, would otherwise find the job still listed and the upload
        // would wait for an answer that has come already.
        takeReply(job, ForgetJob);
        if (job->reply() && job->reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 412) {
            existingChangedOnServer();
            return;
        }
        // otherwise whatever the outcome: the upload that follows settles it
        slotComputeContentChecksum();
    });
    job->start();
}

void PropagateUploadFileCommon::existingChangedOnServer()
{
    _item->_httpResultCode = 412;
    if (_isEncryptedUpload || std::exchange(_existingCheckedAgain, true)) {
        propagator()->_activeJobList.removeOne(this);
        doneReplacedItemChangedOnServer();
        return;
    }
    // One more look: this run's own moves out of the folder changed its ETag too.
    auto *check = new RemoteFolderCheck(propagator(), _item->_path, [](const QString &path) { return path; }, this);
    connect(check, &RemoteFolderCheck::finished, this, [this, check](RemoteFolderCheck::Outcome outcome) {
        check->deleteLater();
        if (_aborting || propagator()->_abortPending) {
            return;
        }
        switch (outcome) {
        case RemoteFolderCheck::Outcome::Unchanged:
            deleteExisting(check->listedEtag());
            return;
        case RemoteFolderCheck::Outcome::Gone:
            slotComputeContentChecksum();
            return;
        case RemoteFolderCheck::Outcome::Changed:
            propagator()->_activeJobList.removeOne(this);
            doneReplacedItemChangedOnServer();
            return;
        }
    });
    check->start();
}

void PropagateUploadFileCommon::slotComputeContentChecksum()
{
    auto *p = propagator();
    qCDebug(lcPropagateUpload) << "Trying to compute the checksum of the file" << _item->_path;
    if (p->_abortPending) {
        return;
    }

    const QString filePath = p->fullLocalPath(_item->_path);
    _item->_modtime = FileSystem::getModTime(filePath);
    if (_item->_modtime <= 0) {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        qCInfo(lcPropagateUpload) << "File" << filePath << "has invalid modification time of" << _item->_modtime
                                  << "-- trying to update it to" << now;
        if (FileSystem::setModTime(filePath, now)) {
            _item->_modtime = now;
        } else {
            qCWarning(lcPropagateUpload) << "Could not update modification time for" << filePath;
            slotOnErrorStartFolderUnlock(SyncFileItem::NormalError,
                tr("File %1 has invalid modification time. Do not upload to the server.")
                    .arg(QDir::toNativeSeparators(_item->_path)));
            return;
        }
    }

    // The state the checksum is taken of: what is sent later must still be this file, unchanged.
    _sourceIdentity = FileSystem::fileIdentity(filePath);
    _uploadIdentity = _fileToUpload._path == filePath ? _sourceIdentity : FileSystem::fileIdentity(_fileToUpload._path);

    const QByteArray checksumType = p->account()->capabilities().preferredUploadChecksumType();
    QByteArray existingType;
    QByteArray existingChecksum;
    if (parseChecksumHeader(_item->_checksumHeader, &existingType, &existingChecksum) && existingType == checksumType
        && !existingChecksum.isEmpty()) {
        slotComputeTransmissionChecksum(existingType, existingChecksum);
        return;
    }

    // When the content checksum doubles as the transmission checksum and only the last request of the variant
    // carries it, the file is read for it while it is sent instead of before.
    if (!_isEncryptedUpload && !checksumType.isEmpty() && contentChecksumIsTransmissionChecksum(checksumType)
        && canSendBeforeChecksum()) {
        qCDebug(lcPropagateUpload) << "The checksum of" << _item->_path << "is computed during the transfer";
        _checksumFollowsTransfer = true;
        slotStartUpload(QByteArray(), QByteArray());
        return;
    }

    auto *computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(checksumType);
    connect(computeChecksum, &ComputeChecksum::done, this, &PropagateUploadFileCommon::slotComputeTransmissionChecksum);
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    // The content checksum describes the local file; for an encrypted upload that is the plain text, not the
    // encrypted copy that is sent.
    computeChecksum->start(filePath);
}

void PropagateUploadFileCommon::slotComputeTransmissionChecksum(
    const QByteArray &contentChecksumType, const QByteArray &contentChecksum)
{
    _item->_checksumHeader = makeChecksumHeader(contentChecksumType, contentChecksum);

    const auto &capabilities = propagator()->account()->capabilities();
    // The encrypted copy differs from the local file: its transmission checksum is always its own.
    if (!_isEncryptedUpload && !contentChecksumType.isEmpty()
        && (capabilities.supportedChecksumTypes().contains(contentChecksumType)
            || (!contentChecksum.isEmpty() && contentChecksumIsTransmissionChecksum(contentChecksumType)))) {
        // the content checksum doubles as the transmission checksum
        slotStartUpload(contentChecksumType, contentChecksum);
        return;
    }

    auto *computeChecksum = new ComputeChecksum(this);
    computeChecksum->setChecksumType(uploadChecksumEnabled() ? capabilities.uploadChecksumType() : QByteArray());
    connect(computeChecksum, &ComputeChecksum::done, this, &PropagateUploadFileCommon::slotStartUpload);
    connect(computeChecksum, &ComputeChecksum::done, computeChecksum, &QObject::deleteLater);
    computeChecksum->start(_fileToUpload._path);
}

bool PropagateUploadFileCommon::contentChecksumIsTransmissionChecksum(const QByteArray &contentChecksumType) const
{
    // Either the server takes the content checksum's type, or the type sent with uploads is that type anyway: the
    // same digest of the same file, computed once.
    const auto &capabilities = propagator()->account()->capabilities();
    return capabilities.supportedChecksumTypes().contains(contentChecksumType)
        || (uploadChecksumEnabled() && capabilities.uploadChecksumType() == contentChecksumType);
}

void PropagateUploadFileCommon::slotStartUpload(
    const QByteArray &transmissionChecksumType, const QByteArray &transmissionChecksum)
{
    auto *p = propagator();
    p->_activeJobList.removeOne(this);

    _transmissionChecksumHeader = makeChecksumHeader(transmissionChecksumType, transmissionChecksum);
    if (_checksumFollowsTransfer) {
        // whatever discovery found is of another type; the checksum computed during the transfer replaces it
        _item->_checksumHeader.clear();
    } else if (_item->_checksumHeader.isEmpty()) {
        _item->_checksumHeader = _transmissionChecksumHeader;
    }

    const QString fullFilePath = _fileToUpload._path;
    const QString originalFilePath = p->fullLocalPath(_item->_path);

    if (!FileSystem::fileExists(fullFilePath)) {
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, tr("File Removed (start upload) %1").arg(fullFilePath));
        return;
    }
    const QString invalidMtime = tr("File %1 has invalid modification time. Do not upload to the server.")
                                     .arg(QDir::toNativeSeparators(_item->_path));
    const qint64 prevModtime = _item->_modtime;
    if (prevModtime <= 0) {
        slotOnErrorStartFolderUnlock(SyncFileItem::NormalError, invalidMtime);
        return;
    }
    _item->_modtime = FileSystem::getModTime(originalFilePath);
    if (_item->_modtime <= 0) {
        slotOnErrorStartFolderUnlock(SyncFileItem::NormalError, invalidMtime);
        return;
    }
    if (prevModtime != _item->_modtime) {
        p->_anotherSyncNeeded = true;
        qCDebug(lcPropagateUpload) << "prevModtime" << prevModtime << "Curr" << _item->_modtime;
        slotOnErrorStartFolderUnlock(
            SyncFileItem::SoftError, tr("Local file changed during syncing. It will be resumed."));
        return;
    }

    const qint64 prevFileToUploadSize = _fileToUpload._size;
    const qint64 prevItemSize = _item->_size;
    _fileToUpload._size = FileSystem::getSize(fullFilePath);
    _item->_size = FileSystem::getSize(originalFilePath);
    const bool sizeChanged = _item->_instruction == ROdidEnums::RODID_INSTRUCTION_NEW
        && (prevFileToUploadSize != 0 || prevItemSize != 0)
        && (_fileToUpload._size != prevFileToUploadSize || _item->_size != prevItemSize);
    if (sizeChanged) {
        qCWarning(lcPropagateUpload) << "File sizes changed between discovery and propagation phase"
                                     << " fileToUpload.path=" << fullFilePath
                                     << " fileToUpload.size=" << _fileToUpload._size
                                     << " prevFileToUploadSize=" << prevFileToUploadSize
                                     << " item.file=" << _item->_path << " item.size=" << _item->_size
                                     << " prevItemSize=" << prevItemSize;
    }
    if (sizeChanged || fileChangedTooRecently()) {
        p->_anotherSyncNeeded = true;
        slotOnErrorStartFolderUnlock(SyncFileItem::SoftError, tr("Local file changed during sync."));
        return;
    }

    // What the bodies read is digested as it goes, in the type of the checksum the upload announces (the one
    // computed beside the transfer comes later), and held against it.
    QByteArray digestType;
    QByteArray expected;
    if (_checksumFollowsTransfer) {
        digestType = p->account()->capabilities().preferredUploadChecksumType();
    } else if (!parseChecksumHeader(_transmissionChecksumHeader, &digestType, &expected) && !_isEncryptedUpload) {
        parseChecksumHeader(_item->_checksumHeader, &digestType, &expected);
    }
    if (!digestType.isEmpty()) {
        _sentDigest
            = new SentBytesDigest(digestType, _fileToUpload._size, SentBytesDigest::Digesting::InBackground, this);
        _sentDigest->setExpected(expected);
    }

    doStartUpload();
}

bool PropagateUploadFileCommon::fileChangedTooRecently() const
{
    const QDateTime modified = Utility::qDateTimeFromTime_t(_item->_modtime);
    if (!modified.isValid()) {
        return false;
    }
    const qint64 age = modified.msecsTo(QDateTime::currentDateTimeUtc());
    return age < SyncEngine::minimumFileAgeForUpload.count() && age >= -9999;
}

void PropagateUploadFileCommon::slotOnErrorStartFolderUnlock(SyncFileItem::Status status, const QString &errorString)
{
    done(status, errorString, ErrorCategory::GenericError);
}

QMap<QByteArray, QByteArray> PropagateUploadFileCommon::headers()
{
    QMap<QByteArray, QByteArray> headers;
    headers[QByteArrayLiteral("Content-Type")] = QByteArrayLiteral("application/octet-stream");
    if (_item->_modtime <= 0) {
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_path << _item->_modtime;
    }
    headers[QByteArrayLiteral("X-KQ-Mtime")] = QByteArray::number(_item->_modtime);
    if (qEnvironmentVariableIntValue("CORVEL_LAZYOPS") != 0) {
        headers[QByteArrayLiteral("KQ-LazyOps")] = QByteArrayLiteral("true");
    }
    if (!_item->_etag.isEmpty() && _item->_etag != "empty_etag"
        && _item->_instruction != ROdidEnums::RODID_INSTRUCTION_NEW
        && _item->_instruction != ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE && !_deleteExisting) {
        headers[QByteArrayLiteral("If-Match")] = '"' + _item->_etag + '"';
    } else if (_item->_instruction == ROdidEnums::RODID_INSTRUCTION_NEW && !_deleteExisting) {
        // A file new here is new there too: one that reached the server meanwhile (from another device, or this
        // upload's own body applied late after the program was stopped) is not replaced; the next run finds both.
        headers[QByteArrayLiteral("If-None-Match")] = QByteArrayLiteral("*");
    }

    if (_encryptedUpload) {
        const QByteArray token = _encryptedUpload->folderToken();
        if (!token.isEmpty()) {
            headers[QByteArrayLiteral("e2e-token")] = token;
        }
    }

    addConflictHeaders(propagator()->_journal->conflictRecord(_item->_path.toUtf8()), headers);
    return headers;
}

QByteArray PropagateUploadFileCommon::lockTokenIfHeader() const
{
    if (_item->_lockOwnerType != SyncFileItemEnums::LockOwnerType::TokenLock
        || _item->_lockStatus != SyncFileItemEnums::LockStatus::LockedItem
        || _item->_instruction == ROdidEnums::RODID_INSTRUCTION_NEW
        || _item->_instruction == ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE) {
        return {};
    }
    // The server finds the lock by the resource it names: the file's full path below the WebDAV root, as it is
    // on the server, not relative to the sync folder.
    const auto account = propagator()->account();
    const QString remotePath = Utility::noLeadingSlashPath(propagator()->fullRemotePath(_fileToUpload._file));
    const QByteArray url
        = Utility::trailingSlashPath(account->davUrl().toString()).toUtf8() + QUrl::toPercentEncoding(remotePath, "/");
    return "<" + url + "> (<opaquelocktoken:" + _item->_lockToken.toUtf8() + ">)";
}

void PropagateUploadFileCommon::addJob(AbstractNetworkJob *job)
{
    _jobs.append(job);
    // compared by address: the job is no longer an AbstractNetworkJob when destroyed() arrives
    connect(job, &QObject::destroyed, this, [this, job] { _jobs.removeAll(job); });
}

void PropagateUploadFileCommon::slotJobDestroyed(QObject *job)
{
    // called with jobs that are still alive
    _jobs.removeIf([job](AbstractNetworkJob *entry) { return static_cast<QObject *>(entry) == job; });
}

bool PropagateUploadFileCommon::takeReply(QObject *job, ReplySteps steps)
{
    ROD_ASSERT(job);
    if (!job) {
        return false;
    }
    if (steps.testFlag(ForgetJob)) {
        slotJobDestroyed(job);
    }
    if (steps.testFlag(LeaveActiveList)) {
        propagator()->_activeJobList.removeOne(this);
    }
    return !(steps.testFlag(IgnoreWhenFinished) && _finished);
}

std::unique_ptr<UploadDevice> PropagateUploadFileCommon::openUploadDevice(
    qint64 start, qint64 size, const QLoggingCategory &(*category)())
{
    auto *p = propagator();
    if (FileSystem::isFileLocked(_fileToUpload._path, FileSystem::LockMode::SharedRead)) {
        Q_EMIT p->seenLockedFile(_fileToUpload._path);
        abortWithError(SyncFileItem::FileLocked,
            tr("File is locked preventing syncing it", "Generic warning message when a locked file cannot be synced"));
        return nullptr;
    }
    auto device = std::make_unique<UploadDevice>(_fileToUpload._path, start, size, p->_bandwidthManager);
    device->setExpectedIdentity(_uploadIdentity);
    device->setSentBytesDigest(_sentDigest);
    if (!device->open(QIODevice::ReadOnly)) {
        qCWarning(category) << "Could not prepare upload device: " << device->errorString();
        if (device->fileChanged()) {
            p->_anotherSyncNeeded = true;
            forgetTransferOfChangedFile();
            abortWithError(SyncFileItem::SoftError, tr("Local file changed during sync."));
            return nullptr;
        }
        abortWithError(SyncFileItem::SoftError, device->errorString());
        return nullptr;
    }
    return device;
}

bool PropagateUploadFileCommon::localFileReplacedUnseen() const
{
    if (_sentDigest && _sentDigest->verdict() == SentBytesDigest::Verdict::Differs) {
        return true;
    }
    const QString sourcePath = propagator()->fullLocalPath(_item->_path);
    if (_sourceIdentity.exists && FileSystem::fileIdentity(sourcePath) != _sourceIdentity) {
        return true;
    }
    return _uploadIdentity.exists && _fileToUpload._path != sourcePath
        && FileSystem::fileIdentity(_fileToUpload._path) != _uploadIdentity;
}

void PropagateUploadFileCommon::forgetTransferOfChangedFile()
{
    // An upload info whose time no file has is never continued (the chunks of another version are removed then),
    // and is never taken for this upload having reached the server.
    auto *journal = propagator()->_journal;
    auto info = journal->getUploadInfo(_item->_path);
    if (!info._valid || info._modtime == 0) {
        return;
    }
    info._modtime = 0;
    journal->setUploadInfo(_item->_path, info);
    journal->commit(QStringLiteral("Upload info"));
}

bool PropagateUploadFileCommon::localFileStillUploadable()
{
    auto *p = propagator();
    const QString fullFilePath = p->fullLocalPath(_item->_path);
    if (!FileSystem::fileExists(fullFilePath)) {
        if (!_finished) {
            abortWithError(SyncFileItem::SoftError, tr("The local file was removed during sync."));
            return false;
        }
        p->_anotherSyncNeeded = true;
    }
    const bool sizeAndTimeKept = FileSystem::verifyFileUnchanged(fullFilePath, _item->_size, _item->_modtime);
    // Size and time do not show a write whose time was put back, nor a file of the same size and time put in
    // the file's place: its identity and the bytes sent do.
    const bool replacedUnseen = sizeAndTimeKept && localFileReplacedUnseen();
    if (!sizeAndTimeKept || replacedUnseen) {
        p->_anotherSyncNeeded = true;
        if (!_finished) {
            forgetTransferOfChangedFile();
            abortWithError(SyncFileItem::SoftError, tr("Local file changed during sync."));
            return false;
        }
        if (replacedUnseen) {
            _recordMustNotVouch = true;
        }
    }
    return true;
}

void PropagateUploadFileCommon::startPollJob(const QString &path)
{
    auto *p = propagator();
    auto *job = new PollJob(p->account(), path, _item, p->_journal, p->localPath(), this);
    connect(job, &PollJob::finishedSignal, this, &PropagateUploadFileCommon::slotPollFinished);

    SyncJournalDb::PollInfo info;
    info._path = _item->_path;
    info._pollPath = path;
    info._modtime = _item->_modtime;
    if (info._modtime <= 0) {
        qCWarning(lcPropagateUpload) << "invalid modified time" << _item->_path << _item->_modtime;
    }
    info._fileSize = _item->_size;
    p->_journal->setPollInfo(info);
    p->_journal->commit(QStringLiteral("add poll info"));

    p->_activeJobList.append(this);
    job->start();
}

void PropagateUploadFileCommon::slotPollFinished()
{
    auto *job = qobject_cast<PollJob *>(sender());
    if (!takeReply(job, LeaveActiveList)) {
        return;
    }
    if (job->_item->_status != SyncFileItem::Success) {
        done(job->_item->_status, job->_item->_errorString, ErrorCategory::GenericError);
        return;
    }
    finalize();
}

void PropagateUploadFileCommon::finalize()
{
    auto *p = propagator();
    // the server holds the new content from here on
    _contentStored = true;
    const QString quotaKey = QFileInfo(_item->_path).path();
    if (auto it = p->_folderQuota.find(quotaKey); it != p->_folderQuota.end()) {
        *it -= _fileToUpload._size;
    }

    // the last look at the local file, after the answer that made the upload the server's file: the upload has
    // finished, whatever it finds
    localFileStillUploadable();
    auto recorded = *_item;
    if (_recordMustNotVouch) {
        // The server has what was sent; the local file, of the same size and time, may be other bytes. A record
        // of a time no file has keeps the server's version and lets the next run see the file as changed.
        qCWarning(lcPropagateUpload) << "The local file" << _item->_path
                                     << "is no longer the one that was uploaded; it goes again in the next sync";
        recorded._modtime = 0;
    }
    const auto result = p->updateMetadata(recorded, Vfs::DatabaseMetadata);
    if (doneIfMetadataUpdateFailed(result, _item->_path)) {
        return;
    }

    if (_item->_instruction == ROdidEnums::RODID_INSTRUCTION_NEW
        || _item->_instruction == ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE) {
        if (const auto &vfs = p->syncOptions()._vfs) {
            const auto pin = vfs->pinState(_item->_path);
            if (pin && *pin == PinState::OnlineOnly && !vfs->setPinState(_item->_path, PinState::Unspecified)) {
                qCWarning(lcPropagateUpload) << "Could not set pin state of" << _item->_path << "to unspecified";
            }
        }
    }

    p->_journal->setUploadInfo(_item->_path, SyncJournalDb::UploadInfo());
    p->_journal->commit(QStringLiteral("upload file start"));
    if (_recordMustNotVouch) {
        done(SyncFileItem::SoftError, tr("Local file changed during sync."), ErrorCategory::GenericError);
        return;
    }
    done(SyncFileItem::Success, QString(), ErrorCategory::NoError);
}

bool PropagateUploadFileCommon::handleErrorOrPoll(AbstractNetworkJob *job)
{
    QNetworkReply *reply = job->reply();
    const int httpStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    _item->_httpResultCode = static_cast<quint16>(httpStatus);
    _item->_responseTimestamp = job->responseTimestamp();
    _item->_requestId = job->requestId();

    if (reply->error() != QNetworkReply::NoError) {
        // read before the error handling consumes the body, so that the report carries it
        const auto exception = getExceptionFromReply(reply);
        _item->_serverExceptionName = QString::fromUtf8(exception.first);
        _item->_serverExceptionMessage = QString::fromUtf8(exception.second);
        commonErrorHandling(job);
        return true;
    }

    if (httpStatus == 202) {
        const QString pollPath = QString::fromUtf8(reply->rawHeader("KQ-JobStatus-Location"));
        if (pollPath.isEmpty()) {
            done(SyncFileItem::NormalError, tr("Poll URL missing"), ErrorCategory::GenericError);
            return true;
        }
        _finished = true;
        startPollJob(pollPath);
        return true;
    }
    return false;
}

void PropagateUploadFileCommon::commonErrorHandling(AbstractNetworkJob *job)
{
    auto *p = propagator();
    QByteArray replyContent;
    QString errorString = job->errorStringParsingBody(&replyContent);
    qCDebug(lcPropagateUpload) << replyContent;

    const int httpCode = _item->_httpResultCode;
    if (httpCode == 412 || httpCode == 423) {
        // most likely a lock token the server no longer knows
        SyncJournalFileRecord record;
        if (p->_journal->getFileRecord(_item->_path, &record) && record.isValid()
            && !record._lockstate._lockToken.isEmpty()) {
            record._lockstate._lockToken.clear();
            record._lockstate._locked = false;
            const auto written = p->_journal->setFileRecord(record);
            if (!written) {
                qCWarning(lcPropagateUpload)
                    << "Failed to clear stale lock token for" << _item->_path << written.error();
            }
        }
        _item->_lockToken.clear();
        _item->_lockStatus = SyncFileItemEnums::LockStatus::UnlockedItem;
        p->_anotherSyncNeeded = true;
        if (httpCode == 412) {
            p->_journal->schedulePathForRemoteDiscovery(_item->_path);
        }
    }

    checkResettingErrors();

    // The server refused the request: a file sent in one request is not stored there. The content it notes for
    // an answer that never comes would have the next run take the server's file (the same bytes from elsewhere)
    // for this upload and replace it with whatever the local file has become; the error count stays.
    if (httpCode >= 400 && httpCode < 500) {
        auto info = p->_journal->getUploadInfo(_item->_path);
        if (info._valid && info._transferid == 0 && !info._contentChecksum.isEmpty()) {
            info._contentChecksum.clear();
            p->_journal->setUploadInfo(_item->_path, info);
            p->_journal->commit(QStringLiteral("Upload info"));
        }
    }

    // a body that ended because the file changed while it was read (no answer of the server) is no failure of the
    // server: the changed file goes in the next sync
    if (httpCode == 0 && !localFileStillUploadable()) {
        return;
    }

    const QNetworkReply::NetworkError networkError
        = job->reply() ? job->reply()->error() : QNetworkReply::UnknownNetworkError;
    SyncFileItem::Status status = classifyNetworkError(networkError, httpCode, &p->_anotherSyncNeeded, replyContent);
    ErrorCategory category = errorCategoryFromNetworkError(networkError);

    if (httpCode == 507) {
        const QString key = QFileInfo(_item->_path).path();
        const qint64 guess = _fileToUpload._size - 1;
        auto it = p->_folderQuota.find(key);
        if (it != p->_folderQuota.end()) {
            *it = std::min(*it, guess);
        } else {
            p->_folderQuota.insert(key, guess);
        }
        status = SyncFileItem::DetailError;
        category = ErrorCategory::InsufficientRemoteStorage;
        errorString
            = tr("Upload of %1 exceeds the quota for the folder").arg(Utility::octetsToString(_fileToUpload._size));
        Q_EMIT p->insufficientRemoteStorage();
    } else if (httpCode == 400) {
        const QString exception = job->errorStringParsingBodyException(replyContent);
        if (exception.endsWith(QStringLiteral("\\InvalidPath"))) {
            errorString = tr("Unable to upload an item with invalid characters");
            status = SyncFileItem::FileNameInvalidOnServer;
        }
    }

    abortWithError(status, errorString, category);
}

void PropagateUploadFileCommon::checkResettingErrors()
{
    const int httpCode = _item->_httpResultCode;
    if (httpCode != 412
        && !propagator()->account()->capabilities().httpErrorCodesThatResetFailingChunkedUploads().contains(httpCode)) {
        return;
    }
    auto *journal = propagator()->_journal;
    auto info = journal->getUploadInfo(_item->_path);
    info._errorCount += 1;
    if (info._errorCount > 3) {
        qCInfo(lcPropagateUpload) << "Reset transfer of" << _item->_path << "due to repeated error" << httpCode;
        info = SyncJournalDb::UploadInfo();
    } else {
        qCInfo(lcPropagateUpload) << "Error count for maybe-reset error" << httpCode << "on file" << _item->_path
                                  << "is" << info._errorCount;
    }
    journal->setUploadInfo(_item->_path, info);
    journal->commit(QStringLiteral("Upload info"));
}

void PropagateUploadFileCommon::abortWithError(
    SyncFileItem::Status status, const QString &error, ErrorCategory category)
{
    if (_aborting) {
        return;
    }
    abort(Synchronous);
    done(status, error, category);
}

void PropagateUploadFileCommon::abortNetworkJobs(
    PropagatorJob::AbortType abortType, const std::function<bool(AbstractNetworkJob *job)> &filter)
{
    if (_aborting) {
        return;
    }
    _aborting = true;

    // shared with the handlers of the replies that are aborted asynchronously
    auto runningCount = std::make_shared<int>(0);

    // A run that stops must not leave the folder locked with metadata naming a file that never arrived: the lock
    // goes with a roll-back, and the abort counts as complete once it is gone.
    const bool unlockOnAbort = abortType == Asynchronous && needsFolderUnlock();
    if (unlockOnAbort) {
        ++*runningCount;
        _folderUnlockStarted = true;
        connect(_encryptedUpload, &PropagateUploadEncrypted::folderUnlocked, this, [this, runningCount] {
            --*runningCount;
            if (*runningCount == 0) {
                Q_EMIT abortFinished();
            }
        });
    }
    const auto jobs = _jobs;
    for (auto *job : jobs) {
        auto *reply = job->reply();
        if (!reply || !reply->isRunning()) {
            continue;
        }
        ++*runningCount;
        if (!filter(job)) {
            continue;
        }
        if (abortType == Asynchronous) {
            connect(reply, &QNetworkReply::finished, this, [this, runningCount] {
                --*runningCount;
                if (*runningCount == 0) {
                    Q_EMIT abortFinished();
                }
            });
        }
        reply->abort();
    }
    if (unlockOnAbort) {
        // its answer ends the abort, possibly at once
        if (!_encryptedUpload->isUnlockRunning()) {
            _encryptedUpload->unlockFolder(_contentStored
                    ? EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success
                    : EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
        }
        return;
    }
    if (*runningCount == 0 && abortType == Asynchronous) {
        Q_EMIT abortFinished();
    }
}

bool PropagateUploadFileCommon::needsFolderUnlock() const
{
    return _encryptedUpload && !_folderUnlockStarted && _encryptedUpload->isFolderLocked();
}

void PropagateUploadFileCommon::startFolderUnlock(EncryptedFolderMetadataHandler::UnlockFolderWithResult result)
{
    _folderUnlockStarted = true;
    connect(_encryptedUpload, &PropagateUploadEncrypted::folderUnlocked, this,
        &PropagateUploadFileCommon::slotFolderUnlocked, Qt::UniqueConnection);
    if (_encryptedUpload->isUnlockRunning()) {
        // an unlock is on its way already; its answer ends the job
        return;
    }
    _encryptedUpload->unlockFolder(result);
}

void PropagateUploadFileCommon::done(SyncFileItem::Status status, const QString &errorString, ErrorCategory category)
{
    _finished = true;
    if (_encryptedUpload) {
        // the encrypted copy has served its purpose, whatever the outcome
        _encryptedUpload->removeEncryptedTemporaryFile();
    }
    if (needsFolderUnlock()) {
        // The result waits for the lock's release. After a failure the server drops the metadata written under
        // the lock, so the folder never lists a file whose content did not arrive.
        // Once the content is stored the metadata describing it stays, whatever fails afterwards: rolled back, it
        // would no longer match the content.
        _uploadStatus = { status, errorString, category };
        startFolderUnlock(status == SyncFileItem::Success || _contentStored
                ? EncryptedFolderMetadataHandler::UnlockFolderWithResult::Success
                : EncryptedFolderMetadataHandler::UnlockFolderWithResult::Failure);
        return;
    }
    PropagateItemJob::done(status, errorString, category);
}

void PropagateUploadFileCommon::slotFolderUnlocked(const QByteArray &folderId, int httpReturnCode)
{
    if (_state == Finished) {
        return;
    }
    const UploadStatus stored = _uploadStatus;
    if (httpReturnCode != 200 && httpReturnCode != 204) {
        qCWarning(lcPropagateUpload) << "Failed to unlock encrypted folder" << folderId << "status" << httpReturnCode;
        if (stored.status == SyncFileItem::NoStatus || stored.status == SyncFileItem::Success) {
            // Never hidden behind success. The lock's token stays in the journal, and the next run releases it
            // with a roll-back that drops this file's metadata entry: the journal must not claim the file as
            // synced then, or the file would look deleted on the server. Without a row it goes up again.
            auto *p = propagator();
            if (!p->_journal->deleteFileRecord(_item->_path)) {
                qCWarning(lcPropagateUpload) << "Could not drop the record of" << _item->_path;
            }
            p->_journal->commit(QStringLiteral("upload not unlocked"));
            p->_anotherSyncNeeded = true;
            PropagateItemJob::done(
                SyncFileItem::NormalError, tr("Failed to unlock encrypted folder."), ErrorCategory::GenericError);
            return;
        }
    }
    // a failure keeps its own message; a failed unlock after it is only logged
    PropagateItemJob::done(stored.status, stored.message, stored.category);
}

void PropagateUploadFileCommon::scaleJobTimeoutToSize(AbstractNetworkJob *job, qint64 size)
{
    constexpr qint64 threeMinutes = 3 * 60 * 1000;
    constexpr qint64 halfHour = 30 * 60 * 1000;
    const auto scaled = static_cast<qint64>(std::llround(threeMinutes * static_cast<double>(size) / 1e9));
    const qint64 timeout = std::max(std::min(job->timeoutMsec(), halfHour), std::min(scaled, halfHour - 1));
    job->setTimeout(timeout);
}

// ---- clean-up of abandoned chunk folders ---------------------------------------------------------------------

void deleteAbandonedChunkFolders(const AccountPtr &account, const QList<uint> &transferIds)
{
    if (!account || !account->capabilities().chunkingNg()) {
        return;
    }
    for (const uint transferId : transferIds) {
        if (transferId == 0) {
            continue;
        }
        // nobody waits for it: the job deletes itself after its answer
        auto *job = new DeleteJob(account, PropagateUploadFileNG::chunkFolderUrl(account, transferId), {});
        qCInfo(lcPropagateUpload) << "Deleting the abandoned chunk folder" << transferId;
        job->start();
    }
}

} // namespace Quarn
