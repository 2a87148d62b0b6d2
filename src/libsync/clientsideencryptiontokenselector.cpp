/*
 * Loads a PKCS#11 driver through libp11, reads the certificates on its tokens and settles on one
 * fingerprint. searchForCertificates fixes the driver path on the calling thread and starts
 * discoverCertificates on the pool; that fills _discoveredCertificates and hands over to
 * processDiscoveredCertificates, which stores the choice through setSha256Fingerprint. The members
 * are shared between the threads without a lock, so callers wait for the future before they read
 * them. Errors are logged and reported by failedToInitialize, which, like the other signals of a
 * search, is emitted from the pool thread.
 */
#include "clientsideencryptiontokenselector.h"

#include "account.h"

#include <QDateTime>
#include <QLoggingCategory>
#include <QSslCertificate>
#include <QSslCertificateExtension>
#include <QThreadPool>
#include <QtConcurrent>

#include <libp11.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <algorithm>

namespace Quarn {

namespace {

Q_LOGGING_CATEGORY(lcCseSelector, "brelmont.sync.clientsideencryption.selector", QtInfoMsg)

QString lastOpenSslReason()
{
    // ERR_get_error takes the oldest entry off this thread's OpenSSL queue, so a second call gives
    // the next one. With an empty queue the reason is null and the result an empty string.
    const char *reason = ERR_reason_error_string(ERR_get_error());
    return reason ? QString::fromLatin1(reason) : QString();
}

QByteArray fingerprintOf(const QSslCertificate &certificate)
{
    // The 32-byte digest becomes 44 characters of Base64. A fingerprint handed to
    // setSha256Fingerprint must have the same form to compare equal with one stored by a search.
    return certificate.digest(QCryptographicHash::Sha256).toBase64();
}

// Whether the certificate's extended key usage names e-mail protection; logs what it looked at.
bool madeForEmailProtection(const QSslCertificate &certificate)
{
    for (const auto &extension : certificate.extensions()) {
        qCDebug(lcCseSelector) << "extension:" << (extension.isCritical() ? "is critical" : "")
                               << (extension.isSupported() ? "is supported" : "") << extension.name()
                               << extension.value() << extension.oid();
        if (extension.oid() != QLatin1String("2.5.29.37")) {
            continue;
        }
        const auto usages = extension.value().toList();
        for (const auto &usage : usages) {
            qCDebug(lcCseSelector) << "EKU:" << usage;
            // This is OpenSSL's long name for the usage, compared letter for letter.
            if (usage.toString() == QLatin1String("E-mail Protection")) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

ClientSideEncryptionTokenSelector::ClientSideEncryptionTokenSelector(QObject *parent)
    : QObject(parent)
{
}

bool ClientSideEncryptionTokenSelector::isSetup() const
{
    // The fingerprint itself is the state; there is no separate flag that could disagree with it.
    return !_sha256Fingerprint.isEmpty();
}

QByteArray ClientSideEncryptionTokenSelector::sha256Fingerprint() const
{
    return _sha256Fingerprint;
}

void ClientSideEncryptionTokenSelector::clear()
{
    // The driver path override is a setting, not a result, and stays.
    _discoveredCertificates.clear();
    _sha256Fingerprint.clear();
}

QVariantList ClientSideEncryptionTokenSelector::discoveredCertificates() const
{
    return _discoveredCertificates;
}

void ClientSideEncryptionTokenSelector::setSha256Fingerprint(const QByteArray &sha256Fingerprint)
{
    if (_sha256Fingerprint == sha256Fingerprint) {
        return;
    }
    _sha256Fingerprint = sha256Fingerprint;
    Q_EMIT sha256FingerprintChanged();
}

QFuture<void> ClientSideEncryptionTokenSelector::searchForCertificates(const AccountPtr &account)
{
    // A non-empty override wins over the account's path; with neither an override nor an account
    // the path is empty. It is read before the job starts, so a later setDriverPathOverride
    // affects the next search only.
    const auto driverPath
        = _driverPathOverride.isEmpty() && account ? account->encryptionHardwareTokenDriverPath() : _driverPathOverride;
    // The job holds its own reference to the account, but only a plain pointer to the selector,
    // which must therefore outlive the returned future.
    return QtConcurrent::run(
        QThreadPool::globalInstance(), [this, account, driverPath] { discoverCertificates(account, driverPath); });
}

void ClientSideEncryptionTokenSelector::discoverCertificates(const AccountPtr &account, const QString &driverPath)
{
    auto context = PKCS11_CTX_new();
    if (!context) {
        qCWarning(lcCseSelector) << "no PKCS#11 context";
        Q_EMIT failedToInitialize(account);
        return;
    }

    if (PKCS11_CTX_load(context, driverPath.toLatin1().constData()) != 0) {
        qCWarning(lcCseSelector) << "loading pkcs11 engine failed:" << lastOpenSslReason() << driverPath;
        Q_EMIT failedToInitialize(account);
        PKCS11_CTX_free(context);
        return;
    }

    PKCS11_SLOT *slotArray = nullptr;
    unsigned int slotCount = 0;
    // When this call fails there is no slot array to give back, so only the context is freed.
    // Success with zero slots is handled separately below and releases both.
    if (PKCS11_enumerate_slots(context, &slotArray, &slotCount) < 0) {
        qCWarning(lcCseSelector) << "no slots available" << lastOpenSslReason();
        Q_EMIT failedToInitialize(account);
        PKCS11_CTX_free(context);
        return;
    }
    if (slotCount == 0) {
        qCWarning(lcCseSelector) << "no tokens found";
        Q_EMIT failedToInitialize(account);
        PKCS11_release_all_slots(context, slotArray, slotCount);
        PKCS11_CTX_free(context);
        return;
    }

    // From here on the list belongs to this search; the returns above leave the former list as it
    // was.
    _discoveredCertificates.clear();

    // Puts the latest start of validity first: 2024-03-01 comes before 2022-03-01. The comparison
    // must stay strict, because std::sort requires that equal dates are not "less" than each
    // other.
    const auto compareValidSince = [](const QVariant &a, const QVariant &b) {
        const auto since
            = [](const QVariant &entry) { return entry.toMap().value(QStringLiteral("validSince")).toDateTime(); };
        return since(a) > since(b);
    };

    // Set when a token's certificates cannot be listed or one cannot be exported. It ends the
    // search and skips the selection, yet the release at the end still runs; entries found until
    // then stay in the list.
    bool searchFailed = false;
    PKCS11_SLOT *currentSlot = nullptr;
    for (unsigned int index = 0; index < slotCount && !searchFailed; ++index) {
        // Passing the previous slot continues the lookup behind it, and null starts at the front.
        // Null comes back when no further slot holds a token: with four slots and one token the
        // second pass ends the loop.
        currentSlot = PKCS11_find_next_token(context, slotArray, slotCount, currentSlot);
        if (!currentSlot || !currentSlot->token) {
            break;
        }
        qCDebug(lcCseSelector) << "Slot manufacturer......:" << currentSlot->manufacturer;
        qCDebug(lcCseSelector) << "Slot description.......:" << currentSlot->description;
        qCDebug(lcCseSelector) << "Slot token label.......:" << currentSlot->token->label;
        qCDebug(lcCseSelector) << "Slot token manufacturer:" << currentSlot->token->manufacturer;
        qCDebug(lcCseSelector) << "Slot token model.......:" << currentSlot->token->model;
        qCDebug(lcCseSelector) << "Slot token serialnr....:" << currentSlot->token->serialnr;
        if (!currentSlot->token->initialized) {
            // An empty token holds nothing, and libp11 waits for ever for a session on it.
            qCDebug(lcCseSelector) << "token not initialized: skipped";
            // currentSlot still points at the skipped slot, so the next lookup moves past it.
            continue;
        }

        // libp11 owns this array together with the token; it is valid until the slots are released
        // and is not freed here.
        PKCS11_CERT *certificates = nullptr;
        unsigned int certificateCount = 0;
        if (PKCS11_enumerate_certs(currentSlot->token, &certificates, &certificateCount) != 0) {
            qCWarning(lcCseSelector) << "PKCS11_enumerate_certs failed" << lastOpenSslReason();
            Q_EMIT failedToInitialize(account);
            searchFailed = true;
            break;
        }

        for (unsigned int certIndex = 0; certIndex < certificateCount; ++certIndex) {
            const auto &tokenCertificate = certificates[certIndex];
            qCInfo(lcCseSelector) << "certificate metadata:"
                                  << "label:" << tokenCertificate.label;
            qCInfo(lcCseSelector) << "new certificate ID:"
                                  << QByteArray(reinterpret_cast<const char *>(tokenCertificate.id),
                                         static_cast<qsizetype>(tokenCertificate.id_len))
                                         .toBase64();

            // The certificate travels as PEM through a memory BIO, which turns OpenSSL's X509 into
            // a QSslCertificate that no longer depends on the token.
            auto bio = BIO_new(BIO_s_mem());
            if (!bio || PEM_write_bio_X509(bio, tokenCertificate.x509) < 1) {
                qCWarning(lcCseSelector) << "PEM_write_bio_X509 failed" << lastOpenSslReason();
                Q_EMIT failedToInitialize(account);
                // The BIO may be null here, which BIO_free_all accepts. The break leaves just the
                // inner loop; searchFailed stops the outer one.
                BIO_free_all(bio);
                searchFailed = true;
                break;
            }
            // The buffer gets exactly the number of bytes waiting in the BIO, and must be filled
            // before the BIO is freed.
            QByteArray pem(static_cast<qsizetype>(BIO_ctrl_pending(bio)), '\0');
            BIO_read(bio, pem.data(), static_cast<int>(pem.size()));
            BIO_free_all(bio);

            // PEM text that Qt cannot parse gives a null certificate; it has no extensions and so
            // drops out at the e-mail check.
            const QSslCertificate certificate(pem, QSsl::Pem);
            const auto fingerprint = fingerprintOf(certificate);
            qCInfo(lcCseSelector) << "newly found certificate"
                                  << "subject:" << certificate.subjectDisplayName()
                                  << "issuer:" << certificate.issuerDisplayName()
                                  << "valid since:" << certificate.effectiveDate()
                                  << "valid until:" << certificate.expiryDate()
                                  << "serial number:" << certificate.serialNumber()
                                  << "SHA256 fingerprint:" << fingerprint;

            if (certificate.isSelfSigned()) {
                qCDebug(lcCseSelector) << "newly found certificate is self signed: goint to ignore it";
                continue;
            }
            if (!madeForEmailProtection(certificate)) {
                qCDebug(lcCseSelector) << "newly found certificate is missing the required EKU extension: Secure "
                                          "Email (1.3.6.1.5.5.7.3.4)";
                continue;
            }

            _discoveredCertificates.append(QVariantMap {
                { QStringLiteral("label"), QString::fromLatin1(tokenCertificate.label) },
                { QStringLiteral("subject"), certificate.subjectDisplayName() },
                { QStringLiteral("issuer"), certificate.issuerDisplayName() },
                { QStringLiteral("serialNumber"), certificate.serialNumber() },
                { QStringLiteral("validSince"), certificate.effectiveDate() },
                { QStringLiteral("validUntil"), certificate.expiryDate() },
                { QStringLiteral("sha256Fingerprint"), fingerprint },
                { QStringLiteral("certificate"), QVariant::fromValue(certificate) },
            });
            // Sorting after each addition keeps the list in order even when a later certificate or
            // token ends the search early.
            std::sort(_discoveredCertificates.begin(), _discoveredCertificates.end(), compareValidSince);
        }
    }

    // The choice waits until all tokens are read, so the newest certificate wins across tokens,
    // not just within the first one.
    if (!searchFailed) {
        processDiscoveredCertificates();
    }

    // The slots go before the context they were enumerated from. Pointers into tokens and their
    // certificates are invalid afterwards.
    PKCS11_release_all_slots(context, slotArray, slotCount);
    PKCS11_CTX_free(context);
}

void ClientSideEncryptionTokenSelector::processDiscoveredCertificates()
{
    // A const copy shares its data with the member and keeps the loop from detaching it.
    const auto entries = _discoveredCertificates;
    for (const auto &entry : entries) {
        const auto map = entry.toMap();
        const auto certificate = map.value(QStringLiteral("certificate")).value<QSslCertificate>();
        if (certificate.isNull()) {
            qCDebug(lcCseSelector) << "null certificate";
            continue;
        }
        // The chain consists of this certificate alone, so its issuer has to be among the
        // authorities Qt already knows. The empty host name leaves out the host check. If the
        // first of three entries has expired and the second verifies, the second is chosen and the
        // third is not tried.
        const auto errors = QSslCertificate::verify({ certificate }, {});
        if (!errors.isEmpty()) {
            for (const auto &error : errors) {
                qCInfo(lcCseSelector) << error;
            }
            continue;
        }
        qCInfo(lcCseSelector) << "selected certificate" << map.value(QStringLiteral("subject")) << "from"
                              << map.value(QStringLiteral("issuer")) << "fingerprint" << fingerprintOf(certificate)
                              << "serialNumber" << certificate.serialNumber();
        // The fingerprint is stored before isSetupChanged, so a handler that reads isSetup gets
        // true. When no entry verifies, neither signal is sent and an earlier choice remains.
        setSha256Fingerprint(fingerprintOf(certificate));
        Q_EMIT isSetupChanged();
        return;
    }
}

} // namespace Quarn
