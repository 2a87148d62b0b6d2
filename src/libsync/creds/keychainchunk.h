#pragma once

#include "abstractcredentials.h"
#include "vorlansynclib.h"

#include <QObject>

#include <qt6keychain/keychain.h>

namespace Quarn {

class Account;

// Stores one value as a run of keychain entries of at most ChunkSize bytes (k, k.1, ... k.9) and reads,
// writes or deletes the run as one operation, asynchronously (finished) or synchronously (exec).
namespace KeychainChunk {

static constexpr int ChunkSize = 2048;
static constexpr int MaxChunks = 10;

class VORLANSYNC_EXPORT Job : public QObject
{
    Q_OBJECT
public:
    explicit Job(QObject *parent = nullptr);
    ~Job() override;

    [[nodiscard]] QKeychain::Error error() const { return _error; }
    [[nodiscard]] QString errorString() const { return _errorString; }

    [[nodiscard]] QByteArray binaryData() const { return _chunkBuffer; }
    [[nodiscard]] QString textData() const { return QString::fromUtf8(_chunkBuffer); }

    [[nodiscard]] bool insecureFallback() const { return _insecureFallback; }

    void setAutoDelete(bool autoDelete) { _autoDelete = autoDelete; }
    [[nodiscard]] bool autoDelete() const { return _autoDelete; }

    void setAppName(const QString &appName) { _appName = appName; }
    // A read whose first chunk is missing then logs no warning.
    void setEntryNotFoundExpected(bool expected) { _entryNotFoundExpected = expected; }

protected:
    Job(Account *account, const QString &key, KeychainLayout layout, QObject *parent);

    [[nodiscard]] QString chunkKey(int index) const;
    [[nodiscard]] QString entryName(int index, KeychainLayout layout) const;
    void jobKeyPrependAppName();
    void finish();
    // Books the keychain job done on chunk _chunkCount of a run read or deleted chunk by chunk: true when the
    // next chunk is to follow, false when the run is over (with _error set where it failed).
    bool chunkDone(QKeychain::Job *incomingJob, bool chunkFound, const char *failureText, bool quietWhenNotFound);
    // After a synchronous run: false, with the chunks dropped and the failure logged, when it failed.
    bool runSucceeded(const char *failedJobName);

    QString _serviceName;
    Account *_account = nullptr;
    QString _key;
    QString _appName;
    bool _insecureFallback = false;
    bool _autoDelete = true;
    KeychainLayout _layout = KeychainLayout::Configuration;
    bool _entryNotFoundExpected = false;

    QKeychain::Error _error = QKeychain::NoError;
    QString _errorString;

    int _chunkCount = 0;
    QByteArray _chunkBuffer;
};

class VORLANSYNC_EXPORT WriteJob : public Job
{
    Q_OBJECT
public:
    WriteJob(Account *account, const QString &key, const QByteArray &data, QObject *parent = nullptr);
    WriteJob(const QString &key, const QByteArray &data, QObject *parent = nullptr);

    void start();
    bool exec();

Q_SIGNALS:
    void finished(Quarn::KeychainChunk::WriteJob *incomingJob);

private Q_SLOTS:
    void slotWriteJobDone(QKeychain::Job *incomingJob);
    void slotDeleteStaleJobDone(QKeychain::Job *incomingJob);

private:
    void writeNextChunk();
    void deleteStaleChunk();
};

class VORLANSYNC_EXPORT ReadJob : public Job
{
    Q_OBJECT
public:
    ReadJob(Account *account, const QString &key, KeychainLayout layout, QObject *parent = nullptr);
    ReadJob(const QString &key, QObject *parent = nullptr);

    void start();
    bool exec();

Q_SIGNALS:
    void finished(Quarn::KeychainChunk::ReadJob *incomingJob);

private Q_SLOTS:
    void slotReadJobDone(QKeychain::Job *incomingJob);

private:
    void readChunk(int index);
};

class VORLANSYNC_EXPORT DeleteJob : public Job
{
    Q_OBJECT
public:
    DeleteJob(Account *account, const QString &key, KeychainLayout layout, QObject *parent = nullptr);
    DeleteJob(const QString &key, QObject *parent = nullptr);

    void start();
    bool exec();

Q_SIGNALS:
    void finished(Quarn::KeychainChunk::DeleteJob *incomingJob);

private Q_SLOTS:
    void slotDeleteJobDone(QKeychain::Job *incomingJob);

private:
    void deleteChunk(int index);
};

} // namespace KeychainChunk
} // namespace Quarn
