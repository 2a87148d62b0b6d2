#pragma once

#include "abstractcredentials.h"
#include "brelmontsslcertificate.h"
#include "certificateinformation.h"
#include "clientsideencryptiontokenselector.h"
#include "clientsideencryptiontypes.h"
#include "pkey.h"
#include "vorlansynclib.h"

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSharedPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QWidget;

typedef struct PKCS11_ctx_st PKCS11_CTX;
typedef struct PKCS11_slot_st PKCS11_SLOT;

namespace QKeychain {
class Job;
class WritePasswordJob;
} // namespace QKeychain

namespace Quarn {

class Account;
using AccountPtr = QSharedPointer<Account>;

// Asks the user for the secrets of the end-to-end encryption: the mnemonic that unlocks the private key
// stored on the server, and the PIN of a hardware token. The library asks nobody: its default answers
// "cancelled"; the desktop program installs dialogs and tests install their own answers.
class VORLANSYNC_EXPORT ClientSideEncryptionPrompt
{
public:
    virtual ~ClientSideEncryptionPrompt();

    // The mnemonic as typed, or nothing when the user cancelled. label is rich text; previousEntry
    // pre-fills the field.
    virtual std::optional<QString> askPassphrase(const QString &label, const QString &previousEntry) = 0;
    // The token PIN, or nothing when the user cancelled.
    virtual std::optional<QString> askTokenPin(QWidget *parent) = 0;
    // Tells the user that the token refused the PIN.
    virtual void tellInvalidPin(QWidget *parent) = 0;
};

// One account's end-to-end encryption identity: the user's certificate and private key (in the keychain, or
// on a PKCS#11 hardware token), the mnemonic that protects the private key on the server, and the chains of
// keychain reads and server requests that restore or create them. Every chain started by initialize() ends
// in initializationFinished; its flag is true only when a new identity (and with it a new mnemonic to show
// the user) was created.
//
// Lives on the account's thread. Only the token certificate search runs elsewhere.
//
// Its server requests have no parent: each holds the account, and with it this identity, until it is deleted,
// so the deletion of the last one may be what ends the account. Were the identity their parent, it would then
// delete that request a second time.
class VORLANSYNC_EXPORT ClientSideEncryption : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool canEncrypt READ canEncrypt NOTIFY canEncryptChanged)
    Q_PROPERTY(bool canDecrypt READ canDecrypt NOTIFY canDecryptChanged)
    Q_PROPERTY(bool userCertificateNeedsMigration READ userCertificateNeedsMigration NOTIFY
            userCertificateNeedsMigrationChanged)

public:
    using EncryptionErrorType = ClientSideEncryptionTypes::EncryptionErrorType;

    ClientSideEncryption();
    ~ClientSideEncryption() override;
    Q_DISABLE_COPY_MOVE(ClientSideEncryption)

    void setAccount(const AccountPtr &account);

    [[nodiscard]] bool isInitialized() const;
    [[nodiscard]] bool canEncrypt() const;
    [[nodiscard]] bool canDecrypt() const;
    [[nodiscard]] bool userCertificateNeedsMigration() const;
    [[nodiscard]] bool useTokenBasedEncryption() const;
    // The RSA padding of the asymmetric ciphers: PKCS #1 for a token, OAEP otherwise.
    [[nodiscard]] int paddingMode() const;

    [[nodiscard]] const QString &getMnemonic() const { return _mnemonic; }
    [[nodiscard]] const QByteArray &getPrivateKey() const;
    void setPrivateKey(const QByteArray &privateKey);
    [[nodiscard]] const QSslCertificate &getCertificate() const;
    void setCertificate(const QSslCertificate &certificate);
    [[nodiscard]] const CertificateInformation &getCertificateInformation() const { return _encryptionCertificate; }
    [[nodiscard]] QSslKey getPublicKey() const;

    [[nodiscard]] ClientSideEncryptionTokenSelector *usbTokenInformation() { return &_usbTokenInformation; }

    [[nodiscard]] QByteArray certificateSha256Fingerprint() const;
    [[nodiscard]] CertificateInformation getCertificateInformationByFingerprint(const QByteArray &fingerprint) const;
    [[nodiscard]] CertificateInformation getTokenCertificateByFingerprint(const QByteArray &fingerprint) const;
    // Whether an OpenSSL error text shows that the token went away and must be set up again.
    [[nodiscard]] static bool checkEncryptionErrorForHardwareTokenResetState(const QByteArray &errorString);

    // A detached CMS signature (DER) of data with the current certificate and key; empty on failure.
    [[nodiscard]] QByteArray generateSignatureCryptographicMessageSyntax(const QByteArray &data) const;
    // Whether the DER signature holds for data and was made by one of the PEM certificates.
    [[nodiscard]] bool verifySignatureCryptographicMessageSyntax(
        const QByteArray &cmsContent, const QByteArray &data, const QList<QByteArray> &certificatePems) const;
    // The certificates (PEM) that a DER signature carries with it, trusted or not; empty when it is unreadable.
    [[nodiscard]] static QList<QByteArray> certificatesOfSignature(const QByteArray &cmsContent);

    // Whether a certificate is one this identity accepts as a user's: its own, one signed by the server's key,
    // or one pinned from the keychain. Everything else is refused, whatever a document lists.
    [[nodiscard]] bool isCertificateTrusted(const QSslCertificate &certificate) const;
    // Trusts a certificate that was stored in, or read from, the keychain for a user.
    void pinCertificate(const QSslCertificate &certificate);
    // The server's public key (PEM) that signs the users' certificates; empty until it was fetched.
    [[nodiscard]] const QByteArray &serverPublicKey() const { return _serverPublicKey; }
    // Keeps the key when it is a readable public key; false (and the old key kept) otherwise.
    bool setServerPublicKey(const QByteArray &serverPublicKeyPem);

    // Replaces the prompt for mnemonic and PIN (ownership taken); nullptr restores the default.
    void setPrompt(std::unique_ptr<ClientSideEncryptionPrompt> prompt);

    // Makes this identity use a hardware token through the given PKCS#11 module whatever the product's
    // settings say (tests and special builds); an empty path returns to the account's settings.
    void setHardwareTokenOverride(const QString &driverPath);

    // How often a chain fetches the certificate again after the server key refused it, how often the
    // mnemonic is asked for before the set-up gives up.
    static constexpr int maximumServerKeyRejections = 3;
    static constexpr int maximumPassphraseAttempts = 5;

