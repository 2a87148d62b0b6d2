#pragma once

#include "account.h"
#include "certificateinformation.h"
#include "pinstate.h"
#include "rootencryptedfolderinfo.h"
#include "vorlansynclib.h"

#include <QByteArray>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QSet>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QString>

#include <memory>
#include <optional>

namespace Quarn {

class EncryptedFolderMetadataHandler;

// The metadata of one end-to-end encrypted folder: its entries with their keys, the users of a top folder
// with the wrapped metadata key, the metadata keys, their checksums, the counter and the file-drop entries.
// Always held by shared pointer; sets itself up asynchronously and is usable only after setupComplete.
class VORLANSYNC_EXPORT FolderMetadata : public QObject
{
    Q_OBJECT

public:
    enum class FolderType {
        Nested = 0,
        Root = 1,
    };
    Q_ENUM(FolderType)

    enum class CertificateType {
        SoftwareBrelmontCertificate = 0,
        HardwareCertificate = 1,
    };
    Q_ENUM(CertificateType)

    enum class MetadataVersion {
        VersionUndefined = -1,
        Version1 = 0,
        Version1_2 = 1,
        Version2_0 = 2,
        Version2_1 = 3,
    };
    Q_ENUM(MetadataVersion)

    struct EncryptedFile
    {
        QByteArray encryptionKey;
        QByteArray mimetype;
        QByteArray initializationVector;
        QByteArray authenticationTag;
        QString encryptedFilename;
        QString originalFilename;
        [[nodiscard]] bool isDirectory() const;
    };

    struct FolderUser
    {
        QString userId;
        QByteArray certificatePem;
        QByteArray encryptedMetadataKey;
    };

    struct FileDropAccess
    {
        QString userId;
        QByteArray decryptedFiledropKey;
    };

    struct FileDropEntry
    {
        QString encryptedFilename;
        QByteArray cipherText;
        QByteArray nonce;
        QByteArray authenticationTag;
        FileDropAccess currentUser;
    };

    FolderMetadata(AccountPtr account, const QString &remoteFolderRoot, const QByteArray &metadata,
        const RootEncryptedFolderInfo &rootEncryptedFolderInfo, const QByteArray &signature,
        FolderType folderType = FolderType::Nested, QObject *parent = nullptr);
    FolderMetadata(AccountPtr account, const QString &remoteFolderRoot, FolderType folderType = FolderType::Nested);
    ~FolderMetadata() override;

    [[nodiscard]] bool isValid() const { return _isMetadataValid; }
    [[nodiscard]] QList<EncryptedFile> files() const { return _files; }

    bool addUser(const QString &userId, const QSslCertificate &certificate, CertificateType certificateType);
    bool removeUser(const QString &userId);
    void updateSelfCertificate();
    bool moveFromFileDropToFiles();
    [[nodiscard]] bool isFileDropPresent() const { return !_fileDropEntries.isEmpty(); }
    [[nodiscard]] QList<FileDropEntry> fileDropEntries() const { return _fileDropEntries; }
    [[nodiscard]] QHash<QString, FolderUser> folderUsers() const { return _folderUsers; }

    // The document to upload; empty on failure. Also sets metadataSignature.
    [[nodiscard]] QByteArray encryptedMetadata();
    [[nodiscard]] QByteArray metadataSignature() const { return _metadataSignature; }
    [[nodiscard]] QByteArray initialMetadata() const { return _initialMetadata; }
    [[nodiscard]] QByteArray binaryMetadataKeyForEncryption() const { return _metadataKeyForEncryption; }
    [[nodiscard]] QByteArray binaryMetadataKeyForDecryption() const { return _metadataKeyForDecryption; }
    [[nodiscard]] QSet<QByteArray> keyChecksums() const { return _keyChecksums; }
    [[nodiscard]] quint64 counter() const { return _counter; }
    [[nodiscard]] quint64 newCounter() const { return _counter + 1; }
    [[nodiscard]] bool isRootEncryptedFolder() const { return _isRootEncryptedFolder; }
    [[nodiscard]] bool isVersion2AndUp() const { return _existingMetadataVersion >= MetadataVersion::Version2_0; }
    [[nodiscard]] MetadataVersion existingMetadataVersion() const { return _existingMetadataVersion; }
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus existingMetadataEncryptionStatus() const;
    [[nodiscard]] EncryptionStatusEnums::ItemEncryptionStatus encryptedMetadataEncryptionStatus() const;
    [[nodiscard]] bool encryptedMetadataNeedUpdate() const;
    // PEM certificates of the users of a top folder (what nested folders are checked against).
    [[nodiscard]] QList<QByteArray> userCertificates() const;

