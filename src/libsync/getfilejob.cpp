#include "getfilejob.h"

#include "abstractcredentials.h"
#include "account.h"
#include "asserts.h"
#include "backgroundchecksums.h"
#include "backgroundfilewriter.h"
#include "checksums.h"
#include "curlreply.h"
#include "encryptionhelper.h"
#include "propagatedownload.h"
#include "utility.h"

#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QRegularExpression>

#include <algorithm>

namespace Quarn {

Q_LOGGING_CATEGORY(lcGetJob, "brelmont.sync.networkjob.get", QtInfoMsg)
Q_DECLARE_LOGGING_CATEGORY(lcPropagateDownload)

namespace {

// How much of an accepted body the reply may hold in memory before it stops reading the socket. Under a bandwidth
// limit the buffer is small, so that the limit slows the transfer down at once; without a limit a larger one lets
// the network and the disk work at the same time (a small buffer costs a thread switch every few kilobytes). The
// transfer library stops and resumes the connection each time its buffer has filled: four times the largest read
// keeps it receiving while a megabyte goes to the file.
constexpr qint64 limitedReadBufferSize = 16384;
constexpr qint64 unlimitedReadBufferSize = 4 * 1024 * 1024;
// One read from the reply at most. Large: every piece costs a write to the file and a turn of the digests, and a
// write of a megabyte costs the system far less per byte than one of a few kilobytes.
constexpr qint64 readChunkSize = 1024 * 1024;
// a body of at least this size comes through the transfer library (CurlReply)
constexpr qint64 directDownloadMinimumSize = 1024 * 1024;

bool isRedirectOrAuthChallenge(int status)
{
    switch (status) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
    case 401:
        return true;
    default:
        return false;
    }
}

} // namespace

