#include "keychainchunk.h"

#include "abstractcredentials.h"
#include "account.h"
#include "theme.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>

namespace Quarn {
namespace KeychainChunk {

Q_LOGGING_CATEGORY(lcKeychainChunk, "brelmont.sync.credentials.keychainchunk", QtWarningMsg)

namespace {
// Runs a started job's event loop until it has emitted finished (which may already have happened).
template<class J> void waitForFinished(J *job)
{
    QEventLoop waitLoop;
    bool done = false;
    QObject::connect(job, &J::finished, &waitLoop, [&waitLoop, &done] {
        done = true;
        waitLoop.quit();
    });
    job->start();
    if (!done) {
        waitLoop.exec();
    }
}

// Makes a keychain job of type KJ on one entry, its finished connected to slot; the caller starts it.
// The keychain job belongs to the application, not to the receiver, and deletes itself when it has finished:
// deleted with its receiver while its request runs, it would be lost (an entry to delete stays in the keychain)
// or answered after it was gone. One still running when the program ends goes with the application.
template<class KJ, class Receiver>
KJ *newKeychainJob(Receiver *receiver, void (Receiver::*slot)(QKeychain::Job *), const QString &serviceName,
    bool insecureFallback, const QString &entry)
{
    auto job = new KJ(serviceName, QCoreApplication::instance());
    job->setInsecureFallback(insecureFallback);
    job->setKey(entry);
    QObject::connect(job, &QKeychain::Job::finished, receiver, slot);
    return job;
}
} // namespace

// ---- Job ---------------------------------------------------------------------------------------------------

Job::Job(QObject *parent)
    : QObject(parent)
    , _serviceName(Theme::instance()->appName())
    , _appName(QCoreApplication::applicationName())
{
}

Job::Job(Account *account, const QString &key, KeychainLayout layout, QObject *parent)
    : Job(parent)
{
    _account = account;
    _key = key;
    _layout = layout;
}

Job::~Job()
{
    _chunkCount = 0;
    _chunkBuffer.clear();
}

QString Job::chunkKey(int index) const
{
    return index == 0 ? _key : _key + QLatin1Char('.') + QString::number(index);
}

QString Job::entryName(int index, KeychainLayout layout) const
{
    if (!_account) {
        return chunkKey(index);
    }
    return AbstractCredentials::keychainKey(
        _account->url().toString(), chunkKey(index), _account->keychainId(layout), QString());
}

void Job::jobKeyPrependAppName()
{
    _key = _appName + QLatin1Char('_') + _key;
}

void Job::finish()
{
    if (_autoDelete) {
        deleteLater();
    }
}

bool Job::chunkDone(QKeychain::Job *incomingJob, bool chunkFound, const char *failureText, bool quietWhenNotFound)
{
    const auto error = incomingJob->error();
    if (chunkFound) {
        ++_chunkCount;
        if (_chunkCount < MaxChunks) {
            return true;
        }
        qCWarning(lcKeychainChunk) << "Maximum chunk count for" << incomingJob->key() << "reached, ignoring after"
                                   << MaxChunks;
    } else if (error != QKeychain::EntryNotFound || _chunkCount == 0) {
        _error = error;
        _errorString = incomingJob->errorString();
        if (!(error == QKeychain::EntryNotFound && quietWhenNotFound)) {
            qCWarning(lcKeychainChunk) << failureText << incomingJob->key() << "chunk" << _chunkCount << _errorString;
        }
    }
    return false;
}

bool Job::runSucceeded(const char *failedJobName)
{
    if (_error != QKeychain::NoError) {
        _chunkCount = 0;
        _chunkBuffer.clear();
        if (_error != QKeychain::EntryNotFound) {
            qCWarning(lcKeychainChunk) << failedJobName << "failed with" << _errorString;
        }
        return false;
    }
    return true;
}

// ---- WriteJob ----------------------------------------------------------------------------------------------

WriteJob::WriteJob(Account *account, const QString &key, const QByteArray &data, QObject *parent)
    : Job(account, key, KeychainLayout::Configuration, parent)
{
    _chunkBuffer = data;
}

WriteJob::WriteJob(const QString &key, const QByteArray &data, QObject *parent)
    : WriteJob(nullptr, key, data, parent)
{
    jobKeyPrependAppName();
}

void WriteJob::start()
{
    _error = QKeychain::NoError;
    _errorString.clear();
    const auto size = _chunkBuffer.size();
    if (size > qsizetype(ChunkSize) * MaxChunks) {
        // Storing a cut value would silently lose the rest; refuse before anything is written.
        _error = QKeychain::OtherError;
        _errorString = tr("The value of %1 bytes is too long for the keychain (at most %2 bytes)")
                           .arg(size)
                           .arg(ChunkSize * MaxChunks);
        qCWarning(lcKeychainChunk) << "Not writing" << _key << ":" << _errorString;
        _chunkBuffer.clear();
        Q_EMIT finished(this);
        finish();
        return;
    }
    writeNextChunk();
}

void WriteJob::writeNextChunk()
{
    if (_chunkBuffer.isEmpty()) {
        // Chunks of an older, longer value would be read as part of this one.
        deleteStaleChunk();
        return;
    }
    const auto chunk = _chunkBuffer.left(ChunkSize);
    _chunkBuffer = _chunkBuffer.mid(chunk.size());
    const auto index = _chunkCount++;

    auto job = newKeychainJob<QKeychain::WritePasswordJob>(
        this, &WriteJob::slotWriteJobDone, _serviceName, _insecureFallback, entryName(index, KeychainLayout::Configuration));
    job->setBinaryData(chunk);
    job->start();
}

void WriteJob::slotWriteJobDone(QKeychain::Job *incomingJob)
{
    incomingJob->deleteLater();
    _error = incomingJob->error();
    _errorString = incomingJob->errorString();
    if (_error != QKeychain::NoError) {
        qCWarning(lcKeychainChunk) << "Error while writing" << incomingJob->key() << "chunk" << _errorString;
        _chunkBuffer.clear();
        Q_EMIT finished(this);
        finish();
        return;
    }
    writeNextChunk();
}

void WriteJob::deleteStaleChunk()
{
    if (_chunkCount >= MaxChunks) {
        Q_EMIT finished(this);
        finish();
        return;
    }
    newKeychainJob<QKeychain::DeletePasswordJob>(
        this, &WriteJob::slotDeleteStaleJobDone, _serviceName, _insecureFallback, entryName(_chunkCount, KeychainLayout::Configuration))
        ->start();
}

void WriteJob::slotDeleteStaleJobDone(QKeychain::Job *incomingJob)
{
    incomingJob->deleteLater();
    const auto error = incomingJob->error();
    if (error == QKeychain::NoError) {
        ++_chunkCount;
        deleteStaleChunk();
        return;
    }
    if (error != QKeychain::EntryNotFound) {
        // A stale chunk that stays would be appended to this value on the next read.
        _error = error;
        _errorString = incomingJob->errorString();
        qCWarning(lcKeychainChunk) << "Unable to delete stale" << incomingJob->key() << "chunk" << _errorString;
    }
    Q_EMIT finished(this);
    finish();
}

bool WriteJob::exec()
{
    waitForFinished(this);
    if (_error != QKeychain::NoError) {
        qCWarning(lcKeychainChunk) << "WritePasswordJob failed with" << _errorString;
        return false;
    }
    return true;
}

// ---- ReadJob -----------------------------------------------------------------------------------------------

ReadJob::ReadJob(Account *account, const QString &key, KeychainLayout layout, QObject *parent)
    : Job(account, key, layout, parent)
{
}

ReadJob::ReadJob(const QString &key, QObject *parent)
    : ReadJob(nullptr, key, KeychainLayout::Configuration, parent)
{
    jobKeyPrependAppName();
}

void ReadJob::start()
{
    _chunkCount = 0;
    _chunkBuffer.clear();
    _error = QKeychain::NoError;
    _errorString.clear();
    readChunk(0);
}

void ReadJob::readChunk(int index)
{
    newKeychainJob<QKeychain::ReadPasswordJob>(
        this, &ReadJob::slotReadJobDone, _serviceName, _insecureFallback, entryName(index, _layout))
        ->start();
}

void ReadJob::slotReadJobDone(QKeychain::Job *incomingJob)
{
    incomingJob->deleteLater();
    const auto readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incomingJob);
    const auto data = readJob ? readJob->binaryData() : QByteArray();
    const bool found = incomingJob->error() == QKeychain::NoError && !data.isEmpty();
    if (found) {
        _chunkBuffer.append(data);
    }
    if (chunkDone(incomingJob, found, "Unable to read", _entryNotFoundExpected)) {
        readChunk(_chunkCount);
        return;
    }
    Q_EMIT finished(this);
    finish();
}

bool ReadJob::exec()
{
    waitForFinished(this);
    return runSucceeded("ReadPasswordJob");
}

// ---- DeleteJob ---------------------------------------------------------------------------------------------

DeleteJob::DeleteJob(Account *account, const QString &key, KeychainLayout layout, QObject *parent)
    : Job(account, key, layout, parent)
{
}

DeleteJob::DeleteJob(const QString &key, QObject *parent)
    : DeleteJob(nullptr, key, KeychainLayout::Configuration, parent)
{
    jobKeyPrependAppName();
}

void DeleteJob::start()
{
    _chunkCount = 0;
    _error = QKeychain::NoError;
    _errorString.clear();
    deleteChunk(0);
}

void DeleteJob::deleteChunk(int index)
{
    newKeychainJob<QKeychain::DeletePasswordJob>(
        this, &DeleteJob::slotDeleteJobDone, _serviceName, _insecureFallback, entryName(index, _layout))
        ->start();
}

void DeleteJob::slotDeleteJobDone(QKeychain::Job *incomingJob)
{
    incomingJob->deleteLater();
    if (chunkDone(incomingJob, incomingJob->error() == QKeychain::NoError, "Unable to delete", false)) {
        deleteChunk(_chunkCount);
        return;
    }
    Q_EMIT finished(this);
    finish();
}

bool DeleteJob::exec()
{
    waitForFinished(this);
    return runSucceeded("DeletePasswordJob");
}

} // namespace KeychainChunk
} // namespace Quarn
