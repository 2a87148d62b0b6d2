/*
 * Reads, checks, edits and rebuilds the encrypted JSON document that lists the entries of an
 * end-to-end encrypted folder. A constructor starts empty or parses a server reply, a nested
 * folder without keys first fetching its top folder's document, and setupComplete is emitted from
 * the event loop whether or not the setup worked. Version 2 setup runs in a fixed order: users,
 * signature, own key, file drop, payload; version 1 documents take the separate legacy path. The
 * edits work on _files, _folderUsers and the key members in memory, and encryptedMetadata turns
 * that state into the next document and its signature. _isMetadataValid guards adding files and
 * writing.
 */
#include "foldermetadata.h"

#include "account.h"
#include "capabilities.h"
#include "checksums.h"
#include "clientsideencryption.h"
#include "clientstatusreportingcommon.h"
#include "encryptedfoldermetadatahandler.h"
#include "encryptionhelper.h"
#include "syncfileitem.h"
#include "utility.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QLoggingCategory>
#include <QMap>
#include <QSslKey>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace Quarn {

Q_LOGGING_CATEGORY(lcCseMetadata, "brelmont.sync.clientsideencryption.metadata", QtInfoMsg)

namespace {

// Length in bytes of a new metadata key. The payload nonce and the part of a key that
// verifyMetadataKey hashes use the same constant, so a change here affects all three.
constexpr int metadataKeySize = 16;

// The name is used at two levels: for the top folder's list of users and, inside each file drop
// entry, for the users that entry is meant for.
const auto usersKey = QStringLiteral("users");
const auto filedropKey = QStringLiteral("filedrop");
const auto metadataKeyJson = QStringLiteral("metadata");
const auto versionKey = QStringLiteral("version");
const auto encryptedFiledropKey = QStringLiteral("encryptedFiledropKey");

// The document inside the server's OCS reply, or empty.
QByteArray metadataFromOcsReply(const QByteArray &ocsReply)
{
    // A reply that does not parse, or lacks one of the levels, falls through as empty objects and
    // ends as empty bytes, so no step needs its own check. The value is a string that itself holds
    // JSON, which is why callers parse the result a second time.
    const auto ocs = QJsonDocument::fromJson(ocsReply).object().value(QStringLiteral("ocs")).toObject();
    return ocs.value(QStringLiteral("data")).toObject().value(QStringLiteral("meta-data")).toString().toUtf8();
}

// The version text of a reply as found in it; empty when there is none.
QString versionTextOf(const QByteArray &ocsReply)
{
    // The version is looked for in two places because the writers differ: encryptedMetadataLegacy
    // puts a number inside the "metadata" object, encryptedMetadata puts a string beside it. The
    // inner one wins when both exist.
    const auto doc = QJsonDocument::fromJson(metadataFromOcsReply(ocsReply));
    const auto metadataObj = doc.object().value(metadataKeyJson).toObject();
    if (metadataObj.contains(versionKey)) {
        const auto value = metadataObj.value(versionKey);
        if (value.isString()) {
            return value.toString();
        }
        if (value.isDouble()) {
            // One decimal gives the form setupVersionFromExistingMetadata compares with: 1.2
            // becomes "1.2" and 2 becomes "2.0".
            return QString::number(value.toDouble(), 'f', 1);
        }
        return {};
    }
    if (doc.object().contains(versionKey)) {
        const auto value = doc.object().value(versionKey);
        if (value.isString()) {
            return value.toString();
        }
        const auto variant = value.toVariant();
        if (variant.typeId() == QMetaType::Double) {
            return QString::number(variant.toDouble(), 'f', 1);
        }
        // Integers arrive as 64-bit values; only those that fit 32 bits count as a version number.
        if (variant.typeId() == QMetaType::Int
            || (variant.typeId() == QMetaType::LongLong && variant.toLongLong() >= std::numeric_limits<int>::min()
                && variant.toLongLong() <= std::numeric_limits<int>::max())) {
            // The integer 2 becomes "2.0", the same text a fractional or quoted version would
            // give.
            return QString::number(variant.toLongLong()) + QStringLiteral(".0");
        }
    }
    return {};
}

QByteArray apiVersionText(double version)
{
    // One decimal, so 2 is written as "2.0" and 2.1 as "2.1", both of which
    // setupVersionFromExistingMetadata recognizes.
    return QByteArray::number(version, 'f', 1);
}

} // namespace

bool FolderMetadata::EncryptedFile::isDirectory() const
{
    // An empty type counts as a folder because readEncryptedEntries creates folder entries without
    // one. A file entry therefore needs a type, or encryptedMetadata writes it as a folder, with
    // its name but not its key.
    return mimetype.isEmpty() || mimetype == QByteArrayLiteral("inode/directory")
        || mimetype == QByteArrayLiteral("httpd/unix-directory");
}

// For a folder that has no document on the server yet. The object has no parent, so its creator
// owns it, and it is set up on return, although setupComplete still follows later.
FolderMetadata::FolderMetadata(AccountPtr account, const QString &remoteFolderRoot, FolderType folderType)
    : _account(std::move(account))
    , _isRootEncryptedFolder(folderType == FolderType::Root)
{
    // Stored without slashes at either end, so that startFetchRootE2eeFolderMetadata can join it
    // with one slash of its own.
    _remoteFolderRoot = Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(remoteFolderRoot));
    initEmptyMetadata();
}

// For a folder whose document was fetched. The setup may have to wait for network answers, so the
// object must not be used before setupComplete.
FolderMetadata::FolderMetadata(AccountPtr account, const QString &remoteFolderRoot, const QByteArray &metadata,
    const RootEncryptedFolderInfo &rootEncryptedFolderInfo, const QByteArray &signature, FolderType folderType,
    QObject *parent)
    : QObject(parent)
    , _account(std::move(account))
    , _initialMetadata(metadata)
    , _isRootEncryptedFolder(folderType == FolderType::Root)
    , _metadataKeyForEncryption(rootEncryptedFolderInfo.keyForEncryption)
    , _metadataKeyForDecryption(rootEncryptedFolderInfo.keyForDecryption)
    , _keyChecksums(rootEncryptedFolderInfo.keyChecksums)
    , _initialSignature(signature)
    , _minimumCounter(rootEncryptedFolderInfo.counter)
{
    _remoteFolderRoot = Utility::noLeadingSlashPath(Utility::noTrailingSlashPath(remoteFolderRoot));
    // Must come before initMetadata or the fetch: needsServerPublicKey and setupExistingMetadata
    // choose their path by this version.
    _existingMetadataVersion = setupVersionFromExistingMetadata(_initialMetadata);
    // Nothing has to be fetched for a top folder, which unwraps its own key, for a nested folder
    // whose keys were handed over, or when no path to a top folder is known. In the remaining case
    // the top folder's document is loaded first, as it holds the keys and the permitted signers.
    if (_isRootEncryptedFolder || rootEncryptedFolderInfo.keysSet() || rootEncryptedFolderInfo.path.isEmpty()) {
        initMetadata();
        return;
    }
    startFetchRootE2eeFolderMetadata(rootEncryptedFolderInfo.path);
}

FolderMetadata::~FolderMetadata() = default;

void FolderMetadata::reportEncryptionError() const
{
    // Callable from const helpers and without an account, in which case the error is just not
    // counted.
    if (_account) {
        _account->reportClientStatus(ClientStatusReportingStatus::E2eeGeneralError);
    }
}

// Reached from the constructor, or from slotRootE2eeFolderMetadataReceived once the top folder's
// answer is in. An empty document means a new folder and not an error.
void FolderMetadata::initMetadata()
{
    if (_initialMetadata.isEmpty()) {
        initEmptyMetadata();
        return;
    }
    if (needsServerPublicKey()) {
        // Some certificate of the document can only be trusted through the server's key, which this
        // identity has not fetched yet: ask for it once, then read the document whatever the answer.
        connect(
            _account->e2e(), &ClientSideEncryption::serverPublicKeyFetched, this,
            [this](bool) { setupInitialMetadata(); }, Qt::SingleShotConnection);
        // Sent only after the connection above is made, so an answer that arrives at once is not
        // missed. The connection fires a single time because the account's encryption object
        // outlives this request: a later fetch would otherwise parse the document again and append
        // the legacy entries twice.
        _account->e2e()->fetchServerPublicKey();
        return;
    }
    setupInitialMetadata();
}