GETFileJob::GETFileJob(const AccountPtr &account, const QString &path, QIODevice *device,
    const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeStart,
    QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _device(device)
    , _headers(headers)
    , _expectedEtagForResume(expectedEtagForResume)
    , _resumeStart(resumeStart)
{
    // The body goes to the device as it arrives.
    setMaxAnswerSize(noAnswerSizeLimit);
    setAnswerDeadline(AnswerDeadline::Paced);
}

GETFileJob::GETFileJob(const AccountPtr &account, const QUrl &url, QIODevice *device,
    const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeStart,
    QObject *parent)
    // A direct URL may carry an access token: log lines name only its host.
    : AbstractNetworkJob(account, QStringLiteral("[direct download from %1]").arg(url.host()), parent)
    , _device(device)
    , _headers(headers)
    , _expectedEtagForResume(expectedEtagForResume)
    , _resumeStart(resumeStart)
    , _directDownloadUrl(url)
{
    setMaxAnswerSize(noAnswerSizeLimit);
    setAnswerDeadline(AnswerDeadline::Paced);
}

GETFileJob::~GETFileJob()
{
    unregisterFromBandwidthManager();
}

void GETFileJob::setComputeChecksums(const QByteArrayList &types)
{
    _checksumTypes = types;
}

std::unique_ptr<BackgroundChecksums> GETFileJob::takeChecksums()
{
    return std::move(_checksums);
}

void GETFileJob::startChecksums(QNetworkReply *reply)
{
    // Digests continue over a continued body or a request sent again; they start only with the device's start.
    if (_checksumTypes.isEmpty() || _checksums || _resumeStart != 0 || _bytesWritten != 0) {
        return;
    }
    QByteArrayList types;
    const QByteArray transmissionType = parseChecksumHeaderType(transmissionChecksumHeader(reply));
    for (const auto &type : _checksumTypes + QByteArrayList { transmissionType }) {
        if (!type.isEmpty() && !types.contains(type)) {
            types.append(type);
        }
    }
    _checksums = std::make_unique<BackgroundChecksums>(types);
    // Digesting slower than the body arrives: reading pauses until the digests caught up.
    connect(_checksums.get(), &BackgroundChecksums::caughtUp, this, &GETFileJob::slotReadyRead, Qt::QueuedConnection);
}

void GETFileJob::setWriteBehind(bool enabled)
{
    _writeBehindWanted = enabled;
}

void GETFileJob::setDecompressionThresholdBase(qint64 base)
{
    _decompressionThresholdBase = base;
    _bodySizeBounded = true;
}

QNetworkRequest GETFileJob::makeRequest()
{
    if (_resumeStart > 0) {
        _headers[QByteArrayLiteral("Range")] = "bytes=" + QByteArray::number(_resumeStart) + '-';
        _headers[QByteArrayLiteral("Accept-Ranges")] = QByteArrayLiteral("bytes");
        qCDebug(lcGetJob) << "Retry with range " << _headers[QByteArrayLiteral("Range")];
    } else {
        _headers.remove(QByteArrayLiteral("Range"));
        _headers.remove(QByteArrayLiteral("Accept-Ranges"));
    }
    QNetworkRequest req;
    for (auto it = _headers.cbegin(); it != _headers.cend(); ++it) {
        req.setRawHeader(it.key(), it.value());
    }
    req.setPriority(QNetworkRequest::LowPriority);
    req.setDecompressedSafetyCheckThreshold(_decompressionThresholdBase + bodySizeMargin());
    if (!_directDownloadUrl.isEmpty()) {
        req.setAttribute(AbstractCredentials::DontAddCredentialsAttribute, true);
    }
    return req;
}

void GETFileJob::sendGet()
{
    QNetworkRequest req = makeRequest();
    const QUrl url = requestUrl();
    // A large body of the account's own server comes through the transfer library, read in large blocks. A direct
    // download URL goes without credentials, and a compressed body stays with the access manager, which decodes it.
    QString notDirect;
    if (_directDownloadUrl.isEmpty() && _bodySizeBounded && _decompressionThresholdBase >= directDownloadMinimumSize
        && !req.hasRawHeader("Accept-Encoding")
        && CurlReply::canSend(account(), url, QNetworkAccessManager::GetOperation, &notDirect)) {
        req.setUrl(url);
        adoptRequestWithBody(CurlReply::get(account(), req), nullptr);
        return;
    }
    if (_bodySizeBounded && _decompressionThresholdBase >= directDownloadMinimumSize && !notDirect.isEmpty()) {
        qCDebug(lcGetJob) << "GET of" << path() << "through the access manager:" << notDirect;
    }
    sendRequest(QByteArrayLiteral("GET"), url, req, static_cast<QIODevice *>(nullptr));
}

QUrl GETFileJob::requestUrl() const
{
    return _directDownloadUrl.isEmpty() ? makeDavUrl(path()) : _directDownloadUrl;
}

void GETFileJob::start()
{
    sendGet();
    if (_bandwidthManager) {
        _bandwidthManager->registerDownloadJob(this);
    }
    if (_account) {
        connect(this, &AbstractNetworkJob::networkActivity, _account.data(), &Account::propagatorNetworkActivity);
    }
    AbstractNetworkJob::start();
}

void GETFileJob::cancel()
{
    if (_reply && _reply->isRunning()) {
        _reply->abort();
    }
    // nothing is written into the file once the caller has it back
    _writer.reset();
    if (_device && _device->isOpen()) {
        _device->close();
    }
}

void GETFileJob::setBandwidthManager(BandwidthManager *bandwidthManager)
{
    _bandwidthManager = bandwidthManager;
}

qint64 GETFileJob::readBufferSize() const
{
    return _bandwidthLimited ? limitedReadBufferSize : unlimitedReadBufferSize;
}

void GETFileJob::setBandwidthLimited(bool limited)
{
    _bandwidthLimited = limited;
    if (_reply && _saveBodyToFile) {
        _reply->setReadBufferSize(readBufferSize());
    }
    QMetaObject::invokeMethod(this, &GETFileJob::slotReadyRead, Qt::QueuedConnection);
}

void GETFileJob::setChoked(bool choked)
{
    _bandwidthChoked = choked;
    QMetaObject::invokeMethod(this, &GETFileJob::slotReadyRead, Qt::QueuedConnection);
}

void GETFileJob::giveBandwidthQuota(qint64 quota)
{
    _bandwidthQuota = quota;
    qCDebug(lcGetJob) << "Got" << quota << "bytes";
    QMetaObject::invokeMethod(this, &GETFileJob::slotReadyRead, Qt::QueuedConnection);
}

qint64 GETFileJob::currentDownloadPosition() const
{
    if (_writer) {
        return _resumeStart + _writer->bytesWritten();
    }
    if (_device && _device->pos() > 0 && _device->pos() > _resumeStart) {
        return _device->pos();
    }
    return _resumeStart;
}

QString GETFileJob::errorString() const
{
    return _errorString.isEmpty() ? AbstractNetworkJob::errorString() : _errorString;
}

void GETFileJob::newReplyHook(QNetworkReply *reply)
{
    // A request sent again by the base (a retry after a closed connection, an HTTP/2 resend) asks for the same
    // range as before: the body bytes that are already on the device are skipped, not written a second time.
    _replyBodyOffset = 0;
    // nothing of the new reply is written before its headers were checked
    _saveBodyToFile = false;
    reply->setReadBufferSize(readBufferSize());
    connect(reply, &QNetworkReply::metaDataChanged, this, &GETFileJob::slotMetaDataChanged);
    connect(reply, &QNetworkReply::readyRead, this, &GETFileJob::slotReadyRead);
    connect(reply, &QNetworkReply::finished, this, &GETFileJob::slotReadyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &GETFileJob::downloadProgress);
    connect(reply, &QNetworkReply::errorOccurred, this, &GETFileJob::slotErrorOccurred);
}

void GETFileJob::slotErrorOccurred(QNetworkReply::NetworkError error)
{
    QNetworkReply *reply = _reply;
    if (!reply || sender() != reply || !canContinueBody()) {
        return;
    }
    if (error != QNetworkReply::RemoteHostClosedError && error != QNetworkReply::ContentReSendError) {
        return;
    }
    // The body broke off. Keep what arrived, then ask for the rest of the same version, instead of letting the
    // base send the whole range again.
    while (reply->bytesAvailable() > 0) {
        if (!writeBody(reply, reply->bytesAvailable())) {
            return;
        }
    }
    continueBody();
}

bool GETFileJob::canContinueBody() const
{
    // Only a DAV download has an ETag that pins the version the rest must come from; something must have been
    // kept, or sending the same range again is just as good.
    return _saveBodyToFile && _errorStatus == SyncFileItem::NoStatus && _directDownloadUrl.isEmpty() && !_etag.isEmpty()
        && _continuations < maxContinuations;
}

bool GETFileJob::isShortBody(QNetworkReply *reply) const
{
    // A connection that closed early is not always reported as an error. Compressed bodies are left out: their
    // length counts the compressed bytes.
    return reply->error() == QNetworkReply::NoError && _contentLength > 0 && _replyBodyOffset < _contentLength
        && reply->rawHeader("Content-Encoding").isEmpty();
}

bool GETFileJob::continueBody()
{
    if (!canContinueBody() || _bytesWritten == 0) {
        return false;
    }
    ++_continuations;
    _resumeStart += _bytesWritten;
    _bytesWritten = 0;
    _saveBodyToFile = false;
    _expectedEtagForResume = _etag;
    qCInfo(lcGetJob) << "Continuing the interrupted body of" << path() << "at" << _resumeStart;
    // the base no longer sees the broken reply
    setReply(nullptr);
    resetTimeout();
    sendGet();
    return true;
}

bool GETFileJob::writeBody(QNetworkReply *reply, qint64 maxBytes)
{
    QByteArray buffer;
    qint64 read = 0;
    if (auto *direct = qobject_cast<CurlReply *>(reply)) {
        // the blocks the body came in go on to the file and the digests as they are
        buffer = direct->readBlock(std::min(maxBytes, readChunkSize));
        read = buffer.size();
    } else {
        buffer = QByteArray(std::min(maxBytes, readChunkSize), Qt::Uninitialized);
        read = reply->read(buffer.data(), buffer.size());
        if (read < 0) {
            _errorString = networkReplyErrorString(*reply);
            _errorStatus = SyncFileItem::NormalError;
            qCWarning(lcGetJob) << "Error while reading from device: " << _errorString;
            reply->abort();
            return false;
        }
        buffer.truncate(read);
    }
    // bytes of a repeated range that the device already holds
    const qint64 skip = std::clamp<qint64>(_bytesWritten - _replyBodyOffset, 0, read);
    _replyBodyOffset += read;
    if (skip > 0) {
        buffer.remove(0, skip);
    }
    if (buffer.isEmpty()) {
        return true;
    }

    if (_bodySizeBounded
        && _resumeStart + _bytesWritten + buffer.size() > _decompressionThresholdBase + bodySizeMargin()) {
        qCWarning(lcGetJob) << "The body is larger than expected:" << _resumeStart + _bytesWritten + buffer.size()
                            << "bytes, expected about" << _decompressionThresholdBase;
        fail(tr("The server sent more data than the file is large."));
        return false;
    }

    const qint64 written = writeToDevice(buffer);
    if (written != buffer.size()) {
        // a subclass that refused the bytes may have said why already
        if (_errorStatus == SyncFileItem::NoStatus || _errorString.isEmpty()) {
            _errorString = _writer && _writer->hasFailed() ? _writer->errorString() : _device->errorString();
        }
        _errorStatus = SyncFileItem::NormalError;
        qCWarning(lcGetJob) << "Error while writing to file" << written << buffer.size();
        reply->abort();
        return false;
    }
    _bytesWritten += written;
    return true;
}

void GETFileJob::startWriter()
{
    if (!_writeBehindWanted || _writer) {
        return;
    }
    const auto file = qobject_cast<QFile *>(_device);
    if (!file || file->handle() < 0) {
        return;
    }
    _writer = std::make_unique<BackgroundFileWriter>(file->handle(), _resumeStart + _bytesWritten, true);
    // The disk slower than the body: reading pauses until the writes caught up (or one failed).
    connect(_writer.get(), &BackgroundFileWriter::caughtUp, this, &GETFileJob::slotReadyRead, Qt::QueuedConnection);
    connect(_writer.get(), &BackgroundFileWriter::idle, this, &GETFileJob::slotReadyRead, Qt::QueuedConnection);
}

bool GETFileJob::writesSettled()
{
    if (!_writer) {
        return true;
    }
    if (!_writer->isIdle()) {
        _writer->notifyWhenIdle();
        return false;
    }
    if (_writer->hasFailed() && _errorStatus == SyncFileItem::NoStatus) {
        failWrite();
    }
    return true;
}

void GETFileJob::failWrite()
{
    qCWarning(lcGetJob) << "Error while writing to file:" << _writer->errorString();
    fail(_writer->errorString());
}

void GETFileJob::fail(const QString &error)
{
    _errorString = error;
    _errorStatus = SyncFileItem::NormalError;
    if (_reply) {
        _reply->abort();
    }
}

void GETFileJob::slotMetaDataChanged()
{
    QNetworkReply *reply = _reply;
    if (!reply || (sender() && sender() != reply)) {
        return;
    }
    reply->setReadBufferSize(readBufferSize());

    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (isRedirectOrAuthChallenge(status)) {
        // The base follows the redirect, or the credentials send the request again: a new reply comes with
        // connections of its own, and nothing of this one's body is written.
        const bool finishedDisconnected = disconnect(reply, &QNetworkReply::finished, this, &GETFileJob::slotReadyRead);
        const bool readyReadDisconnected
            = disconnect(reply, &QNetworkReply::readyRead, this, &GETFileJob::slotReadyRead);
        ROD_ASSERT(finishedDisconnected && readyReadDisconnected);
        return;
    }
    if (status < 200 || status > 299) {
        // the error body stays in the reply for the caller, as much of it as any answer may hold
        reply->setReadBufferSize(0);
        boundAnswer(defaultMaxAnswerSize);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        return;
    }

    const QByteArray previousEtag = _etag;
    _etag = getEtagFromReply(reply);
    if (!_directDownloadUrl.isEmpty()) {
        if (!_etag.isEmpty()) {
            qCInfo(lcGetJob) << "Direct download used, ignoring server ETag" << _etag;
            _etag.clear();
        }
    } else if (_etag.isEmpty()) {
        qCWarning(lcGetJob) << "No E-Tag reply by server, considering it invalid";
        fail(tr("No E-Tag received from server, check Proxy/Gateway"));
        return;
    } else if ((!_expectedEtagForResume.isEmpty() && _expectedEtagForResume != _etag)
        || (_bytesWritten > 0 && !previousEtag.isEmpty() && previousEtag != _etag)) {
        // (the second case: a request sent again after part of the body was written met a newer version)
        qCWarning(lcGetJob) << "We received a different E-Tag for resuming!" << _expectedEtagForResume << "vs" << _etag;
        fail(tr("We received a different E-Tag for resuming. Retrying next time."));
        return;
    }

    bool lengthOk = false;
    _contentLength = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&lengthOk);
    if (!lengthOk) {
        _contentLength = 0;
    }
    if (lengthOk && _expectedContentLength != -1 && _contentLength != _expectedContentLength) {
        qCWarning(lcGetJob) << "We received a different content length than expected!" << _expectedContentLength << "vs"
                            << _contentLength;
        fail(tr("We received an unexpected download Content-Length."));
        return;
    }

    qint64 rangeStart = 0;
    const QByteArray contentRange = reply->rawHeader("Content-Range");
    if (!contentRange.isEmpty()) {
        static const QRegularExpression rangePattern(QStringLiteral("bytes (\\d+)-"));
        const auto match = rangePattern.match(QString::fromLatin1(contentRange));
        if (match.hasMatch()) {
            rangeStart = match.captured(1).toLongLong();
        }
    }
    if (rangeStart != _resumeStart) {
        if (!contentRange.isEmpty()) {
            qCWarning(lcGetJob) << "Wrong content-range: " << contentRange << " while expecting start was"
                                << _resumeStart;
            fail(tr("Server returned wrong content-range"));
            return;
        }
        // The server ignored the range and sends the whole file: start over. The writer is gone before the file is
        // emptied, so that no write of the old start lands in the new file.
        _checksums.reset();
        _writer.reset();
        _device->close();
        if (!_device->open(QIODevice::WriteOnly)) {
            fail(_device->errorString());
            return;
        }
        _resumeStart = 0;
        _bytesWritten = 0;
    }
    startChecksums(reply);
    startWriter();

    const QVariant lastModified = reply->header(QNetworkRequest::LastModifiedHeader);
    if (lastModified.isValid() && !lastModified.isNull()) {
        _lastModified = Utility::qDateTimeToTime_t(lastModified.toDateTime());
    }

    _saveBodyToFile = true;
}

