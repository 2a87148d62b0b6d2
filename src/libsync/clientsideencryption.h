#pragma once

#include "vorlansynclib.h"

#include <QByteArray>
#include <QObject>
#include <QSharedPointer>

namespace Quarn {

class Account;
using AccountPtr = QSharedPointer<Account>;

// Which certificate of a hardware token the end-to-end encryption uses.
class VORLANSYNC_EXPORT ClientSideEncryptionTokenSelector
{
public:
    [[nodiscard]] QByteArray sha256Fingerprint() const { return _sha256Fingerprint; }
    void setSha256Fingerprint(const QByteArray &sha256Fingerprint) { _sha256Fingerprint = sha256Fingerprint; }

private:
    QByteArray _sha256Fingerprint;
};

// The account's end-to-end encryption identity. For now only what the account needs: the binding to its
// account and the state queries, which answer "not set up" until keys and mnemonic are handled.
class VORLANSYNC_EXPORT ClientSideEncryption : public QObject
{
    Q_OBJECT
public:
    ClientSideEncryption();

    void setAccount(const AccountPtr &account);

    [[nodiscard]] bool isInitialized() const;
    [[nodiscard]] bool canEncrypt() const;
    [[nodiscard]] ClientSideEncryptionTokenSelector *usbTokenInformation() { return &_usbTokenInformation; }

Q_SIGNALS:
    void userCertificateNeedsMigrationChanged();

private:
    QWeakPointer<Account> _account;
    ClientSideEncryptionTokenSelector _usbTokenInformation;
};

} // namespace Quarn