// True when a key is worth waiting for: it is not there yet, the document is version 2, and at
// least one certificate in it cannot be trusted as things stand. Legacy documents are read without
// any certificate check, so they never wait.
bool FolderMetadata::needsServerPublicKey() const
{
    const auto *e2e = _account ? _account->e2e() : nullptr;
    if (!e2e || !e2e->serverPublicKey().isEmpty() || _existingMetadataVersion < MetadataVersion::Version2_0) {
        return false;
    }
    // Both sources count, since verifyMetadataSignature may test the listed users as well as the
    // signer carried in the signature. One untrusted certificate among them is enough.
    auto certificates = ClientSideEncryption::certificatesOfSignature(QByteArray::fromBase64(_initialSignature));
    const auto users
        = QJsonDocument::fromJson(metadataFromOcsReply(_initialMetadata)).object().value(usersKey).toArray();
    for (const auto &user : users) {
        certificates.append(user.toObject().value(QStringLiteral("certificate")).toString().toUtf8());
    }
    return std::any_of(certificates.cbegin(), certificates.cend(),
        [e2e](const QByteArray &pem) { return !e2e->isCertificateTrusted(QSslCertificate(pem, QSsl::Pem)); });
}

// Two separate tests: the certificate must be trusted, and it must belong to the user it is listed
// under. With the first alone, a trusted certificate made out to "alice" could be listed for
// "bob", and alice's key would open what was meant for bob.
bool FolderMetadata::isFolderUserTrusted(const FolderUser &user) const
{
    const auto *e2e = _account->e2e();
    const QSslCertificate certificate(user.certificatePem, QSsl::Pem);
    if (!e2e->isCertificateTrusted(certificate)) {
        qCWarning(lcCseMetadata) << "The certificate of user" << user.userId
                                 << "is neither ours, nor signed by the server's key, nor pinned";
        return false;
    }
    // The server's key vouches for the name a certificate is made out to: it must be the user it is listed for.
    const auto commonNames = certificate.subjectInfo(QSslCertificate::CommonName);
    // Our own certificate is excused from the name test, but only under our own user id. For
    // everybody else there must be exactly one common name, equal to the user id including case.
    const auto isOwn = certificate == e2e->getCertificate() && user.userId == _account->davUser();
    if (!isOwn && (commonNames.size() != 1 || commonNames.constFirst() != user.userId)) {
        qCWarning(lcCseMetadata) << "The certificate listed for user" << user.userId << "is made out to" << commonNames;
        return false;
    }
    return true;
}

// Narrows the certificates that came with the signature to those this client trusts. An empty
// result means that nobody acceptable signed, which verifyMetadataSignature treats as a failure.
QList<QByteArray> FolderMetadata::trustedSignerCertificates(const QByteArray &signature) const
{
    QList<QByteArray> trusted;
    const auto *e2e = _account->e2e();
    const auto carried = ClientSideEncryption::certificatesOfSignature(signature);
    for (const auto &pem : carried) {
        if (e2e->isCertificateTrusted(QSslCertificate(pem, QSsl::Pem))) {
            trusted.append(pem);
        }
    }
    return trusted;
}

void FolderMetadata::setupInitialMetadata()
{
    setupExistingMetadata(_initialMetadata);
    if (_metadataKeyForDecryption.isEmpty() || _metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Failed to setup FolderMetadata. Could not parse/create metadataKey!";
    }
    // Emitted after a failed setup too, or whoever waits would hang. The outcome is in
    // _isMetadataValid and not in the signal.
    emitSetupComplete();
}

void FolderMetadata::initEmptyMetadata()
{
    // The server's API version decides which form a new folder starts with, because that is also
    // the form encryptedMetadata will write.
    if (_account->capabilities().clientSideEncryptionVersion() < 2.0) {
        initEmptyMetadataLegacy();
        return;
    }
    // A top folder starts with the current user as its first member, and addUser generates the
    // metadata key on the way. A nested folder creates no key of its own: it keeps what was handed
    // over, and encryptedMetadata refuses to write while that is empty.
    if (_isRootEncryptedFolder) {
        auto *e2e = _account->e2e();
        const auto type = e2e->useTokenBasedEncryption() ? CertificateType::HardwareCertificate
                                                         : CertificateType::SoftwareBrelmontCertificate;
        if (!addUser(_account->davUser(), e2e->getCertificate(), type)) {
            qCWarning(lcCseMetadata) << "Empty metadata setup failed. Could not add first user.";
            reportEncryptionError();
            _isMetadataValid = false;
            emitSetupComplete();
            return;
        }
        // addUser replaces the encryption key only. Nothing has been encrypted with an older key
        // yet, so both must be the same here.
        _metadataKeyForDecryption = _metadataKeyForEncryption;
    }
    _isMetadataValid = true;
    emitSetupComplete();
}

// A version 1 folder has its own key whether it is nested or not, and no list of users. It is
// valid only if the random generator delivered bytes.
void FolderMetadata::initEmptyMetadataLegacy()
{
    _metadataKeyForEncryption = EncryptionHelper::generateRandom(metadataKeySize);
    _metadataKeyForDecryption = _metadataKeyForEncryption;
    _isMetadataValid = !_metadataKeyForEncryption.isEmpty();
    emitSetupComplete();
}

void FolderMetadata::emitSetupComplete()
{
    // Both constructors can get here before their caller had a chance to connect, so the signal
    // waits for the event loop. With this as the timer's context, nothing is emitted if the object
    // is destroyed first.
    QTimer::singleShot(0, this, [this]() { Q_EMIT setupComplete(); });
}

// Asks for the top folder's document, which holds the keys and the user certificates a nested
// folder depends on. The setup of this object rests until slotRootE2eeFolderMetadataReceived
// continues it.
void FolderMetadata::startFetchRootE2eeFolderMetadata(const QString &path)
{
    auto fullPath = _remoteFolderRoot;
    // Root "docs" and path "secret" give "docs/secret"; an empty root gives "/secret".
    if (!fullPath.endsWith(QLatin1Char('/'))) {
        fullPath += QLatin1Char('/');
    }
    fullPath += path;
    // Kept as a member because the request outlives this call and the slot reads the received
    // document from the handler.
    _encryptedFolderMetadataHandler = std::make_unique<EncryptedFolderMetadataHandler>(
        _account, fullPath, _remoteFolderRoot, nullptr, QStringLiteral("/"));
    connect(_encryptedFolderMetadataHandler.get(), &EncryptedFolderMetadataHandler::fetchFinished, this,
        &FolderMetadata::slotRootE2eeFolderMetadataReceived);
    _encryptedFolderMetadataHandler->fetchMetadata(
        RootEncryptedFolderInfo::makeDefault(), EncryptedFolderMetadataHandler::FetchMode::AllowEmptyMetadata);
}

void FolderMetadata::slotRootE2eeFolderMetadataReceived(int statusCode, const QString &message)
{
    // A failed fetch is reported but does not end the setup, since initMetadata below still has to
    // run for setupComplete to be emitted. A version 2 document then finds no key and is marked
    // invalid there.
    if (statusCode != 200) {
        qCWarning(lcCseMetadata) << "Could not fetch root folder metadata" << statusCode << message;
        reportEncryptionError();
    } else if (const auto rootMetadata = _encryptedFolderMetadataHandler->folderMetadata();
               rootMetadata && rootMetadata->isValid() && rootMetadata->isVersion2AndUp()) {
        // Taken even when this folder's document is still version 1: setupExistingMetadataLegacy
        // does not replace an encryption key that is already set. Such a folder is read with its
        // own key and written next with the top folder's.
        _metadataKeyForEncryption = rootMetadata->binaryMetadataKeyForEncryption();
        _topFolderUserCertificates = rootMetadata->userCertificates();
        // A version 2 nested document is encrypted with the top folder's key, so the decryption
        // key is needed as well, and the checksums too, because a nested payload carries none for
        // verifyMetadataKey to use.
        if (isVersion2AndUp()) {
            _metadataKeyForDecryption = rootMetadata->binaryMetadataKeyForDecryption();
            _metadataKeyForEncryption = rootMetadata->binaryMetadataKeyForEncryption();
            _keyChecksums = rootMetadata->keyChecksums();
        }
    }
    initMetadata();
}