void GETFileJob::slotReadyRead()
{
    QNetworkReply *reply = _reply;
    if (!reply) {
        return;
    }
    const qint64 bufferSize = std::min(readChunkSize, reply->bytesAvailable());

    // Nothing more goes to the file once something failed.
    while (reply->bytesAvailable() > 0 && _saveBodyToFile && _errorStatus == SyncFileItem::NoStatus) {
        if (_bandwidthChoked) {
            qCWarning(lcGetJob) << "Download choked";
            break;
        }
        if (_writer && _writer->hasFailed()) {
            failWrite();
            break;
        }
        if ((_checksums && _checksums->isBehind()) || (_writer && _writer->isBehind())) {
            // caughtUp() brings us back
            break;
        }
        qint64 toRead = bufferSize;
        if (_bandwidthLimited) {
            toRead = std::min(bufferSize, _bandwidthQuota);
            if (toRead == 0) {
                qCDebug(lcGetJob) << "Out of quota";
                break;
            }
            _bandwidthQuota -= toRead;
        }

        if (!writeBody(reply, toRead)) {
            break;
        }
    }
    // The server's pace counts only while the job waits for its bytes: body bytes that wait here unread (held
    // back by the user's bandwidth limit, or while the disk or the digests catch up) are the job's own doing.
    holdAnswerDeadline(!reply->isFinished() && reply->bytesAvailable() > 0 && _saveBodyToFile
        && _errorStatus == SyncFileItem::NoStatus);

    // A failure may come after the answer has ended (the body waited in the reply, or the file refused its last
    // bytes): aborting the finished reply ends nothing, so the job ends here, and the unread rest is left.
    if (reply->isFinished()
        && (reply->bytesAvailable() == 0 || !_saveBodyToFile || _errorStatus != SyncFileItem::NoStatus)) {
        if (!writesSettled()) {
            return;
        }
        if (isShortBody(reply) && continueBody()) {
            return;
        }
        checkBodyComplete(reply);
        unregisterFromBandwidthManager();
        if (!_hasEmittedFinishedSignal) {
            const QString url = _directDownloadUrl.isEmpty() ? reply->request().url().toString() : path();
            qCInfo(lcGetJob) << "GET of" << url << "FINISHED WITH STATUS" << replyStatusString()
                             << reply->rawHeader("Content-Range") << reply->rawHeader("Content-Length");
            emitFinishedOnce();
        }
        deleteLater();
    }
}