    [[nodiscard]] static MetadataVersion setupVersionFromExistingMetadata(const QByteArray &metadata);
    [[nodiscard]] static bool isOriginalFilenameValid(const QString &originalFilename);
    [[nodiscard]] static EncryptionStatusEnums::ItemEncryptionStatus fromMedataVersionToItemEncryptionStatus(
        MetadataVersion version);
    [[nodiscard]] static MetadataVersion fromItemEncryptionStatusToMedataVersion(
        EncryptionStatusEnums::ItemEncryptionStatus status);
    // The signed form of an outer document: "filedrop" and the users' file-drop keys removed, compact.
    [[nodiscard]] static QByteArray prepareMetadataForSignature(const QJsonDocument &fullMetadata);

Q_SIGNALS:
    void setupComplete();

public Q_SLOTS:
    bool addEncryptedFile(const Quarn::FolderMetadata::EncryptedFile &f);
    bool removeEncryptedFile(const QString &originalFilename);
    void removeAllEncryptedFiles();

private Q_SLOTS:
    void initMetadata();
    void initEmptyMetadata();
    void initEmptyMetadataLegacy();
    void setupExistingMetadata(const QByteArray &metadata);
    void setupExistingMetadataLegacy(const QByteArray &metadata);
    void startFetchRootE2eeFolderMetadata(const QString &path);
    void slotRootE2eeFolderMetadataReceived(int statusCode, const QString &message);
    void updateUsersEncryptedMetadataKey();
    void createNewMetadataKeyForEncryption();
    void emitSetupComplete();

private:
    [[nodiscard]] QByteArray encryptedMetadataLegacy();
    [[nodiscard]] bool parseFileDropPart(const QJsonDocument &doc);
    [[nodiscard]] EncryptedFile parseEncryptedFileFromJson(
        const QString &encryptedFilename, const QJsonValue &fileJSON) const;
    [[nodiscard]] QJsonObject convertFileToJsonObject(const EncryptedFile *encryptedFile) const;
    [[nodiscard]] bool verifyMetadataKey(const QByteArray &metadataKey) const;
    [[nodiscard]] QByteArray encryptDataWithPublicKey(
        const QByteArray &binaryDataToEncrypt, const CertificateInformation &shareUserCertificate) const;
    [[nodiscard]] QByteArray decryptDataWithPrivateKey(
        const QByteArray &base64Data, const QByteArray &certificateFingerprint) const;
    [[nodiscard]] MetadataVersion latestSupportedMetadataVersion() const;
    [[nodiscard]] QByteArray computeMetadataKeyChecksum(const QByteArray &metadataKey) const;
    [[nodiscard]] bool checkMetadataKeyChecksum(
        const QByteArray &metadataKey, const QByteArray &expectedChecksum) const;
    [[nodiscard]] QByteArray encryptJsonObject(const QByteArray &obj, const QByteArray &pass) const;
    [[nodiscard]] QByteArray decryptJsonObject(const QByteArray &encryptedJsonBlob, const QByteArray &pass) const;
    [[nodiscard]] bool isSupportedApiVersion() const;
    // Reads _initialMetadata and ends the set-up.
    void setupInitialMetadata();
    // Whether the document carries a certificate that only the server's key (not yet fetched) could vouch for.
    [[nodiscard]] bool needsServerPublicKey() const;
    // Whether a listed user's certificate is trusted and made out to that user.
    [[nodiscard]] bool isFolderUserTrusted(const FolderUser &user) const;
    // The trusted certificates among those a signature carries.
    [[nodiscard]] QList<QByteArray> trustedSignerCertificates(const QByteArray &signature) const;
    void setFileDrop(const QJsonObject &fileDrop) { _fileDrop = fileDrop; }
    void reportEncryptionError() const;

    // --- reading an existing document (each step that fails has told why and returns false)
    // Logs the reason, reports the encryption error and leaves the metadata invalid.
    void failMetadataSetup(const char *message);
    // The document's version is one this client reads.
    [[nodiscard]] bool isReadableMetadataVersion(const QByteArray &metadata) const;
    // The listed users, whose presence must match the folder being the top encrypted folder or not.
    [[nodiscard]] bool readFolderUsers(const QJsonDocument &doc);
    // The document is signed, by someone the folder's kind of place calls for.
    [[nodiscard]] bool verifyMetadataSignature(const QJsonDocument &doc);
    // The metadata key as the current user's entry in the users list holds it, when there is one.
    void takeOwnMetadataKey();
    [[nodiscard]] std::optional<QJsonObject> decryptMetadataPayload(const QJsonDocument &doc);
    // The key checksums the metadata key must match, and the counter, which never goes back.
    [[nodiscard]] bool readKeyChecksumsAndCounter(const QJsonObject &payload);
    // The encrypted files and folders; every one must have a valid name.
    [[nodiscard]] bool readEncryptedEntries(const QJsonObject &payload);

    AccountPtr _account;
    QString _remoteFolderRoot;
    QByteArray _initialMetadata;
    bool _isRootEncryptedFolder = false;
    QByteArray _metadataKeyForEncryption;
    QByteArray _metadataKeyForDecryption;
    QByteArray _metadataNonce;
    QSet<QByteArray> _keyChecksums;
    QJsonObject _fileDrop;
    QHash<QString, FolderUser> _folderUsers;
    quint64 _counter = 0;
    MetadataVersion _existingMetadataVersion = MetadataVersion::VersionUndefined;
    MetadataVersion _encryptedMetadataVersion = MetadataVersion::VersionUndefined;
    QByteArray _metadataSignature;
    QByteArray _initialSignature;
    QList<EncryptedFile> _files;
    QList<FileDropEntry> _fileDropEntries;
    bool _isMetadataValid = false;
    std::unique_ptr<EncryptedFolderMetadataHandler> _encryptedFolderMetadataHandler;
    // Lowest counter a document may carry: the highest one this client has already seen for the folder.
    quint64 _minimumCounter = 0;
    // Certificates of the top folder's users, which a nested folder's signature must come from.
    QList<QByteArray> _topFolderUserCertificates;
};

} // namespace Quarn

Q_DECLARE_METATYPE(Quarn::FolderMetadata::EncryptedFile)