// Replaces the key for future writes and leaves the decryption key alone. A nested folder has no
// say over the key, so the call does nothing there. The users hold the old key until
// updateUsersEncryptedMetadataKey has run.
void FolderMetadata::createNewMetadataKeyForEncryption()
{
    if (!_isRootEncryptedFolder) {
        return;
    }
    const auto key = EncryptionHelper::generateRandom(metadataKeySize);
    // If the generator falls short, the earlier key stays in use instead of being replaced by a
    // shorter one.
    if (key.size() != metadataKeySize) {
        qCWarning(lcCseMetadata) << "Could not generate a new metadata key.";
        return;
    }
    _metadataKeyForEncryption = key;
    // Added to the earlier checksums and not put in their place: nested documents still encrypted
    // with a former key must go on passing verifyMetadataKey.
    _keyChecksums.insert(calcSha256(_metadataKeyForEncryption));
}

// Wraps the current key once per user with that user's certificate. It has to run after each
// change of the key, of the user list or of a certificate, or a listed user would hold a copy that
// does not open the document.
void FolderMetadata::updateUsersEncryptedMetadataKey()
{
    if (!_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Could not update folder users in a non top level folder.";
        return;
    }
    if (_metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not update folder users with empty metadataKey!";
        return;
    }
    for (auto it = _folderUsers.begin(); it != _folderUsers.end(); ++it) {
        const QSslCertificate certificate(it->certificatePem, QSsl::Pem);
        const CertificateInformation info(CertificateInformation::SoftwareBrelmontCertificate, {}, certificate);
        const auto wrapped = encryptDataWithPublicKey(_metadataKeyForEncryption, info);
        if (wrapped.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not update folder users with empty encryptedMetadataKey!";
            continue;
        }
        it->encryptedMetadataKey = wrapped;
    }
}

// Keeps one entry per plain file name: an entry with the same name is dropped and the new one
// appended, so an upload under a new encrypted name replaces the old entry. Refused until the
// setup has succeeded.
bool FolderMetadata::addEncryptedFile(const EncryptedFile &f)
{
    if (!_isMetadataValid) {
        qCWarning(lcCseMetadata) << "Could not add encrypted file to non-initialized metadata!";
        return false;
    }
    // Checked on the way in, because an invalid name in _files would make both writers refuse the
    // whole document later.
    if (!isOriginalFilenameValid(f.originalFilename)) {
        qCWarning(lcCseMetadata) << "Could not add encrypted file with invalid original file name.";
        reportEncryptionError();
        return false;
    }
    const auto existing = std::find_if(_files.begin(), _files.end(),
        [&f](const EncryptedFile &file) { return file.originalFilename == f.originalFilename; });
    if (existing != _files.end()) {
        _files.erase(existing);
    }
    _files.append(f);
    return true;
}

// Looks up the plain name, not the encrypted one, and returns false when there is no such entry.
bool FolderMetadata::removeEncryptedFile(const QString &originalFilename)
{
    const auto existing = std::find_if(_files.begin(), _files.end(),
        [&originalFilename](const EncryptedFile &file) { return file.originalFilename == originalFilename; });
    if (existing == _files.end()) {
        return false;
    }
    _files.erase(existing);
    return true;
}

void FolderMetadata::removeAllEncryptedFiles()
{
    _files.clear();
}

// Adds or replaces a member of a top folder and changes the metadata key along with it. The order
// matters: new key, wrap it for the new user, store the user, then wrap it again for everybody.
// The result reaches the server only with the next encryptedMetadata.
bool FolderMetadata::addUser(const QString &userId, const QSslCertificate &certificate, CertificateType certificateType)
{
    if (!_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Could not add a folder user to a non top level folder.";
        return false;
    }
    // The cast between the two enums is unchecked, so their numeric values have to stay in step.
    const CertificateInformation info(
        static_cast<CertificateInformation::CertificateType>(certificateType), {}, certificate);
    if (userId.isEmpty() || certificate.isNull() || !info.canEncrypt()) {
        qCWarning(lcCseMetadata) << "Could not add a folder user. Invalid userId or certificate." << userId
                                 << (certificate.isNull() ? "user certificate is invalid" : "user certificate is valid")
                                 << (info.canEncrypt() ? "certificate of share receiver user can encrypt"
                                                       : "certificate of share receiver user cannot encrypt");
        return false;
    }
    createNewMetadataKeyForEncryption();
    const auto wrapped = encryptDataWithPublicKey(_metadataKeyForEncryption, info);
    // On this return the new key is already in place while the stored copies still hold the former
    // one. encryptedMetadata wraps the key again for every listed user before it writes, which
    // brings them back in line.
    if (wrapped.isEmpty()) {
        // A user whose certificate cannot wrap the key could never read the folder: refuse to add it.
        return false;
    }
    _folderUsers[userId] = FolderUser { userId, certificate.toPem(), wrapped };
    updateUsersEncryptedMetadataKey();
    return true;
}

// Takes away a member's access to later versions: the key changes, and the member gets no copy of
// the new one. An unknown user id also returns true and changes the key.
bool FolderMetadata::removeUser(const QString &userId)
{
    if (!_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Could not add remove folder user from a non top level folder.";
        return false;
    }
    if (userId.isEmpty()) {
        qCWarning(lcCseMetadata) << "Could not remove a folder user. Invalid userId.";
        return false;
    }
    createNewMetadataKeyForEncryption();
    _folderUsers.remove(userId);
    // Only after the removal, or the new key would be wrapped for the removed user as well.
    updateUsersEncryptedMetadataKey();
    return true;
}

// Puts the current certificate into our own entry, in case it was renewed since the document was
// written. It must run before the keys are wrapped, as encryptedMetadata does, so that our copy
// fits the certificate it is listed with. Without an entry for us nothing happens.
void FolderMetadata::updateSelfCertificate()
{
    const auto it = _folderUsers.find(_account->davUser());
    if (it != _folderUsers.end()) {
        it->certificatePem = _account->e2e()->getCertificate().toPem();
    }
}

// Turns the entries others dropped into the folder into normal file entries, each decrypted with
// its own key and not with the metadata key. False also means that there was nothing to move.
bool FolderMetadata::moveFromFileDropToFiles()
{
    if (_fileDropEntries.isEmpty()) {
        return false;
    }
    // A failure midway leaves the files moved so far in _files and the list of drops untouched.
    // Calling again is harmless, as addEncryptedFile replaces entries of the same name.
    for (const auto &entry : std::as_const(_fileDropEntries)) {
        const auto plain = EncryptionHelper::decryptThenUnGzipData(
            entry.currentUser.decryptedFiledropKey, QByteArray::fromBase64(entry.cipherText), entry.nonce);
        if (plain.isEmpty()) {
            reportEncryptionError();
            return false;
        }
        const auto file = parseEncryptedFileFromJson(entry.encryptedFilename, QJsonDocument::fromJson(plain).object());
        // parseEncryptedFileFromJson signals a bad name with an empty entry. A missing type is
        // refused here too, because isDirectory would take such a file for a folder.
        if (file.originalFilename.isEmpty() || file.mimetype.isEmpty()) {
            reportEncryptionError();
            return false;
        }
        if (!addEncryptedFile(file)) {
            return false;
        }
    }
    // The parsed entries and their JSON form are cleared together, so that the next document does
    // not list a file both as moved and as dropped.
    _fileDropEntries.clear();
    setFileDrop({});
    return true;
}

// These are the certificates a signature may come from: the top folder checks its own document
// against them, and nested folders receive them as _topFolderUserCertificates.
QList<QByteArray> FolderMetadata::userCertificates() const
{
    QList<QByteArray> result;
    for (const auto &user : _folderUsers) {
        result.append(user.certificatePem);
    }
    return result;
}

// Speaks of the document that was read, while encryptedMetadataEncryptionStatus speaks of the one
// written last. The two differ after a migration.
EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::existingMetadataEncryptionStatus() const
{
    return fromMedataVersionToItemEncryptionStatus(_existingMetadataVersion);
}

EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::encryptedMetadataEncryptionStatus() const
{
    return fromMedataVersionToItemEncryptionStatus(_encryptedMetadataVersion);
}

// True when the server's API allows a newer form than the one read: a 1.2 document on a 2.0 server
// needs an update, a 2.0 document there does not.
bool FolderMetadata::encryptedMetadataNeedUpdate() const
{
    return _existingMetadataVersion < latestSupportedMetadataVersion();
}

