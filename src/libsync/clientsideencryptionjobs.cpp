/*
 * Speaks the server's end-to-end encryption API over OCS: folder metadata, folder locks, the
 * encrypted flag and the user's keys, one network job per request. A job fixes its path in the
 * constructor, builds headers, query and body in start(), and turns the HTTP status into signals
 * in finished(). A metadata write needs the token a lock job delivers, and the unlock job takes
 * the same token back. Lock and unlock jobs share the journal, where an encrypted copy of the
 * token outlives the process, so that a later lock job can release a lock left behind. The key
 * jobs differ only in verb and form field and share one base class.
 */
#include "clientsideencryptionjobs.h"

#include "account.h"
#include "clientsideencryption.h"
#include "encryptionhelper.h"
#include "syncjournaldb.h"
#include "utility.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QUrlQuery>

namespace Quarn {

namespace {
// An encrypted-flag answer carries only the OCS meta block.
constexpr qint64 maxFlagAnswerBytes = 64 * 1024;

// The QtInfoMsg threshold keeps the qCDebug lines below silent until logging rules enable the
// category; the warnings are shown by default.
Q_LOGGING_CATEGORY(lcCseApiBase, "brelmont.sync.clientsideencryption", QtInfoMsg)
Q_LOGGING_CATEGORY(lcCseJob, "brelmont.sync.networkjob.clientsideencrypt", QtInfoMsg)
Q_LOGGING_CATEGORY(lcKeyFormApiJob, "brelmont.sync.networkjob.e2eekeys", QtInfoMsg)

const auto e2eTokenHeader = QByteArrayLiteral("e2e-token");
const auto signatureHeader = QByteArrayLiteral("X-BM-E2EE-SIGNATURE");
const auto counterHeader = QByteArrayLiteral("X-BM-E2EE-COUNTER");

// Compares the announced version as a number: 1.2 gives v1, 2.0 and 2.1 give v2. A null account
// counts as v1, so callers need no check of their own.
bool isV2Server(const AccountPtr &account)
{
    return account && account->capabilities().clientSideEncryptionVersion() >= 2.0;
}

// Common start of the requests here: OCS endpoints expect this header from API clients. Callers
// add the token, signature or content type on top.
QNetworkRequest ocsRequest()
{
    QNetworkRequest req;
    req.setRawHeader(QByteArrayLiteral("OCS-APIREQUEST"), QByteArrayLiteral("true"));
    return req;
}

// Asks for a JSON answer instead of the OCS default, XML. The query comes back by value, so a
// caller can append items before the URL is built.
QUrlQuery jsonFormat()
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    return query;
}

// Gives 0 when there is no reply or the reply has no HTTP status, as after a refused connection.
// The callers test for 200, so 0 takes their failure branch.
int httpStatus(QNetworkReply *reply)
{
    return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

// Every byte but letters, digits and "-._~" percent-encoded.
QByteArray formValue(const QByteArray &value)
{
    // Base64 needs this: a bare "+" in a form body is read as a space, and "=" and "/" are escaped
    // too. "ab+/c==" becomes "ab%2B%2Fc%3D%3D". Bytes that are not valid UTF-8 would be replaced
    // in the conversion to QString, so binary data has to be text-encoded before it gets here.
    return QUrl::toPercentEncoding(QString::fromUtf8(value));
}

// The server has settled the lock for these answers: it is released, gone, or not ours to keep.
bool lockSettledByServer(int status)
{
    // Status 0, 403 or 503 gives false, and the unlock job then leaves the token in the journal.
    return status == 200 || status == 404 || status == 409;
}

} // namespace

// The job constructors call this while building their path, so the API version in the path is
// settled at construction. A null account is only logged and yields the v1 path.
QString e2eeBaseUrl(const AccountPtr &account)
{
    if (!account) {
        qCWarning(lcCseApiBase) << "Account must be not null!";
    }
    // Only the last segment varies; the "v2.php" below is the OCS endpoint and has nothing to do
    // with it. Version 2.0 and file id 42 lead to
    // "ocs/v2.php/apps/end_to_end_encryption/api/v2/meta-data/42".
    const auto version = isV2Server(account) ? QStringLiteral("v2") : QStringLiteral("v1");
    return QStringLiteral("ocs/v2.php/apps/end_to_end_encryption/api/%1/").arg(version);
}

// ---- metadata --------------------------------------------------------------------------------------------------

GetMetadataApiJob::GetMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent)
    : AbstractNetworkJob(
        account, e2eeBaseUrl(account) + QStringLiteral("meta-data/") + QString::fromUtf8(fileId), parent)
    , _fileId(fileId)
{
}

