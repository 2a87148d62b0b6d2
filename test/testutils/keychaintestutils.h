#pragma once

#include "theme.h"

#include <QEventLoop>

#include <qt6keychain/keychain.h>

// Direct, synchronous access to the test keyring, to look at entries the way the keychain holds them.
namespace KeychainTest {

struct Entry
{
    QKeychain::Error error = QKeychain::NoError;
    QByteArray data;
};

inline void runJob(QKeychain::Job *job)
{
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job->start();
    loop.exec();
}

inline Entry read(const QString &key)
{
    QKeychain::ReadPasswordJob job(Quarn::Theme::instance()->appName());
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key);
    runJob(&job);
    return { job.error(), job.binaryData() };
}

inline QKeychain::Error write(const QString &key, const QByteArray &data)
{
    QKeychain::WritePasswordJob job(Quarn::Theme::instance()->appName());
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key);
    job.setBinaryData(data);
    runJob(&job);
    return job.error();
}

inline QKeychain::Error remove(const QString &key)
{
    QKeychain::DeletePasswordJob job(Quarn::Theme::instance()->appName());
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(key);
    runJob(&job);
    return job.error();
}

} // namespace KeychainTest