// Text that matches nothing, including none at all, counts as version 1. That covers "3.0" too, so
// the result alone does not show that a document can be read: isReadableMetadataVersion looks at
// the text again and refuses it.
FolderMetadata::MetadataVersion FolderMetadata::setupVersionFromExistingMetadata(const QByteArray &metadata)
{
    const auto text = versionTextOf(metadata);
    if (text == QStringLiteral("1.2")) {
        return MetadataVersion::Version1_2;
    }
    if (text == QStringLiteral("2.0") || text == QStringLiteral("2")) {
        return MetadataVersion::Version2_0;
    }
    if (text == QStringLiteral("2.1")) {
        return MetadataVersion::Version2_1;
    }
    return MetadataVersion::Version1;
}

// Versions 2.0 and 2.1 share one status, so the way to a status and back is not exact: Version2_1
// returns as Version2_0.
EncryptionStatusEnums::ItemEncryptionStatus FolderMetadata::fromMedataVersionToItemEncryptionStatus(
    MetadataVersion version)
{
    using S = EncryptionStatusEnums::ItemEncryptionStatus;
    switch (version) {
    case MetadataVersion::Version1:
        return S::Encrypted;
    case MetadataVersion::Version1_2:
        return S::EncryptedMigratedV1_2;
    case MetadataVersion::Version2_0:
    case MetadataVersion::Version2_1:
        return S::EncryptedMigratedV2_0;
    case MetadataVersion::VersionUndefined:
        break;
    }
    return S::NotEncrypted;
}

FolderMetadata::MetadataVersion FolderMetadata::fromItemEncryptionStatusToMedataVersion(
    EncryptionStatusEnums::ItemEncryptionStatus status)
{
    using S = EncryptionStatusEnums::ItemEncryptionStatus;
    switch (status) {
    case S::Encrypted:
        return MetadataVersion::Version1;
    case S::EncryptedMigratedV1_2:
        return MetadataVersion::Version1_2;
    case S::EncryptedMigratedV2_0:
        return MetadataVersion::Version2_0;
    case S::NotEncrypted:
        break;
    }
    return MetadataVersion::VersionUndefined;
}

// Goes through the status type, so for a version 2 server the answer is Version2_0 and never
// Version2_1. The exact number is written separately, by apiVersionText.
FolderMetadata::MetadataVersion FolderMetadata::latestSupportedMetadataVersion() const
{
    return fromItemEncryptionStatusToMedataVersion(
        EncryptionStatusEnums::itemStatusForApiVersion(_account->capabilities().clientSideEncryptionVersion()));
}

bool FolderMetadata::isSupportedApiVersion() const
{
    // The cast cuts off the fraction: 1.2 gives 1 and 2.1 gives 2, which both pass, while 3.0 is
    // refused.
    const auto major = static_cast<int>(_account->capabilities().clientSideEncryptionVersion());
    return major == 1 || major == 2;
}

// A name must be exactly one path component, since it comes out of a document that other members
// can write. "report.txt" passes; "..", "a/b" and "a\b" fail. Readers and writers apply the same
// test, so a name accepted here can also be read back.
bool FolderMetadata::isOriginalFilenameValid(const QString &originalFilename)
{
    if (originalFilename.isEmpty() || originalFilename == QStringLiteral(".")
        || originalFilename == QStringLiteral("..") || originalFilename.contains(QLatin1Char('/'))
        || originalFilename.contains(QLatin1Char('\\')) || originalFilename.contains(QChar(u'\0'))) {
        return false;
    }
    const auto withSlash = QStringLiteral("/") + originalFilename;
    // "/report.txt" comes back unchanged and passes. A name that path cleaning would alter is
    // refused, because it would not denote the same file afterwards.
    return QDir::cleanPath(withSlash) == withSlash;
}

// Builds the bytes that are signed. The file drop and the wrapped drop keys are left out, so files
// can be dropped into a folder without breaking the members' signature. Signing and verifying must
// both use this method: any change to it makes existing signatures fail.
QByteArray FolderMetadata::prepareMetadataForSignature(const QJsonDocument &fullMetadata)
{
    auto obj = fullMetadata.object();
    obj.remove(filedropKey);
    if (obj.contains(usersKey)) {
        auto users = obj.value(usersKey).toArray();
        for (auto it = users.begin(); it != users.end(); ++it) {
            auto user = it->toObject();
            user.remove(encryptedFiledropKey);
            *it = user;
        }
        obj.insert(usersKey, users);
    }
    // QJsonObject keeps its keys sorted and the compact form has no spacing, so a reader gets the
    // same bytes from a document that was stored indented.
    return QJsonDocument(obj).toJson(QJsonDocument::Compact);
}

// Tells whether the key is one the top folder has announced. Legacy documents have no such list
// and pass; for version 2 a short key or an empty list fails.
bool FolderMetadata::verifyMetadataKey(const QByteArray &metadataKey) const
{
    if (_existingMetadataVersion < MetadataVersion::Version2_0) {
        return true;
    }
    if (metadataKey.size() < metadataKeySize) {
        return false;
    }
    // A version-2 document always names the keys it may be encrypted with; without them nothing verifies.
    if (_keyChecksums.isEmpty()) {
        return false;
    }
    // The checksum covers the first 16 bytes: a longer key is judged by that part, and a shorter
    // one was refused above.
    return _keyChecksums.contains(calcSha256(metadataKey.left(metadataKeySize)));
}

// Wraps bytes for the holder of the certificate. The result is text that callers put into JSON as
// it is. Empty means failure, already logged and reported.
QByteArray FolderMetadata::encryptDataWithPublicKey(
    const QByteArray &binaryDataToEncrypt, const CertificateInformation &shareUserCertificate) const
{
    auto *e2e = _account->e2e();
    const auto result = EncryptionHelper::encryptStringAsymmetric(
        shareUserCertificate, e2e->paddingMode(), *e2e, binaryDataToEncrypt);
    if (!result || result->isEmpty()) {
        qCWarning(lcCseMetadata) << "fail to encryptDataWithPublicKey";
        reportEncryptionError();
        return {};
    }
    return *result;
}

// The fingerprint selects which of the user's certificates to use, so callers have to name the one
// the data was wrapped for. The result is the Base64 form of what was wrapped, so callers decode
// it once more than the writer encoded. Empty means failure, already reported.
QByteArray FolderMetadata::decryptDataWithPrivateKey(
    const QByteArray &base64Data, const QByteArray &certificateFingerprint) const
{
    auto *e2e = _account->e2e();
    const auto info = e2e->getCertificateInformationByFingerprint(certificateFingerprint);
    const auto result = EncryptionHelper::decryptStringAsymmetric(info, e2e->paddingMode(), *e2e, base64Data);
    if (!result || result->isEmpty()) {
        qCWarning(lcCseMetadata) << "ERROR. Could not decrypt the metadata key";
        reportEncryptionError();
        return {};
    }
    return *result;
}

QJsonObject FolderMetadata::convertFileToJsonObject(const EncryptedFile *encryptedFile) const
{
    if (!encryptedFile || !isOriginalFilenameValid(encryptedFile->originalFilename)) {
        qCWarning(lcCseMetadata) << "Metadata generation failed. Invalid original file name.";
        return {};
    }
    // Version 1 and version 2 name this field differently; parseEncryptedFileFromJson accepts
    // either.
    const auto nonceKey = latestSupportedMetadataVersion() < MetadataVersion::Version2_0
        ? QStringLiteral("initializationVector")
        : QStringLiteral("nonce");
    return QJsonObject {
        { QStringLiteral("key"), QString::fromLatin1(encryptedFile->encryptionKey.toBase64()) },
        { QStringLiteral("filename"), encryptedFile->originalFilename },
        { QStringLiteral("mimetype"), QString::fromUtf8(encryptedFile->mimetype) },
        { nonceKey, QString::fromLatin1(encryptedFile->initializationVector.toBase64()) },
        { QStringLiteral("authenticationTag"), QString::fromLatin1(encryptedFile->authenticationTag.toBase64()) },
    };
}

