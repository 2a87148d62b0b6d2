/*
 * Sends single HTTP and WebDAV requests over AbstractNetworkJob and turns the end of each into a
 * signal. The MKCOL and HEAD jobs are built first and sent by start(), which chooses the URL; the
 * two simple jobs send and start in one startRequest() call and hand the reply to the caller at
 * once. When a job is done, its finished() override emits the outcome and returns true. MkColJob
 * splits success from failure itself, while the others pass the bare reply on and leave the
 * judgement to the receiver.
 */
#include "networkjobs.h"

#include "account.h"

#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcMkColJob, "brelmont.sync.networkjob.mkcol", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSimpleFileJob, "brelmont.sync.networkjob.simplefilejob", QtInfoMsg)

// ---- MkColJob ------------------------------------------------------------------------------------------------

MkColJob::MkColJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

MkColJob::MkColJob(
    const AccountPtr &account, const QString &path, const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _extraHeaders(extraHeaders)
{
}

MkColJob::MkColJob(
    const AccountPtr &account, const QUrl &url, const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _url(url)
    , _extraHeaders(extraHeaders)
{
}

void MkColJob::start()
{
    QNetworkRequest req;
    // MKCOL goes out without a body here, so its length is stated as zero. It is set before the
    // loop because setRawHeader() replaces a header of the same name, which lets an entry of
    // _extraHeaders win.
    req.setRawHeader("Content-Length", "0");
    for (auto it = _extraHeaders.constBegin(); it != _extraHeaders.constEnd(); ++it) {
        req.setRawHeader(it.key(), it.value());
    }
    // The two constructors that take a path leave _url empty, and an empty QUrl is invalid, so
    // those jobs go to the DAV URL of path().
    if (_url.isValid()) {
        sendRequest("MKCOL", _url, req);
    } else {
        sendRequest("MKCOL", makeDavUrl(path()), req);
    }
    AbstractNetworkJob::start();
}

bool MkColJob::finished()
{
    qCInfo(lcMkColJob) << "MKCOL of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();
    // Qt reports HTTP statuses from 400 up as network errors too, so a 405 for a folder that
    // already exists arrives as finishedWithError().
    if (reply()->error() != QNetworkReply::NoError) {
        Q_EMIT finishedWithError(reply());
    } else {
        Q_EMIT finishedWithoutError();
    }
    return true;
}

// ---- EntityExistsJob -----------------------------------------------------------------------------------------

EntityExistsJob::EntityExistsJob(const AccountPtr &account, const QString &path, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
{
}

void EntityExistsJob::start()
{
    sendRequest("HEAD", makeAccountUrl(path()));
    AbstractNetworkJob::start();
}

bool EntityExistsJob::finished()
{
    // Emitted for a 404 or a broken connection as well: the signal means that the question was
    // answered or given up, not that the entry is there.
    Q_EMIT exists(reply());
    return true;
}

// ---- SimpleFileJob -------------------------------------------------------------------------------------------

SimpleFileJob::SimpleFileJob(const AccountPtr &account, const QString &filePath, QObject *parent)
    : AbstractNetworkJob(account, filePath, parent)
{
}

QNetworkReply *SimpleFileJob::startRequest(const QByteArray &verb, QNetworkRequest req, QIODevice *requestBody)
{
    return startRequest(verb, makeDavUrl(path()), req, requestBody);
}

QNetworkReply *SimpleFileJob::startRequest(
    const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *requestBody)
{
    // Kept for the log line in finished().
    _verb = verb;
    const auto reply = sendRequest(verb, url, req, requestBody);
    // Catches just what is already known to have failed at this moment; the job is started all the
    // same, and later errors are left to the receiver of finishedSignal().
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcSimpleFileJob) << verb << " Network error: " << reply->errorString();
    }
    AbstractNetworkJob::start();
    return reply;
}

bool SimpleFileJob::finished()
{
    qCInfo(lcSimpleFileJob) << _verb << "for" << reply()->request().url() << "FINISHED WITH STATUS"
                            << replyStatusString();
    Q_EMIT finishedSignal(reply());
    return true;
}

// ---- SimpleNetworkJob ----------------------------------------------------------------------------------------

SimpleNetworkJob::SimpleNetworkJob(const AccountPtr &account, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
{
}

QNetworkReply *SimpleNetworkJob::startRequest(
    const QByteArray &verb, const QUrl &url, QNetworkRequest req, QIODevice *requestBody)
{
    const auto reply = sendRequest(verb, url, req, requestBody);
    start();
    return reply;
}

bool SimpleNetworkJob::finished()
{
    Q_EMIT finishedSignal(reply());
    return true;
}

} // namespace Quarn