bool GETFileJob::finished()
{
    if (_saveBodyToFile && _errorStatus == SyncFileItem::NoStatus && _reply && _reply->bytesAvailable() > 0) {
        // slotReadyRead delivers the rest and ends the job
        return false;
    }
    if (_reply && !writesSettled()) {
        // slotReadyRead ends the job once the body is in the file
        return false;
    }
    if (_reply && isShortBody(_reply) && continueBody()) {
        return false;
    }
    if (_reply) {
        checkBodyComplete(_reply);
    }
    unregisterFromBandwidthManager();
    emitFinishedOnce();
    return true;
}

void GETFileJob::checkBodyComplete(QNetworkReply *reply)
{
    if (_bodyCompleteChecked || !_saveBodyToFile || _errorStatus != SyncFileItem::NoStatus
        || reply->error() != QNetworkReply::NoError || reply->bytesAvailable() > 0) {
        return;
    }
    _bodyCompleteChecked = true;
    if (!bodyComplete()) {
        if (_errorString.isEmpty()) {
            _errorString = tr("The download could not be completed.");
        }
        _errorStatus = SyncFileItem::NormalError;
        qCWarning(lcGetJob) << "The body of" << path() << "was refused at its end:" << _errorString;
    }
}

void GETFileJob::emitFinishedOnce()
{
    if (_hasEmittedFinishedSignal) {
        return;
    }
    _hasEmittedFinishedSignal = true;
    // The caller gets its file back: no write of this job follows, and no handle of it stays open.
    _writer.reset();
    Q_EMIT finishedSignal();
}

