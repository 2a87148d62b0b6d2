#pragma once

#include "vorlansynclib.h"

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QSharedPointer>
#include <QVariantList>

namespace Quarn {

class Account;
using AccountPtr = QSharedPointer<Account>;

// Chooses the certificate of a PKCS#11 hardware token that becomes the account's end-to-end encryption
// certificate. The search runs on the global thread pool and needs no PIN: it reads the certificate objects
// of every token, keeps those made for e-mail protection (self-signed ones are left out), newest first, and
// chooses the first one that verifies. The choice is the Base64 text of the certificate's SHA-256 digest.
//
// While a search runs nobody else may touch the selector; read the outcome after the returned future
// finished.
class VORLANSYNC_EXPORT ClientSideEncryptionTokenSelector : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isSetup READ isSetup NOTIFY isSetupChanged)
    Q_PROPERTY(
        QByteArray sha256Fingerprint READ sha256Fingerprint WRITE setSha256Fingerprint NOTIFY sha256FingerprintChanged)

public:
    explicit ClientSideEncryptionTokenSelector(QObject *parent = nullptr);

    [[nodiscard]] bool isSetup() const;
    [[nodiscard]] QByteArray sha256Fingerprint() const;

    // Drops the found certificates and the choice; emits nothing.
    void clear();

    // The PKCS#11 module to search with instead of the account's; empty returns to the account's.
    void setDriverPathOverride(const QString &driverPath) { _driverPathOverride = driverPath; }
    [[nodiscard]] QString driverPathOverride() const { return _driverPathOverride; }

    // The usable certificates the last search found, each a map with "label", "subject", "issuer",
    // "serialNumber", "validSince", "validUntil", "sha256Fingerprint" and "certificate".
    [[nodiscard]] QVariantList discoveredCertificates() const;

public Q_SLOTS:
    QFuture<void> searchForCertificates(const Quarn::AccountPtr &account);
    void setSha256Fingerprint(const QByteArray &sha256Fingerprint);

Q_SIGNALS:
    void isSetupChanged();
    void sha256FingerprintChanged();
    void failedToInitialize(const Quarn::AccountPtr &account);

private:
    void discoverCertificates(const AccountPtr &account, const QString &driverPath);
    void processDiscoveredCertificates();

    QVariantList _discoveredCertificates;
    QByteArray _sha256Fingerprint;
    QString _driverPathOverride;
};

} // namespace Quarn