// Shared by the payload's file list and by dropped files. Failure is signalled by an entry whose
// originalFilename is empty, so callers must test that before using the rest.
FolderMetadata::EncryptedFile FolderMetadata::parseEncryptedFileFromJson(
    const QString &encryptedFilename, const QJsonValue &fileJSON) const
{
    const auto obj = fileJSON.toObject();
    EncryptedFile file;
    file.encryptedFilename = encryptedFilename;
    file.originalFilename = obj.value(QStringLiteral("filename")).toString();
    if (file.originalFilename.isEmpty()) {
        qCWarning(lcCseMetadata) << "skipping encrypted file" << encryptedFilename << "metadata has an empty file name";
        return {};
    }
    if (!isOriginalFilenameValid(file.originalFilename)) {
        qCWarning(lcCseMetadata) << "skipping encrypted file" << encryptedFilename
                                 << "metadata has an invalid file name";
        reportEncryptionError();
        return {};
    }
    file.authenticationTag
        = QByteArray::fromBase64(obj.value(QStringLiteral("authenticationTag")).toString().toLatin1());
    file.initializationVector
        = QByteArray::fromBase64(obj.value(QStringLiteral("initializationVector")).toString().toLatin1());
    // The older field name was tried first; version 2 entries have "nonce" instead.
    if (file.initializationVector.isEmpty()) {
        file.initializationVector = QByteArray::fromBase64(obj.value(QStringLiteral("nonce")).toString().toLatin1());
    }
    file.encryptionKey = QByteArray::fromBase64(obj.value(QStringLiteral("key")).toString().toLatin1());
    file.mimetype = obj.value(QStringLiteral("mimetype")).toString().toLatin1();
    // One spelling is kept for folders, so entries from different clients compare alike;
    // isDirectory accepts both.
    if (file.mimetype == QByteArrayLiteral("inode/directory")) {
        file.mimetype = QByteArrayLiteral("httpd/unix-directory");
    }
    return file;
}

// Collects the dropped files meant for the current user, with the key of each already unwrapped.
// Decrypting them is left to moveFromFileDropToFiles. One malformed entry, or one key that should
// be ours but does not unwrap, fails the whole part.
bool FolderMetadata::parseFileDropPart(const QJsonDocument &doc)
{
    const auto fileDropVariant = doc.object().value(filedropKey).toObject().toVariantMap();
    const QMap<QString, QVariant> fileDropMap(fileDropVariant);
    const auto davUser = _account->davUser();
    for (auto it = fileDropMap.cbegin(); it != fileDropMap.cend(); ++it) {
        const auto entryObj = QJsonObject::fromVariantMap(it.value().toMap());
        FileDropEntry entry;
        entry.encryptedFilename = it.key();
        entry.cipherText = entryObj.value(QStringLiteral("ciphertext")).toString().toLatin1();
        entry.nonce = QByteArray::fromBase64(entryObj.value(QStringLiteral("nonce")).toString().toLatin1());
        entry.authenticationTag
            = QByteArray::fromBase64(entryObj.value(QStringLiteral("authenticationTag")).toString().toLatin1());
        const auto users = entryObj.value(usersKey).toArray();
        for (const auto &userValue : users) {
            const auto user = userValue.toObject();
            // Other users' copies are skipped, because only our own can be unwrapped here. The
            // loop ends at the first entry for us.
            if (user.value(QStringLiteral("userId")).toString() != davUser) {
                continue;
            }
            entry.currentUser.userId = davUser;
            const auto unwrapped = decryptDataWithPrivateKey(user.value(encryptedFiledropKey).toString().toLatin1(),
                _account->e2e()->certificateSha256Fingerprint());
            entry.currentUser.decryptedFiledropKey = QByteArray::fromBase64(unwrapped);
            if (entry.currentUser.userId.isEmpty() || entry.currentUser.decryptedFiledropKey.isEmpty()) {
                qCWarning(lcCseMetadata) << "Could not parse filedrop data. encryptedFiledropKey decryption failed";
                reportEncryptionError();
                return false;
            }
            break;
        }
        if (entry.cipherText.isEmpty() || entry.nonce.isEmpty() || entry.authenticationTag.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not parse filedrop data. fileDropEntry is invalid for userId"
                                     << entry.currentUser.userId;
            reportEncryptionError();
            return false;
        }
        // Without a key the entry does not list the current user. That is no error: it is left for
        // those it does list.
        if (!entry.currentUser.decryptedFiledropKey.isEmpty()) {
            _fileDropEntries.append(entry);
        }
    }
    return true;
}

// The common end of a failed version 2 step: log, report and mark invalid. It does not stop the
// setup, so the caller has to return right after it.
void FolderMetadata::failMetadataSetup(const char *message)
{
    qCWarning(lcCseMetadata) << message;
    reportEncryptionError();
    _isMetadataValid = false;
}

bool FolderMetadata::isReadableMetadataVersion(const QByteArray &metadata) const
{
    if (_existingMetadataVersion < MetadataVersion::Version1) {
        qCWarning(lcCseMetadata) << "Could not setup metadata. Incorrect version" << _existingMetadataVersion;
        reportEncryptionError();
        return false;
    }
    // Only the document majors this client knows are read; anything else is not guessed at.
    const auto versionText = versionTextOf(metadata);
    // A document without version text passes and is read as version 1, in line with
    // setupVersionFromExistingMetadata.
    if (!versionText.isEmpty()) {
        // "2.1" gives "2" and passes. "3.0" gives "3" and is refused here; otherwise its fallback
        // to Version1 would send it down the legacy path.
        const auto major = versionText.section(QLatin1Char('.'), 0, 0);
        if (major != QStringLiteral("1") && major != QStringLiteral("2")) {
            qCWarning(lcCseMetadata) << "Could not setup metadata. Unsupported version" << versionText;
            reportEncryptionError();
            return false;
        }
    }
    return true;
}

// Fills _folderUsers from the document before anything is verified, since the signature check
// needs the certificates in it. The list may be relied on only after verifyMetadataSignature has
// returned true.
bool FolderMetadata::readFolderUsers(const QJsonDocument &doc)
{
    const auto users = doc.object().value(usersKey).toArray();
    // The list must exist exactly in a top folder: a top folder without users and a nested folder
    // with users are both refused.
    if (_isRootEncryptedFolder != !users.isEmpty()) {
        qCCritical(lcCseMetadata) << (_isRootEncryptedFolder ? "is root encrypted folder" : "is child encrypted folder")
                                  << users;
        failMetadataSetup("Could not decrypt metadata key. Users array is invalid!");
        return false;
    }
    for (const auto &userValue : users) {
        const auto user = userValue.toObject();
        FolderUser folderUser { user.value(QStringLiteral("userId")).toString(),
            user.value(QStringLiteral("certificate")).toString().toUtf8(),
            user.value(QStringLiteral("encryptedMetadataKey")).toString().toUtf8() };
        // If a user id occurs twice, the later entry replaces the earlier one.
        _folderUsers[folderUser.userId] = folderUser;
    }
    return true;
}

// Decides whose signature is acceptable before checking it, in one of three ways: the listed users
// for a top folder, the top folder's users for a nested one, or else the trusted signers. It needs
// _folderUsers filled by readFolderUsers, and it runs before anything is decrypted.
bool FolderMetadata::verifyMetadataSignature(const QJsonDocument &doc)
{
    if (_initialSignature.isEmpty()) {
        failMetadataSetup("Signature is empty");
        return false;
    }
    // The signature covers the Base64 text of the signed form, exactly as encryptedMetadata signs
    // it. Checking the plain JSON would fail.
    const auto signedForm = prepareMetadataForSignature(doc).toBase64();
    const auto signature = QByteArray::fromBase64(_initialSignature);
    auto *e2e = _account->e2e();
    if (_isRootEncryptedFolder) {
        // The current user must still be listed, with the user's own certificate: a list the user was
        // dropped from, or whose certificate for the user was swapped, is not trusted.
        const auto self = _folderUsers.constFind(_account->davUser());
        if (self == _folderUsers.cend()) {
            failMetadataSetup("Could not setup metadata. The current user is not in the users list!");
            return false;
        }
        const QSslCertificate selfCertificate(self->certificatePem, QSsl::Pem);
        const auto keyId = QCryptographicHash::hash(selfCertificate.toDer(), QCryptographicHash::Sha256).toBase64();
        // The Base64 of the SHA-256 over the certificate's DER form is its fingerprint. Looking it
        // up among our certificates, and not comparing with the current one, lets a document
        // written before a renewal still be read.
        if (selfCertificate.isNull() || e2e->getCertificateInformationByFingerprint(keyId).certificate().isNull()) {
            failMetadataSetup(
                "Could not setup metadata. The current user's certificate in the users list is not ours!");
            return false;
        }
        // Every listed user is a possible signer and gets the metadata key on the next write: a certificate
        // this client has no reason to trust is refused, whoever signed the list.
        for (const auto &user : std::as_const(_folderUsers)) {
            if (!isFolderUserTrusted(user)) {
                failMetadataSetup("Could not setup metadata. A user's certificate is not trusted!");
                return false;
            }
        }
        if (!e2e->verifySignatureCryptographicMessageSyntax(signature, signedForm, userCertificates())) {
            failMetadataSetup("Could not parse encrypred folder metadata. Failed to verify signature!");
            return false;
        }
    } else if (!_topFolderUserCertificates.isEmpty()) {
        // A nested folder's document must be signed by one of the top folder's users.
        if (!e2e->verifySignatureCryptographicMessageSyntax(signature, signedForm, _topFolderUserCertificates)) {
            failMetadataSetup("Could not parse encrypred folder metadata. Failed to verify signature!");
            return false;
        }
    } else {
        // The top folder's users are not known here (its keys were handed over): the signer must at least be
        // someone this client trusts.
        const auto signers = trustedSignerCertificates(signature);
        // The signature itself supplies the candidates, but only the trusted ones are handed to
        // the check, so a signature by an unknown certificate cannot vouch for itself.
        if (signers.isEmpty()) {
            failMetadataSetup("Could not setup metadata. The signer is not trusted!");
            return false;
        }
        if (!e2e->verifySignatureCryptographicMessageSyntax(signature, signedForm, signers)) {
            failMetadataSetup("Could not parse encrypred folder metadata. Failed to verify signature!");
            return false;
        }
    }
    return true;
}