void GETFileJob::unregisterFromBandwidthManager()
{
    if (_bandwidthManager) {
        _bandwidthManager->unregisterDownloadJob(this);
    }
}

void GETFileJob::onTimedOut()
{
    qCWarning(lcGetJob) << "Timeout"
                        << (_reply && _directDownloadUrl.isEmpty() ? _reply->request().url().toString() : path());
    if (!_reply) {
        return;
    }
    _errorString = answerTooSlow() ? AbstractNetworkJob::errorString() : tr("Connection Timeout");
    _errorStatus = SyncFileItem::FatalError;
    _reply->abort();
}

qint64 GETFileJob::writeToDevice(const QByteArray &data)
{
    qint64 written = data.size();
    if (_writer) {
        // a failure shows later: at the next piece, or when the body is complete
        if (_writer->hasFailed()) {
            written = -1;
        } else {
            _writer->addData(data);
        }
    } else {
        // A short write is followed by one for the rest, which either goes on or names the reason (a full disk, a
        // size limit) in the device's error string.
        written = 0;
        while (written < data.size()) {
            const qint64 result = _device->write(data.constData() + written, data.size() - written);
            if (result <= 0) {
                written = written > 0 ? written : result;
                break;
            }
            written += result;
        }
    }
    if (_checksums) {
        if (written == data.size()) {
            _checksums->addData(data);
        } else {
            // the digests would no longer match the device
            _checksums.reset();
        }
    }
    return written;
}

