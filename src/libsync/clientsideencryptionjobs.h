#pragma once

#include "abstractnetworkjob.h"
#include "vorlansynclib.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSslKey>
#include <QString>

namespace Quarn {

class SyncJournalDb;

// The relative path of the server's end-to-end encryption API, ending in "/": the v2 API when the
// server announces version 2.0 or later, v1 otherwise (also for a null account).
VORLANSYNC_EXPORT QString e2eeBaseUrl(const AccountPtr &account);

// Fetches the encrypted metadata document of a folder. On a v2 server the signature comes in a reply
// header; read it with signature() while jsonReceived is emitted.
class VORLANSYNC_EXPORT GetMetadataApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit GetMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, QObject *parent = nullptr);

    [[nodiscard]] QByteArray signature() const { return _signature; }

public Q_SLOTS:
    void start() override;

protected:
    bool finished() override;

Q_SIGNALS:
    void jsonReceived(const QJsonDocument &json, int statusCode);
    void error(const QByteArray &fileId, int httpReturnCode);

private:
    QByteArray _fileId;
    QByteArray _signature;
};

// Stores the first metadata document of a folder, under the folder's lock.
class VORLANSYNC_EXPORT StoreMetaDataApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit StoreMetaDataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
        const QByteArray &b64Metadata, const QByteArray &signature, QObject *parent = nullptr);

public Q_SLOTS:
    void start() override;

protected:
    bool finished() override;

Q_SIGNALS:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode);

private:
    QByteArray _fileId;
    QByteArray _token;
    QByteArray _b64Metadata;
    QByteArray _signature;
};

// Replaces the metadata document of a folder, under the folder's lock. Note the order of metadata and token.
class VORLANSYNC_EXPORT UpdateMetadataApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit UpdateMetadataApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &b64Metadata,
        const QByteArray &token, const QByteArray &signature, QObject *parent = nullptr);

public Q_SLOTS:
    void start() override;

protected:
    bool finished() override;

Q_SIGNALS:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode);

private:
    QByteArray _fileId;
    QByteArray _token;
    QByteArray _b64Metadata;
    QByteArray _signature;
};

// Deletes the metadata document of a folder, under the folder's lock.
class VORLANSYNC_EXPORT DeleteMetadataApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit DeleteMetadataApiJob(
        const AccountPtr &account, const QByteArray &fileId, const QByteArray &token, QObject *parent = nullptr);

public Q_SLOTS:
    void start() override;

protected:
    bool finished() override;

Q_SIGNALS:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpErrorCode);

private:
    QByteArray _fileId;
    QByteArray _token;
};

// Takes the server-side lock of an encrypted folder. The token is kept in the journal, encrypted for the
// user's own certificate, until the unlock job releases the lock; a lock of a folder whose previous lock
// was never released first releases that one (once: when it cannot be released, the lock job fails).
class VORLANSYNC_EXPORT LockEncryptFolderApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit LockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId,
        const QByteArray &certificateSha256Fingerprint, SyncJournalDb *journalDb, const QSslKey &publicKey,
        QObject *parent = nullptr);

    // The metadata counter to announce on a v2 server; 0 sends none.
    void setCounter(quint64 counter) { _counter = counter; }
    [[nodiscard]] quint64 counter() const { return _counter; }

public Q_SLOTS:
    void start() override;

protected:
    bool finished() override;

Q_SIGNALS:
    void success(const QByteArray &fileId, const QByteArray &token);
    void error(const QByteArray &fileId, int httpErrorCode, const QString &errorMessage);

private:
    void sendLockRequest();
    void slotPreviousLockReleased();

    QByteArray _fileId;
    QByteArray _certificateSha256Fingerprint;
    QPointer<SyncJournalDb> _journalDb;
    quint64 _counter = 0;
    // Whether the lock left over from an earlier run was already tried to be released by this job.
    bool _triedToReleasePreviousLock = false;
    int _previousUnlockStatus = 0;
    QString _previousUnlockError;
};

// Releases the lock of an encrypted folder; with rollback the server drops the metadata changes made under
// it. The journal entry of the token is removed once the server has settled the lock (200, 404 or 409).
class VORLANSYNC_EXPORT UnlockEncryptFolderApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit UnlockEncryptFolderApiJob(const AccountPtr &account, const QByteArray &fileId, const QByteArray &token,
        SyncJournalDb *journalDb, QObject *parent = nullptr);

    [[nodiscard]] bool shouldRollbackMetadataChanges() const { return _shouldRollbackMetadataChanges; }

public Q_SLOTS:
    void start() override;
    void setShouldRollbackMetadataChanges(bool shouldRollbackMetadataChanges);

protected:
    bool finished() override;

Q_SIGNALS:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode, const QString &errorMessage);
    void done();

private:
    QByteArray _fileId;
    QByteArray _token;
    QPointer<SyncJournalDb> _journalDb;
    bool _shouldRollbackMetadataChanges = false;
};

// Sets or clears the encrypted flag of a folder.
class VORLANSYNC_EXPORT SetEncryptionFlagApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    enum FlagAction {
        Clear = 0,
        Set = 1,
    };
    Q_ENUM(FlagAction)

    explicit SetEncryptionFlagApiJob(
        const AccountPtr &account, const QByteArray &fileId, FlagAction flagAction = Set, QObject *parent = nullptr);

public Q_SLOTS:
    void start() override;

protected:
    bool finished() override;

Q_SIGNALS:
    void success(const QByteArray &fileId);
    void error(const QByteArray &fileId, int httpReturnCode, const QString &errorMessage);

private:
    QByteArray _fileId;
    FlagAction _flagAction = Set;
};

// Sends one key item of the user's identity as a form field to the end-to-end encryption API and hands
// back the server's JSON answer with its status, whatever the status; the callers judge it.
class VORLANSYNC_EXPORT KeyFormApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void jsonReceived(const QJsonDocument &json, int statusCode);

protected:
    KeyFormApiJob(const AccountPtr &account, const QString &path, const QByteArray &verb, const QByteArray &field,
        QObject *parent);

    void setFieldValue(const QByteArray &value);
    bool finished() override;

private:
    QByteArray _verb;
    QByteArray _field;
    QByteArray _body;
};

// Sends the user's certificate signing request; the reply carries the signed certificate.
class VORLANSYNC_EXPORT SignPublicKeyApiJob : public KeyFormApiJob
{
    Q_OBJECT
public:
    explicit SignPublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void setCsr(const QByteArray &csr);
};

// Stores the user's certificate (hardware-token identities).
class VORLANSYNC_EXPORT StorePublicKeyApiJob : public KeyFormApiJob
{
    Q_OBJECT
public:
    explicit StorePublicKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void setPublicKey(const QByteArray &publicKey);
};

// Stores the user's private key, wrapped under the mnemonic.
class VORLANSYNC_EXPORT StorePrivateKeyApiJob : public KeyFormApiJob
{
    Q_OBJECT
public:
    explicit StorePrivateKeyApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void setPrivateKey(const QByteArray &privateKey);
};

} // namespace Quarn