// Reading needs no lock, so no token is sent.
void GetMetadataApiJob::start()
{
    const auto url = Utility::concatUrlPath(account()->url(), path(), jsonFormat());
    qCDebug(lcCseJob) << "Requesting the metadata for the fileId" << _fileId << "as encrypted";
    sendRequest(QByteArrayLiteral("GET"), url, ocsRequest());
    AbstractNetworkJob::start();
}

// Ends in exactly one signal: error() for a status other than 200, otherwise jsonReceived().
bool GetMetadataApiJob::finished()
{
    const int status = httpStatus(reply());
    if (status != 200) {
        qCWarning(lcCseJob) << "error requesting the metadata" << path() << errorString() << status;
        Q_EMIT error(_fileId, status);
        return true;
    }
    // Has to be stored before jsonReceived() goes out, because receivers call signature() from
    // their slot. On v1 it stays empty.
    if (isV2Server(account())) {
        _signature = reply()->rawHeader(signatureHeader);
    }
    // A body that is not JSON gives a null document, which is still handed on with status 200; the
    // receiver has to check the content.
    const auto json = QJsonDocument::fromJson(reply()->readAll());
    Q_EMIT jsonReceived(json, status);
    return true;
}

namespace {

// Store and update share their request: the token on v1 as query item, on v2 with the signature as headers.
void prepareMetadataRequest(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
    const QByteArray &signature, QNetworkRequest *req, QUrlQuery *query)
{
    *query = jsonFormat();
    // Tells the server to decode the body as form fields; the metadata travels as the field
    // "metaData".
    req->setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    if (isV2Server(account)) {
        // An empty signature does not stop the request: it is logged and the header is left out,
        // while the token is still sent.
        if (signature.isEmpty()) {
            qCWarning(lcCseJob) << "empty signature for" << fileId;
        } else {
            req->setRawHeader(signatureHeader, signature);
        }
        req->setRawHeader(e2eTokenHeader, token);
    } else {
        query->addQueryItem(QString::fromLatin1(e2eTokenHeader), QString::fromUtf8(token));
    }
}

} // namespace

// Takes the token before the metadata, the reverse of UpdateMetadataApiJob. Both are QByteArray,
// so the compiler does not notice a swap.
StoreMetaDataApiJob::StoreMetaDataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
    const QByteArray &b64Metadata, const QByteArray &signature, QObject *parent)
    : AbstractNetworkJob(
        account, e2eeBaseUrl(account) + QStringLiteral("meta-data/") + QString::fromUtf8(fileId), parent)
    , _fileId(fileId)
    , _token(token)
    , _b64Metadata(b64Metadata)
    , _signature(signature)
{
}

// Sends POST, where the update job sends PUT to the same path.
void StoreMetaDataApiJob::start()
{
    auto req = ocsRequest();
    QUrlQuery query;
    prepareMetadataRequest(account(), _fileId, _token, _signature, &req, &query);
    // Built only after prepareMetadataRequest(), which on v1 puts the token into the query; a URL
    // made earlier would lack it.
    const auto url = Utility::concatUrlPath(account()->url(), path(), query);
    const QByteArray body = QByteArrayLiteral("metaData=") + formValue(_b64Metadata);
    qCDebug(lcCseJob) << "sending the metadata for the fileId" << _fileId << "as encrypted";
    sendRequest(QByteArrayLiteral("POST"), url, req, body);
    AbstractNetworkJob::start();
}

bool StoreMetaDataApiJob::finished()
{
    const int status = httpStatus(reply());
    if (status != 200) {
        qCWarning(lcCseJob) << "error sending the metadata" << path() << errorString() << status;
        Q_EMIT error(_fileId, status);
        return true;
    }
    qCDebug(lcCseJob) << "Metadata submitted to the server successfully";
    Q_EMIT success(_fileId);
    return true;
}