public Q_SLOTS:
    void initialize(QWidget *settingsDialog = nullptr);
    void initializeHardwareTokenEncryption(QWidget *settingsDialog);
    void addExtraRootCertificates();
    void forgetSensitiveData();
    void getUsersPublicKeyFromServer(const QStringList &userIds);
    void fetchCertificateFromKeyChain(const QString &userId);
    void writeCertificate(const QString &userId, const QSslCertificate &certificate);
    void migrateCertificate();
    // Asks the server for its public key; always answers with serverPublicKeyFetched.
    void fetchServerPublicKey();

Q_SIGNALS:
    void initializationFinished(bool isNewMnemonicGenerated = false);
    void sensitiveDataForgotten();
    void privateKeyDeleted();
    void certificateDeleted();
    void mnemonicDeleted();
    void publicKeyDeleted();
    void certificateFetchedFromKeychain(QSslCertificate certificate);
    void certificatesFetchedFromServer(const QHash<QString, Quarn::BrelmontSslCertificate> &results);
    void certificateWriteComplete(const QSslCertificate &certificate);
    void startingDiscoveryEncryptionUsbToken();
    void finishedDiscoveryEncryptionUsbToken();
    void canEncryptChanged();
    void canDecryptChanged();
    void userCertificateNeedsMigrationChanged();
    // A set-up gave up for a reason the user should know about (a translated text).
    void initializationError(const QString &message);
    // The end of fetchServerPublicKey: true when a key is known now.
    void serverPublicKeyFetched(bool found);

private Q_SLOTS:
    void fetchCertificateFromKeyChain();
    void fetchPublicKeyFromKeyChain();
    void writeCertificate();
    void writePrivateKey();

    void publicCertificateFetched(QKeychain::Job *incoming);
    void publicKeyFetched(QKeychain::Job *incoming);
    void privateKeyFetched(QKeychain::Job *incoming);
    void mnemonicKeyFetched(QKeychain::Job *incoming);
    void publicKeyFetchedForUserId(QKeychain::Job *incoming);

    // false when the entry could not be deleted; else forget runs, unless the identity changed meanwhile
    bool keychainEntryDeleted(const QKeychain::Job *incoming, const char *what, const std::function<void()> &forget);
    void handlePrivateKeyDeleted(const QKeychain::Job *incoming);
    void handleCertificateDeleted(const QKeychain::Job *incoming);
    void handleMnemonicDeleted(const QKeychain::Job *incoming);
    void handlePublicKeyDeleted(const QKeychain::Job *incoming);
    void checkAllSensitiveDataDeleted();

    void setMnemonic(const QString &mnemonic);

    void generateKeyPair();
    void encryptPrivateKey();
    void getPrivateKeyFromServer();
    void getPublicKeyFromServer();
    void fetchAndValidatePublicKeyFromServer();
    void decryptPrivateKey(const QByteArray &key);

    void completeHardwareTokenInitialization(QWidget *settingsDialog);