// Unwraps our copy of the metadata key and uses it for reading and writing. A nested folder has no
// users, so the early return preserves the keys it got from its top folder.
void FolderMetadata::takeOwnMetadataKey()
{
    const auto self = _folderUsers.constFind(_account->davUser());
    if (self == _folderUsers.cend()) {
        return;
    }
    const QSslCertificate selfCertificate(self->certificatePem, QSsl::Pem);
    // Taken from the certificate in the list, because that is the one the key was wrapped for,
    // even if ours has been renewed since.
    const auto keyId = QCryptographicHash::hash(selfCertificate.toDer(), QCryptographicHash::Sha256).toBase64();
    // A failed unwrap leaves both keys empty, which setupExistingMetadata tests for before it
    // decrypts the payload.
    const auto key = QByteArray::fromBase64(decryptDataWithPrivateKey(self->encryptedMetadataKey, keyId));
    _metadataKeyForEncryption = key;
    _metadataKeyForDecryption = key;
}

std::optional<QJsonObject> FolderMetadata::decryptMetadataPayload(const QJsonDocument &doc)
{
    const auto metadataObj = doc.object().value(metadataKeyJson).toObject();
    _metadataNonce = QByteArray::fromBase64(metadataObj.value(QStringLiteral("nonce")).toString().toLatin1());
    // The field has the form "ciphertext|nonce". The part before the bar is used here and the
    // nonce comes from its own field; the bar is not a Base64 character, so the split is
    // unambiguous.
    const auto cipherTextPart
        = metadataObj.value(QStringLiteral("ciphertext")).toString().toLatin1().split('|').value(0);
    const auto payloadBytes = EncryptionHelper::decryptThenUnGzipData(
        _metadataKeyForDecryption, QByteArray::fromBase64(cipherTextPart), _metadataNonce);
    // Even a folder without files has a payload, so empty bytes can only mean that decryption or
    // unpacking failed.
    if (payloadBytes.isEmpty()) {
        failMetadataSetup("Could not decrypt cipher text!");
        return std::nullopt;
    }
    return QJsonDocument::fromJson(payloadBytes).object();
}

// Checks the payload against the key that opened it and against the last counter seen. The
// checksums come first, as verifyMetadataKey reads _keyChecksums.
bool FolderMetadata::readKeyChecksumsAndCounter(const QJsonObject &payload)
{
    const auto checksums = payload.value(QStringLiteral("keyChecksums")).toArray();
    // A top folder's payload brings its own list, which replaces the one held. A nested payload
    // has none and keeps the list received from the top folder.
    if (!checksums.isEmpty()) {
        _keyChecksums.clear();
        for (const auto &checksum : checksums) {
            const auto text = checksum.toString().toUtf8();
            if (!text.isEmpty()) {
                _keyChecksums.insert(text);
            }
        }
    }
    if (!verifyMetadataKey(_metadataKeyForDecryption)) {
        failMetadataSetup("Could not verify metadataKey!");
        return false;
    }
    const auto counterValue = payload.value(QStringLiteral("counter")).toVariant();
    bool counterOk = false;
    const auto counter = counterValue.toULongLong(&counterOk);
    if (counterOk) {
        _counter = counter;
    }
    // Refuses a document older than one already seen, even though its signature is genuine. With a
    // minimum of 7, a counter of 5 fails while 7 passes, since the same document may be read
    // again. A missing counter leaves _counter as it was, and that value is then compared.
    if (_counter < _minimumCounter) {
        qCWarning(lcCseMetadata) << "Counter" << _counter << "is lower than the one seen before" << _minimumCounter;
        failMetadataSetup("Could not setup metadata. Counter rollback!");
        return false;
    }
    return true;
}

bool FolderMetadata::readEncryptedEntries(const QJsonObject &payload)
{
    // Gathered apart from _files, so a bad entry further on leaves _files as it was and not half
    // filled.
    QList<EncryptedFile> files;
    const auto filesObj = payload.value(QStringLiteral("files")).toObject();
    for (auto it = filesObj.constBegin(); it != filesObj.constEnd(); ++it) {
        const auto file = parseEncryptedFileFromJson(it.key(), it.value());
        if (file.originalFilename.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not setup metadata. Encrypted file" << it.key()
                                     << "metadata is invalid.";
            reportEncryptionError();
            return false;
        }
        files.append(file);
    }
    const auto foldersObj = payload.value(QStringLiteral("folders")).toObject();
    for (auto it = foldersObj.constBegin(); it != foldersObj.constEnd(); ++it) {
        const auto name = it.value().toString();
        if (name.isEmpty()) {
            qCWarning(lcCseMetadata) << "Could not setup metadata. Encrypted folder" << it.key()
                                     << "metadata has an empty file name.";
            reportEncryptionError();
            return false;
        }
        if (!isOriginalFilenameValid(name)) {
            qCWarning(lcCseMetadata) << "Could not setup metadata. Encrypted folder" << it.key()
                                     << "metadata has an invalid file name.";
            reportEncryptionError();
            return false;
        }
        // The type is left empty, which is how isDirectory recognizes the entry when it is written
        // back to the "folders" map.
        EncryptedFile folder;
        folder.encryptedFilename = it.key();
        folder.originalFilename = name;
        files.append(folder);
    }
    _files = files;
    return true;
}

// Runs the steps in an order that must be kept: the users supply the certificates for the
// signature, the signature must hold before any key or content is used, and the payload needs the
// key. Each failing step returns before the object is marked valid.
void FolderMetadata::setupExistingMetadata(const QByteArray &metadata)
{
    if (!isReadableMetadataVersion(metadata)) {
        return;
    }
    if (_existingMetadataVersion < MetadataVersion::Version2_0) {
        // Legacy documents are not signed, so a signature contradicts the version found. Reading
        // on as legacy would bypass the signature check altogether.
        if (!_initialSignature.isEmpty()) {
            failMetadataSetup("Could not setup legacy metadata with a V2 signature.");
            return;
        }
        setupExistingMetadataLegacy(metadata);
        return;
    }

    const auto doc = QJsonDocument::fromJson(metadataFromOcsReply(metadata));
    if (!readFolderUsers(doc) || !verifyMetadataSignature(doc)) {
        return;
    }
    takeOwnMetadataKey();
    if (!parseFileDropPart(doc)) {
        qCWarning(lcCseMetadata) << "Could not parse filedrop part";
        return;
    }
    // Tested here because both sources of the key can fail quietly: the unwrap in
    // takeOwnMetadataKey and, for a nested folder, the fetch of the top folder's document.
    if (_metadataKeyForDecryption.isEmpty() || _metadataKeyForEncryption.isEmpty()) {
        failMetadataSetup("Could not setup metadata key!");
        return;
    }
    const auto payload = decryptMetadataPayload(doc);
    if (!payload || !readKeyChecksumsAndCounter(*payload) || !readEncryptedEntries(*payload)) {
        return;
    }
    // Set last, so that a version 2 document counts as valid only when every step above has
    // passed.
    _isMetadataValid = true;
}