// Metadata comes first and the token second here. The members are initialised by name, so their
// different order in the class does not matter.
UpdateMetadataApiJob::UpdateMetadataApiJob(const AccountPtr &account, const QByteArray &fileId,
    const QByteArray &b64Metadata, const QByteArray &token, const QByteArray &signature, QObject *parent)
    : AbstractNetworkJob(
        account, e2eeBaseUrl(account) + QStringLiteral("meta-data/") + QString::fromUtf8(fileId), parent)
    , _fileId(fileId)
    , _token(token)
    , _b64Metadata(b64Metadata)
    , _signature(signature)
{
}

void UpdateMetadataApiJob::start()
{
    auto req = ocsRequest();
    QUrlQuery query;
    prepareMetadataRequest(account(), _fileId, _token, _signature, &req, &query);
    const auto url = Utility::concatUrlPath(account()->url(), path(), query);

    // The value goes in already escaped, because QUrlQuery leaves a "+" as it is and a form
    // decoder would turn it into a space.
    QUrlQuery form;
    form.addQueryItem(QStringLiteral("metaData"), QString::fromLatin1(formValue(_b64Metadata)));
    const QByteArray body = form.query().toLocal8Bit();
    qCDebug(lcCseJob) << "updating the metadata for the fileId" << _fileId << "as encrypted";
    sendRequest(QByteArrayLiteral("PUT"), url, req, body);
    AbstractNetworkJob::start();
}

// Only status 200 counts as success; any other code, 0 included, reaches the caller through
// error() with the file id.
bool UpdateMetadataApiJob::finished()
{
    const int status = httpStatus(reply());
    if (status != 200) {
        qCWarning(lcCseJob) << "error updating the metadata" << path() << errorString() << status;
        Q_EMIT error(_fileId, status);
        return true;
    }
    qCDebug(lcCseJob) << "Metadata submitted to the server successfully";
    Q_EMIT success(_fileId);
    return true;
}

DeleteMetadataApiJob::DeleteMetadataApiJob(
    const AccountPtr &account, const QByteArray &fileId, const QByteArray &token, QObject *parent)
    : AbstractNetworkJob(
        account, e2eeBaseUrl(account) + QStringLiteral("meta-data/") + QString::fromUtf8(fileId), parent)
    , _fileId(fileId)
    , _token(token)
{
}

// The token goes into a header on both API versions, unlike store and update, which put it into
// the query on v1. No JSON format is requested, since the body is read only for the log when the
// request fails.
void DeleteMetadataApiJob::start()
{
    auto req = ocsRequest();
    req.setRawHeader(e2eTokenHeader, _token);
    const auto url = Utility::concatUrlPath(account()->url(), path());
    qCDebug(lcCseJob) << "Starting the request to remove the metadata.";
    sendRequest(QByteArrayLiteral("DELETE"), url, req);
    AbstractNetworkJob::start();
}

bool DeleteMetadataApiJob::finished()
{
    const int status = httpStatus(reply());
    if (status != 200) {
        qCWarning(lcCseJob) << "error removing metadata for" << path() << errorString() << status << "Full Error Log"
                            << reply()->readAll();
        Q_EMIT error(_fileId, status);
        return true;
    }
    Q_EMIT success(_fileId);
    return true;
}

// ---- lock and unlock -------------------------------------------------------------------------------------------

LockEncryptFolderApiJob::LockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId,
    const QByteArray &certificateSha256Fingerprint, SyncJournalDb *journalDb, const QSslKey &publicKey, QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl(account) + QStringLiteral("lock/") + QString::fromUtf8(fileId), parent)
    , _fileId(fileId)
    , _certificateSha256Fingerprint(certificateSha256Fingerprint)
    , _journalDb(journalDb)
{
    // The key to encrypt the token with comes from the account's identity when the reply is there.
    Q_UNUSED(publicKey)
}