private:
    // Owners of the token state: the PKCS#11 context and the slot list with its release function.
    struct ContextDeleter
    {
        void operator()(PKCS11_CTX *context) const;
    };
    using Pkcs11Context = std::unique_ptr<PKCS11_CTX, ContextDeleter>;
    using SlotList = std::unique_ptr<PKCS11_SLOT, std::function<void(PKCS11_SLOT *)>>;

    [[nodiscard]] AccountPtr account() const;
    [[nodiscard]] bool enforceUseHardwareTokenEncryption() const;
    [[nodiscard]] QString hardwareTokenDriverPath() const;
    [[nodiscard]] ClientSideEncryptionPrompt &prompt();

    // The keychain key of one of the identity's own entries.
    [[nodiscard]] QString ownKeychainKey(
        const AccountPtr &account, const QString &suffix, KeychainLayout layout = KeychainLayout::Configuration) const;
    [[nodiscard]] static QString userCertificateKeychainKey(const AccountPtr &account, const QString &userId);
    [[nodiscard]] static QString keychainServerUrl(const AccountPtr &account);
    // A keychain write of one entry, never to the plain-text fallback; the caller sets the data and starts it.
    [[nodiscard]] static QKeychain::WritePasswordJob *newWriteJob(const QString &key);
    // Reads one of the identity's own entries (the entry's suffix) and hands the finished job to slot. An entry
    // that an older version kept under the name every configuration with the account shared is read there and
    // copied to this configuration's own name; the shared entry stays.
    void startReadJob(const AccountPtr &account, const QString &suffix,
        void (ClientSideEncryption::*slot)(QKeychain::Job *), KeychainLayout layout = KeychainLayout::Configuration);
    // A read that did not come back with a value: true when the entry is simply absent (or empty); false when
    // the keychain itself failed, in which case the set-up has already been ended without forgetting anything.
    bool readFoundNothing(const QKeychain::Job *incoming);
    // What a read of one of the identity's own entries brought: its value, an absent entry, or nothing to go
    // on with (the account is gone, or the keychain failed and the set-up has been ended).
    struct KeychainRead
    {
        enum Kind { Binary, Text };
        enum Outcome { Value, Missing, Stopped };
        AccountPtr account;
        QByteArray value;
        Outcome outcome = Stopped;
    };
    KeychainRead finishedRead(QKeychain::Job *incoming, KeychainRead::Kind kind = KeychainRead::Binary);

    void writeKeyPair(PKey keyPair, const QByteArray &csrContent);
    void writeMnemonic(std::function<void()> whenWritten);
    void sendSignRequestCSR(PKey keyPair, const QByteArray &csrContent);
    [[nodiscard]] std::pair<QByteArray, PKey> generateCSR(PKey keyPair, PKey privateKey);
    void generateMnemonic();
    void checkServerHasSavedKeys();
    void sendPublicKey();
    [[nodiscard]] bool checkServerPublicKeyValidity(const QByteArray &serverPublicKeyString) const;
    [[nodiscard]] bool checkEncryptionIsWorking(const CertificateInformation &certificateInformation);
    void cacheTokenPin(const QString &pin);

    // --- hardware token, one set-up run
    // The token slots the driver offers, released with the list; an empty list when they cannot be listed.
    [[nodiscard]] static SlotList enumerateTokenSlots(PKCS11_CTX *context, unsigned int *slotCount);
    enum class TokenLogin { LoggedIn, NoPin, Failed };
    // Logs in to the token of the slot with the PIN kept from earlier, or with one the user types; NoPin when
    // the user gives none.
    [[nodiscard]] TokenLogin logInToToken(PKCS11_SLOT *slot, QWidget *settingsDialog);
    // The usable certificates of the slot's token (with a key, not self-signed) join the run's list.
    [[nodiscard]] bool collectTokenCertificates(PKCS11_SLOT *slot);
    // The first certificate of the run's list that the identity's fingerprint names, or the first of all when
    // none is named.
    [[nodiscard]] const CertificateInformation *tokenCertificateToUse() const;

    [[nodiscard]] bool sensitiveDataRemaining() const;
    void setEncryptionCertificate(CertificateInformation certificateInfo);
    void saveCertificateIdentification() const;
    void failedToInitialize();
    // Ends a set-up that could not go on for a passing reason (keychain locked, network down): nothing is
    // deleted, so a later start can pick the identity up again.
    void abortInitialization(const QString &message = {});
    void releaseTokenSlots();

    QWeakPointer<Account> _account;
    QString _mnemonic;
    QString _cachedPin;
    ClientSideEncryptionTokenSelector _usbTokenInformation;
    CertificateInformation _encryptionCertificate;
    QList<CertificateInformation> _otherCertificates;
    Pkcs11Context _context;
    SlotList _tokenSlots;

    std::unique_ptr<ClientSideEncryptionPrompt> _prompt;
    QString _hardwareTokenDriverOverride;
    int _serverKeyRejections = 0;
    // Counts every change of key material; a keychain delete that completes after new material arrived
    // leaves that material alone.
    quint64 _identityChanges = 0;
    // The server's key (PEM) and the SHA-256 digests of the certificates pinned from the keychain.
    QByteArray _serverPublicKey;
    QSet<QByteArray> _pinnedCertificates;
    bool _serverPublicKeyFetchRunning = false;
    // The running token certificate search; the selector it writes must outlive it.
    QFuture<void> _tokenSearch;
};

} // namespace Quarn