// ---- GETEncryptedFileJob -------------------------------------------------------------------------------------

GETEncryptedFileJob::GETEncryptedFileJob(const AccountPtr &account, const QString &path, QIODevice *device,
    const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeStart,
    const FolderMetadata::EncryptedFile &encryptedFile, QObject *parent)
    : GETFileJob(account, path, device, headers, expectedEtagForResume, resumeStart, parent)
    , _encryptedFile(encryptedFile)
{
}

GETEncryptedFileJob::GETEncryptedFileJob(const AccountPtr &account, const QUrl &url, QIODevice *device,
    const QMap<QByteArray, QByteArray> &headers, const QByteArray &expectedEtagForResume, qint64 resumeStart,
    const FolderMetadata::EncryptedFile &encryptedFile, QObject *parent)
    : GETFileJob(account, url, device, headers, expectedEtagForResume, resumeStart, parent)
    , _encryptedFile(encryptedFile)
{
}

bool GETEncryptedFileJob::isDecryptionComplete() const
{
    return _decryptor && _decryptor->isFinished();
}

qint64 GETEncryptedFileJob::writeToDevice(const QByteArray &data)
{
    const auto refuse = [this](const QString &error) -> qint64 {
        qCCritical(lcPropagateDownload) << "Decryption failed!" << path() << error;
        setErrorString(error);
        setErrorStatus(SyncFileItem::NormalError);
        return -1;
    };

    if (!_decryptor) {
        // The stream's end is where the tag is: the whole length must be known before the first byte. A body that
        // continues after a broken connection keeps this total.
        _totalSize = contentLength() > 0 ? resumeStart() + contentLength() : 0;
        _decryptor = std::make_shared<EncryptionHelper::StreamingDecryptor>(
            _encryptedFile.encryptionKey, _encryptedFile.initializationVector, static_cast<quint64>(_totalSize));
    }
    if (!_decryptor->isInitialized()) {
        return refuse(_totalSize <= 0 ? tr("The encrypted file cannot be decrypted: the server did not send its size.")
                                      : tr("The encrypted file cannot be decrypted: its key is missing or invalid."));
    }

    const qint64 remainder = _totalSize - _bytesProcessed - data.size();
    if (remainder < 0) {
        return refuse(tr("The server sent more encrypted data than announced."));
    }
    if (remainder != 0 && remainder < EncryptionHelper::gcmTagSize) {
        // This piece would end inside the tag: keep it until the body is complete.
        _tailBuffer.append(data);
        _bytesProcessed += data.size();
        return data.size();
    }

    QByteArray plain;
    if (_tailBuffer.isEmpty()) {
        plain = _decryptor->chunkDecryption(data.constData(), static_cast<quint64>(data.size()));
    } else {
        _tailBuffer.append(data);
        plain = _decryptor->chunkDecryption(_tailBuffer.constData(), static_cast<quint64>(_tailBuffer.size()));
        _tailBuffer.clear();
    }
    _bytesProcessed += data.size();
    // A final piece of tag bytes alone yields no plain text and is no failure.
    if (_decryptor->hasFailed() || (plain.isEmpty() && !_decryptor->isFinished())) {
        return refuse(tr("The downloaded file could not be decrypted."));
    }
    if (!plain.isEmpty() && GETFileJob::writeToDevice(plain) != plain.size()) {
        return -1;
    }
    return data.size();
}

bool GETEncryptedFileJob::bodyComplete()
{
    if (isDecryptionComplete()) {
        return true;
    }
    // A body cut short, or one whose tag never arrived: what reached the device is not the file.
    qCCritical(lcPropagateDownload) << "Decryption failed!" << path() << "the encrypted body ended after"
                                    << _bytesProcessed << "of" << _totalSize << "bytes";
    setErrorString(tr("The downloaded file is incomplete and could not be decrypted."));
    return false;
}

} // namespace Quarn