// Can run twice in one job. Without a stored token it asks for the lock at once. With one, it
// first starts an unlock job and is called again when that is done: if the journal entry is gone
// by then, the lock request follows; if it is still there, the job fails. Without a journal there
// is no stored token to find, and the lock is requested directly.
void LockEncryptFolderApiJob::start()
{
    const auto storedToken = _journalDb ? _journalDb->e2EeLockedFolder(_fileId) : QByteArray();
    if (storedToken.isEmpty()) {
        qCDebug(lcCseJob) << "lock folder started for:" << path() << " for fileId: " << _fileId;
        sendLockRequest();
        return;
    }

    qCDebug(lcCseJob) << "lock folder started for:" << path() << " for fileId: " << _fileId
                      << " but we need to first lift the previous lock";

    // Reached on the second pass with the token still stored, for example after the unlock ended
    // with 503: error() then reports that 503 and its message. No request of this job is under
    // way, so finished() will not run and the job has to delete itself here.
    if (_triedToReleasePreviousLock) {
        // The left-over lock could not be released just now; trying again at once would only repeat that.
        qCWarning(lcCseJob) << "the previous lock of" << _fileId << "could not be released, status"
                            << _previousUnlockStatus;
        const auto message = _previousUnlockError.isEmpty()
            ? tr("The previous lock of the encrypted folder could not be released.")
            : _previousUnlockError;
        Q_EMIT error(_fileId, _previousUnlockStatus, message);
        deleteLater();
        return;
    }
    // Set before the unlock starts, so that the second pass cannot begin another one and loop for
    // as long as the server refuses.
    _triedToReleasePreviousLock = true;

    // The journal holds the token encrypted for the user's certificate, so the account's identity
    // is needed to get it back before the server can be asked to unlock.
    auto e2e = account()->e2e();
    const auto decrypted = EncryptionHelper::decryptStringAsymmetric(
        e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, storedToken);
    if (!decrypted) {
        // Nobody can ever use this token again (the key it was made for is gone); forget it and ask the server.
        // Should the old lock still be held there, the lock request below tells so.
        qCWarning(lcCseJob) << "decrypt failed";
        _journalDb->deleteE2EeLockedFolder(_fileId);
        sendLockRequest();
        return;
    }

    const auto plainToken = QByteArray::fromBase64(*decrypted);
    // Being a child of this job, the unlock job does not outlive it. It gets the same journal, and
    // its removal of the entry there is what lets the second pass go on to the lock request.
    auto unlockJob = new UnlockEncryptFolderApiJob(account(), _fileId, plainToken, _journalDb, this);
    // The earlier run never finished its work under this lock, so the metadata changes it made are
    // dropped with it.
    unlockJob->setShouldRollbackMetadataChanges(true);
    // Only notes the details. A 404 or 409 also arrives here as an error, yet the journal entry is
    // gone then and the lock request goes ahead; the noted values count only if the token is still
    // stored.
    connect(unlockJob, &UnlockEncryptFolderApiJob::error, this,
        [this](const QByteArray &, int status, const QString &message) {
            _previousUnlockStatus = status;
            _previousUnlockError = message;
        });
    // error() follows done(): take its details first, then go on.
    connect(unlockJob, &UnlockEncryptFolderApiJob::done, this, &LockEncryptFolderApiJob::slotPreviousLockReleased,
        Qt::QueuedConnection);
    unlockJob->start();
}

// Decides nothing by itself: start() reads the journal again and sees there whether the old lock
// was settled.
void LockEncryptFolderApiJob::slotPreviousLockReleased()
{
    start();
}

// Kept apart from start() because two paths lead here: no stored token, and a stored token that
// could not be decrypted.
void LockEncryptFolderApiJob::sendLockRequest()
{
    auto req = ocsRequest();
    // The counter is announced to v2 servers only, and 0 means that none was set. setCounter()
    // therefore has to be called before the request is built.
    if (_counter > 0 && isV2Server(account())) {
        req.setRawHeader(counterHeader, QByteArray::number(_counter));
    }
    const auto url = Utility::concatUrlPath(account()->url(), path(), jsonFormat());
    sendRequest(QByteArrayLiteral("POST"), url, req);
    AbstractNetworkJob::start();
}