// Builds the document to upload; empty means failure and nothing may be uploaded. A top folder
// needs at least one user, so addUser has to come before the first version 2 write of a migrated
// folder. The signature is kept in _metadataSignature and belongs to exactly this result, so both
// must be sent together.
QByteArray FolderMetadata::encryptedMetadata()
{
    if (!_isMetadataValid) {
        qCWarning(lcCseMetadata) << "Could not encrypt non-initialized metadata!";
        return {};
    }
    if (!isSupportedApiVersion()) {
        qCWarning(lcCseMetadata) << "Could not encrypt metadata for an unsupported server API version"
                                 << _account->capabilities().clientSideEncryptionVersion();
        return {};
    }
    if (latestSupportedMetadataVersion() < MetadataVersion::Version2_0) {
        return encryptedMetadataLegacy();
    }

    if (_isRootEncryptedFolder && _folderUsers.isEmpty() && _existingMetadataVersion < MetadataVersion::Version2_0) {
        createNewMetadataKeyForEncryption();
    }
    if (_metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Encrypting metadata failed! Empty metadata key!";
        return {};
    }
    if (_isRootEncryptedFolder) {
        // Certificate first, then the wrapping, or our copy of the key would be made for the old
        // certificate.
        updateSelfCertificate();
        updateUsersEncryptedMetadataKey();
    }

    QJsonObject files;
    QJsonObject folders;
    for (const auto &file : std::as_const(_files)) {
        // Called for folders as well, where only its check of the name matters: an invalid name
        // fails the document instead of being left out unnoticed.
        const auto fileObj = convertFileToJsonObject(&file);
        if (fileObj.isEmpty()) {
            qCWarning(lcCseMetadata) << "Metadata generation failed for file" << file.encryptedFilename;
            return {};
        }
        if (file.isDirectory()) {
            folders.insert(file.encryptedFilename, file.originalFilename);
        } else {
            files.insert(file.encryptedFilename, fileObj);
        }
    }
    QJsonArray checksums;
    // Only the top folder publishes the checksums; nested folders are verified against that list.
    if (_isRootEncryptedFolder) {
        for (const auto &checksum : std::as_const(_keyChecksums)) {
            checksums.append(QString::fromUtf8(checksum));
        }
    }
    // Readers refuse a counter below the one they saw before, so it has to move forward with each
    // upload. The cast is needed because QJsonValue has no unsigned 64-bit form.
    QJsonObject payload { { QStringLiteral("counter"), static_cast<qint64>(newCounter()) },
        { QStringLiteral("files"), files }, { QStringLiteral("folders"), folders } };
    if (!checksums.isEmpty()) {
        // The list travels inside the encrypted payload. A top folder without it is refused,
        // because verifyMetadataKey would reject the document on the next read.
        payload.insert(QStringLiteral("keyChecksums"), checksums);
    } else if (_isRootEncryptedFolder) {
        qCWarning(lcCseMetadata) << "Empty keyChecksums while shouldn't be empty!";
        return {};
    }

    // New for every document, because the key stays the same between writes as long as the
    // membership does not change.
    const auto nonce = EncryptionHelper::generateRandom(metadataKeySize);
    QByteArray tag;
    const auto encrypted = EncryptionHelper::gzipThenEncryptData(
        _metadataKeyForEncryption, QJsonDocument(payload).toJson(QJsonDocument::Compact), nonce, tag);
    if (nonce.isEmpty() || encrypted.isEmpty()) {
        qCWarning(lcCseMetadata) << "Metadata generation failed! Could not encrypt the payload.";
        return {};
    }
    // The nonce is written twice, after the bar and in its own field; decryptMetadataPayload uses
    // the field and ignores what follows the bar.
    const QJsonObject metadataObj {
        { QStringLiteral("ciphertext"), QString::fromLatin1(encrypted.toBase64() + '|' + nonce.toBase64()) },
        { QStringLiteral("nonce"), QString::fromLatin1(nonce.toBase64()) },
        { QStringLiteral("authenticationTag"), QString::fromLatin1(tag.toBase64()) },
    };
    // The version stands beside "metadata" as a string and carries the server's exact number, so a
    // 2.1 server gets "2.1" although _encryptedMetadataVersion is set to Version2_0 below.
    QJsonObject outer { { metadataKeyJson, metadataObj },
        { versionKey, QString::fromLatin1(apiVersionText(_account->capabilities().clientSideEncryptionVersion())) } };
    if (_isRootEncryptedFolder) {
        QJsonArray users;
        for (const auto &user : std::as_const(_folderUsers)) {
            users.append(QJsonObject { { QStringLiteral("userId"), user.userId },
                { QStringLiteral("certificate"), QString::fromUtf8(user.certificatePem) },
                { QStringLiteral("encryptedMetadataKey"), QString::fromUtf8(user.encryptedMetadataKey) } });
        }
        // Without users nobody could unwrap the key again, and readFolderUsers refuses such a top
        // folder anyway.
        if (users.isEmpty()) {
            qCWarning(lcCseMetadata) << "Empty folderUsers while shouldn't be empty!";
            return {};
        }
        outer.insert(usersKey, users);
    }
    if (!_fileDrop.isEmpty()) {
        outer.insert(filedropKey, _fileDrop);
    }
    const QJsonDocument outerDoc(outer);
    // Signs the reduced compact form and not the indented text returned below.
    // verifyMetadataSignature derives the same form from the parsed document, so the indentation
    // does not matter.
    const auto signature = _account->e2e()->generateSignatureCryptographicMessageSyntax(
        prepareMetadataForSignature(outerDoc).toBase64());
    if (signature.isEmpty()) {
        // An unsigned version-2 document would be refused by every reader.
        qCWarning(lcCseMetadata) << "Metadata generation failed! Could not sign the metadata.";
        return {};
    }
    // Signature and version are stored only now, so a failed attempt leaves those of the last
    // successful document in place.
    _metadataSignature = signature.toBase64();
    _encryptedMetadataVersion = latestSupportedMetadataVersion();
    return outerDoc.toJson(QJsonDocument::Indented);
}

// Ties a legacy document to the user's mnemonic, its list of encrypted names and its key. The
// argument is the wrapped key text as it stands in the document, not the raw key. _files must
// already be complete, as each name goes into the hash.
QByteArray FolderMetadata::computeMetadataKeyChecksum(const QByteArray &metadataKey) const
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    auto mnemonic = _account->e2e()->getMnemonic();
    // Spaces are dropped, so the grouping of the words does not change the checksum.
    mnemonic.remove(QLatin1Char(' '));
    hash.addData(mnemonic.toUtf8());
    QStringList names;
    for (const auto &file : _files) {
        names.append(file.encryptedFilename);
    }
    // QString's operator< compares UTF-16 code units: no locale, no case folding.
    std::sort(names.begin(), names.end());
    for (const auto &name : std::as_const(names)) {
        hash.addData(name.toUtf8());
    }
    hash.addData(metadataKey);
    return hash.result().toHex();
}

bool FolderMetadata::checkMetadataKeyChecksum(const QByteArray &metadataKey, const QByteArray &expectedChecksum) const
{
    return computeMetadataKeyChecksum(metadataKey) == expectedChecksum;
}

QByteArray FolderMetadata::encryptJsonObject(const QByteArray &obj, const QByteArray &pass) const
{
    // The helper takes the key first and this method takes it last. Both are QByteArray, so
    // swapping them would still compile.
    return EncryptionHelper::encryptStringSymmetric(pass, obj);
}

QByteArray FolderMetadata::decryptJsonObject(const QByteArray &encryptedJsonBlob, const QByteArray &pass) const
{
    return EncryptionHelper::decryptStringSymmetric(pass, encryptedJsonBlob);
}