// Handles the answer to the lock request itself; the release of an older lock is answered in the
// unlock job. The receiver of success() gets the plain token, the journal only the encrypted one.
bool LockEncryptFolderApiJob::finished()
{
    const int status = httpStatus(reply());
    if (status != 200) {
        qCWarning(lcCseJob) << "lock folder finished with code" << status << errorString() << " for:" << path()
                            << " for fileId: " << _fileId;
        Q_EMIT error(_fileId, status, errorString());
        return true;
    }

    // The token sits two objects deep: {"ocs":{"data":{"e2e-token":"abc"}}} gives "abc".
    const auto json = QJsonDocument::fromJson(reply()->readAll());
    const auto token = json.object()
                           .value(QStringLiteral("ocs"))
                           .toObject()
                           .value(QStringLiteral("data"))
                           .toObject()
                           .value(QStringLiteral("e2e-token"))
                           .toString()
                           .toUtf8();

    auto e2e = account()->e2e();
    // Without a public key the token cannot be encrypted, and it is not written to the journal in
    // plain form. The lock is valid all the same, so the caller gets its token, but a later run
    // will find no entry to release it with.
    if (e2e->getPublicKey().isNull()) {
        Q_EMIT success(_fileId, token);
        return true;
    }

    const auto encrypted
        = EncryptionHelper::encryptStringAsymmetric(e2e->getCertificateInformation(), e2e->paddingMode(), *e2e, token);
    if (!encrypted) {
        // The caller holds the plain token and releases the lock with it; only a restart in between
        // would leave the lock to its time-out on the server.
        qCWarning(lcCseJob) << "the lock token of" << _fileId << "could not be encrypted for the journal";
    } else if (_journalDb) {
        _journalDb->setE2EeLockedFolder(_fileId, *encrypted);
    }
    // Comes after the journal write, so the entry is in place before a receiver starts working
    // under the lock or releases it.
    Q_EMIT success(_fileId, token);
    return true;
}

UnlockEncryptFolderApiJob::UnlockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId,
    const QByteArray &token, SyncJournalDb *journalDb, QObject *parent)
    : AbstractNetworkJob(account, e2eeBaseUrl(account) + QStringLiteral("lock/") + QString::fromUtf8(fileId), parent)
    , _fileId(fileId)
    , _token(token)
    , _journalDb(journalDb)
{
}

// Takes effect only before start(), which reads the flag while building the URL.
void UnlockEncryptFolderApiJob::setShouldRollbackMetadataChanges(bool shouldRollbackMetadataChanges)
{
    _shouldRollbackMetadataChanges = shouldRollbackMetadataChanges;
}

// The token proves ownership of the lock and is sent as a header on both API versions. It must be
// the plain token, not the encrypted form from the journal.
void UnlockEncryptFolderApiJob::start()
{
    auto req = ocsRequest();
    req.setRawHeader(e2eTokenHeader, _token);
    QUrlQuery query;
    // With "abort=true" the server discards the metadata changes made under the lock; without it
    // the query stays empty and the changes are kept.
    if (_shouldRollbackMetadataChanges) {
        query.addQueryItem(QStringLiteral("abort"), QStringLiteral("true"));
    }
    const auto url = Utility::concatUrlPath(account()->url(), path(), query);
    sendRequest(QByteArrayLiteral("DELETE"), url, req);
    AbstractNetworkJob::start();
    qCDebug(lcCseJob) << "unlock folder started for:" << path() << " for fileId: " << _fileId;
}

// Works in a fixed order: settle the journal, emit done(), then emit success() or error(). A 404
// or 409 removes the journal entry and still counts as an error for the caller.
bool UnlockEncryptFolderApiJob::finished()
{
    const int status = httpStatus(reply());
    qCDebug(lcCseJob) << "unlock folder finished with code" << status << " for:" << path()
                      << " for fileId: " << _fileId;

    // A lock the server may still hold (no answer, 5xx, ...) keeps its token, so that it can be released later.
    if (lockSettledByServer(status) && _journalDb) {
        _journalDb->deleteE2EeLockedFolder(_fileId);
    }

    // Emitted for success and failure alike, after the journal was updated: a waiting lock job
    // looks there for the token to learn whether it may go on.
    Q_EMIT done();

    if (status != 200) {
        qCWarning(lcCseJob) << "error unlocking file" << path() << errorString() << status << "Full Error Log"
                            << reply()->readAll();
        Q_EMIT error(_fileId, status, errorString());
        return true;
    }
    Q_EMIT success(_fileId);
    return true;
}

// ---- encrypted flag --------------------------------------------------------------------------------------------

SetEncryptionFlagApiJob::SetEncryptionFlagApiJob(
    const AccountPtr &account, const QByteArray &fileId, FlagAction flagAction, QObject *parent)
    : AbstractNetworkJob(
        account, e2eeBaseUrl(account) + QStringLiteral("encrypted/") + QString::fromUtf8(fileId), parent)
    , _fileId(fileId)
    , _flagAction(flagAction)
{
}

// The same path serves both actions and the verb alone tells them apart: PUT sets the flag, DELETE
// clears it. There is no body, and no lock token is sent.
void SetEncryptionFlagApiJob::start()
{
    const auto url = Utility::concatUrlPath(account()->url(), path());
    qCDebug(lcCseJob) << "marking the file with id" << _fileId << "as"
                      << (_flagAction == Set ? "encrypted" : "non-encrypted") << ".";
    sendRequest(_flagAction == Set ? QByteArrayLiteral("PUT") : QByteArrayLiteral("DELETE"), url, ocsRequest());
    AbstractNetworkJob::start();
}

// Reads the body before looking at the status, because a reply can be read only once and both the
// log line and the refusal reason need it.
bool SetEncryptionFlagApiJob::finished()
{
    const int status = httpStatus(reply());
    // The answer is a short OCS document; whatever more a server sends is not read.
    const auto body = reply()->read(maxFlagAnswerBytes);
    qCDebug(lcCseJob) << "Encryption Flag Return" << body;
    if (status != 200) {
        qCWarning(lcCseJob) << "Setting the encrypted flag failed with" << path() << errorString() << status;
        // The server says why it refused (a folder with contents, say); that reason tells the user more than
        // the status does.
        const auto reason = extractOcsMessage(body);
        // An answer without an OCS message, such as none at all after a lost connection, falls
        // back to the network error text, so the user still gets an explanation.
        Q_EMIT error(_fileId, status, reason.isEmpty() ? errorString() : reason);
        return true;
    }
    Q_EMIT success(_fileId);
    return true;
}

// ---- key jobs --------------------------------------------------------------------------------------------------

KeyFormApiJob::KeyFormApiJob(
    const AccountPtr &account, const QString &path, const QByteArray &verb, const QByteArray &field, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _verb(verb)
    , _field(field)
{
}

// Builds the whole body, so a second call replaces the first value. Field "csr" with value "a+b"
// gives "csr=a%2Bb". It has to run before start(); otherwise the request goes out with an empty
// body.
void KeyFormApiJob::setFieldValue(const QByteArray &value)
{
    _body = _field + '=' + formValue(value);
}

// Verb and field come from the subclass constructor and the path from the caller. The log names
// the field but not its value, which may be key material.
void KeyFormApiJob::start()
{
    auto req = ocsRequest();
    req.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    const auto url = Utility::concatUrlPath(account()->url(), path(), jsonFormat());
    qCDebug(lcKeyFormApiJob) << "Sending" << _field << "with" << _verb << "to" << path();
    sendRequest(_verb, url, req, _body);
    AbstractNetworkJob::start();
}

// Unlike the other jobs here it has no error signal: a failure is logged and then delivered
// through jsonReceived() as well. Receivers must check the status before they use the document.
bool KeyFormApiJob::finished()
{
    const int status = httpStatus(reply());
    if (status != 200) {
        qCWarning(lcKeyFormApiJob) << "Sending" << _field << "ended with" << path() << errorString() << status;
    }
    // An empty or non-JSON body becomes a null document, which is common when the status is not
    // 200.
    Q_EMIT jsonReceived(QJsonDocument::fromJson(reply()->readAll()), status);
    return true;
}

SignPublicKeyApiJob::SignPublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : KeyFormApiJob(account, path, QByteArrayLiteral("POST"), QByteArrayLiteral("csr"), parent)
{
}

// Call it before start(); the percent-encoding is done below, so pass the request text unescaped.
void SignPublicKeyApiJob::setCsr(const QByteArray &csr)
{
    setFieldValue(csr);
}

// Uses PUT, while the signing request and the private key are sent with POST.
StorePublicKeyApiJob::StorePublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : KeyFormApiJob(account, path, QByteArrayLiteral("PUT"), QByteArrayLiteral("publicKey"), parent)
{
}

void StorePublicKeyApiJob::setPublicKey(const QByteArray &publicKey)
{
    setFieldValue(publicKey);
}

StorePrivateKeyApiJob::StorePrivateKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent)
    : KeyFormApiJob(account, path, QByteArrayLiteral("POST"), QByteArrayLiteral("privateKey"), parent)
{
}

// The value is sent as given, only percent-encoded; wrapping the key is up to the caller and must
// be done before this call.
void StorePrivateKeyApiJob::setPrivateKey(const QByteArray &privateKey)
{
    setFieldValue(privateKey);
}

} // namespace Quarn