// Builds a version 1 document: one key, wrapped only for our own certificate, with no users and no
// signature. Each entry is encrypted on its own, not as part of one payload. Empty means failure.
QByteArray FolderMetadata::encryptedMetadataLegacy()
{
    if (_metadataKeyForEncryption.isEmpty()) {
        qCWarning(lcCseMetadata) << "Metadata generation failed! Empty metadata key!";
        reportEncryptionError();
        return {};
    }
    const auto version = _account->capabilities().clientSideEncryptionVersion();
    // The key is wrapped as Base64 of its Base64 text, the form every version-1 reader unwraps.
    const auto metadataKeyText = encryptDataWithPublicKey(
        _metadataKeyForEncryption.toBase64().toBase64(), _account->e2e()->getCertificateInformation());
    if (metadataKeyText.isEmpty()) {
        qCWarning(lcCseMetadata) << "Metadata generation failed! Could not wrap the metadata key.";
        return {};
    }
    // The checksum covers the wrapped text just produced and the names in _files. Wrapping the key
    // again or changing the entries afterwards would make it wrong.
    const QJsonObject metadataObj { { versionKey, version },
        { QStringLiteral("metadataKey"), QString::fromLatin1(metadataKeyText) },
        { QStringLiteral("checksum"), QString::fromLatin1(computeMetadataKeyChecksum(metadataKeyText)) } };

    QJsonObject files;
    for (const auto &file : std::as_const(_files)) {
        if (!isOriginalFilenameValid(file.originalFilename)) {
            qCWarning(lcCseMetadata) << "Metadata generation failed. Invalid original file name for encrypted file"
                                     << file.encryptedFilename;
            reportEncryptionError();
            return {};
        }
        // Key, plain name and type are secret and go into the encrypted part; the initialization
        // vector and the tag stay readable beside it.
        const QJsonObject secret { { QStringLiteral("key"), QString::fromLatin1(file.encryptionKey.toBase64()) },
            { QStringLiteral("filename"), file.originalFilename },
            { QStringLiteral("mimetype"), QString::fromUtf8(file.mimetype) } };
        const auto encrypted
            = encryptJsonObject(QJsonDocument(secret).toJson(QJsonDocument::Compact), _metadataKeyForEncryption);
        if (encrypted.isEmpty()) {
            // An entry without its secret part would lose the file's key: fail the whole document.
            qCWarning(lcCseMetadata) << "Metadata generation failed!";
            reportEncryptionError();
            return {};
        }
        files.insert(file.encryptedFilename,
            QJsonObject { { QStringLiteral("encrypted"), QString::fromLatin1(encrypted) },
                { QStringLiteral("initializationVector"), QString::fromLatin1(file.initializationVector.toBase64()) },
                { QStringLiteral("authenticationTag"), QString::fromLatin1(file.authenticationTag.toBase64()) } });
    }
    QJsonObject outer { { metadataKeyJson, metadataObj } };
    // A folder without entries has no "files" field at all; the reader takes the missing field as
    // an empty list.
    if (!files.isEmpty()) {
        outer.insert(QStringLiteral("files"), files);
    }
    if (!_fileDrop.isEmpty()) {
        outer.insert(filedropKey, _fileDrop);
    }
    _encryptedMetadataVersion
        = fromItemEncryptionStatusToMedataVersion(EncryptionStatusEnums::itemStatusForApiVersion(version));
    return QJsonDocument(outer).toJson(QJsonDocument::Indented);
}

void FolderMetadata::setupExistingMetadataLegacy(const QByteArray &metadata)
{
    // The legacy counterpart of failMetadataSetup, for messages made of several parts. The setup
    // is marked invalid and the error reported even when warnings are switched off. It returns
    // nothing, so callers can leave with "return fail(...)".
    const auto fail = [this](const auto &...message) {
        if (lcCseMetadata().isWarningEnabled()) {
            auto dbg
                = QMessageLogger(QT_MESSAGELOG_FILE, QT_MESSAGELOG_LINE, QT_MESSAGELOG_FUNC).warning(lcCseMetadata());
            (dbg << ... << message);
        }
        reportEncryptionError();
        _isMetadataValid = false;
    };
    const auto doc = QJsonDocument::fromJson(metadataFromOcsReply(metadata));
    const auto metadataObj = doc.object().value(metadataKeyJson).toObject();
    // A key handed over by the top folder does not open a legacy document, which has its own.
    // _metadataKeyForEncryption is deliberately left alone.
    _metadataKeyForDecryption.clear();
    const auto fingerprint = _account->e2e()->certificateSha256Fingerprint();

    const auto metadataKeyText = metadataObj.value(QStringLiteral("metadataKey")).toString().toLatin1();
    if (!metadataKeyText.isEmpty()) {
        const auto unwrapped = decryptDataWithPrivateKey(metadataKeyText, fingerprint);
        // Three layers come off: one that decryptDataWithPrivateKey leaves on its result, and the
        // two that encryptedMetadataLegacy adds with toBase64().toBase64() before wrapping.
        _metadataKeyForDecryption = QByteArray::fromBase64(QByteArray::fromBase64(QByteArray::fromBase64(unwrapped)));
    }
    // The oldest documents keep their keys in a "metadataKeys" object. It is consulted only for
    // Version1 and only when no single key could be read.
    if (_metadataKeyForDecryption.isEmpty() && _existingMetadataVersion == MetadataVersion::Version1) {
        const auto keys = metadataObj.value(QStringLiteral("metadataKeys")).toObject();
        if (keys.isEmpty()) {
            return fail("Could not migrate. No metadata keys found!");
        }
        auto names = keys.keys();
        std::sort(names.begin(), names.end());
        const auto unwrapped = decryptDataWithPrivateKey(keys.value(names.last()).toString().toLatin1(), fingerprint);
        // Two layers here against three above, because these keys were encoded once and not twice
        // before wrapping.
        _metadataKeyForDecryption = QByteArray::fromBase64(QByteArray::fromBase64(unwrapped));
    }
    if (_metadataKeyForDecryption.isEmpty()) {
        return fail("Could not setup existing metadata with missing metadataKeys!");
    }
    // Filled only when empty, so a key received from the top folder survives and the next write
    // uses it.
    if (_metadataKeyForEncryption.isEmpty()) {
        _metadataKeyForEncryption = _metadataKeyForDecryption;
    }
    // Kept as the text found in the document, because the checksum is computed over the wrapped
    // form and not over the decoded key.
    const auto keptKeyText = metadataObj.value(QStringLiteral("metadataKey")).toString().toUtf8();
    const auto keptChecksum = metadataObj.value(QStringLiteral("checksum")).toString().toUtf8();
    setFileDrop(doc.object().value(filedropKey).toObject());

    const auto filesObj = doc.object().value(QStringLiteral("files")).toObject();
    for (auto it = filesObj.constBegin(); it != filesObj.constEnd(); ++it) {
        const auto fileObj = it.value().toObject();
        EncryptedFile file;
        file.encryptedFilename = it.key();
        file.authenticationTag
            = QByteArray::fromBase64(fileObj.value(QStringLiteral("authenticationTag")).toString().toLatin1());
        file.initializationVector
            = QByteArray::fromBase64(fileObj.value(QStringLiteral("initializationVector")).toString().toLatin1());
        const auto secret = QJsonDocument::fromJson(
            decryptJsonObject(
                fileObj.value(QStringLiteral("encrypted")).toString().toLatin1(), _metadataKeyForDecryption))
                                .object();
        file.originalFilename = secret.value(QStringLiteral("filename")).toString();
        // An entry that cannot be decrypted also ends here: the empty result parses to an empty
        // object, which has no name.
        if (file.originalFilename.isEmpty()) {
            return fail(
                "Could not setup legacy metadata. Encrypted file", it.key(), "metadata has an empty file name.");
        }
        if (!isOriginalFilenameValid(file.originalFilename)) {
            return fail(
                "Could not setup legacy metadata. Encrypted file", it.key(), "metadata has an invalid file name.");
        }
        file.encryptionKey = QByteArray::fromBase64(secret.value(QStringLiteral("key")).toString().toLatin1());
        file.mimetype = secret.value(QStringLiteral("mimetype")).toString().toLatin1();
        if (file.mimetype == QByteArrayLiteral("inode/directory")) {
            file.mimetype = QByteArrayLiteral("httpd/unix-directory");
        }
        _files.append(file);
    }

    // Only possible after the loop, since the checksum includes the encrypted names of all
    // entries.
    if (checkMetadataKeyChecksum(keptKeyText, keptChecksum)) {
        _isMetadataValid = true;
    } else if (_existingMetadataVersion == MetadataVersion::Version1) {
        _isMetadataValid = true;
    } else if (_account->shouldSkipE2eeMetadataChecksumValidation()) {
        qCWarning(lcCseMetadata) << "Failed to validate checksum for legacy metadata!";
        qCWarning(lcCseMetadata)
            << "shouldSkipE2eeMetadataChecksumValidation is set. Allowing invalid checksum until next sync.";
        _isMetadataValid = true;
    } else {
        qCWarning(lcCseMetadata) << "Failed to validate checksum for legacy metadata!";
        qCWarning(lcCseMetadata) << "checksum comparison failed"
                                 << "server value" << keptChecksum << "client value"
                                 << computeMetadataKeyChecksum(keptKeyText);
        reportEncryptionError();
    }
}

} // namespace Quarn
