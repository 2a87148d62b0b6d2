/*
 * Sends one WebDAV MOVE, with the target in the Destination header, and emits a signal once the
 * job has finished, whatever the outcome.
 */
#include "movejob.h"

#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcMoveJob, "brelmont.sync.networkjob.move", QtInfoMsg)
namespace {
// the propagation job of a move owns this category; a private handle to it avoids a second definition
Q_LOGGING_CATEGORY(lcMoveJobSend, "brelmont.sync.propagator.remotemove", QtInfoMsg)
} // namespace

MoveJob::MoveJob(const AccountPtr &account, const QString &path, const QString &destination, QObject *parent)
    : AbstractNetworkJob(account, path, parent)
    , _destination(destination)
{
}

MoveJob::MoveJob(const AccountPtr &account, const QUrl &url, const QString &destination,
    const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _destination(destination)
    , _url(url)
    , _extraHeaders(extraHeaders)
{
}

void MoveJob::start()
{
    QNetworkRequest req;
    // The destination must come in unescaped, as a "%" is escaped again; "/" is exempt so the path
    // keeps its separators: "/a b/c" becomes "/a%20b/c".
    req.setRawHeader("Destination", QUrl::toPercentEncoding(_destination, "/"));
    // Set after Destination, so an extra header of that name would replace it.
    for (auto it = _extraHeaders.constBegin(); it != _extraHeaders.constEnd(); ++it) {
        req.setRawHeader(it.key(), it.value());
    }
    // The path constructor leaves _url default-constructed, hence invalid, which selects the
    // account's DAV URL.
    if (_url.isValid()) {
        sendRequest("MOVE", _url, req);
    } else {
        sendRequest("MOVE", makeDavUrl(path()), req);
    }

    // An error already present is only logged; the start goes on.
    if (reply()->error() != QNetworkReply::NoError) {
        qCWarning(lcMoveJobSend) << " Network error: " << reply()->errorString();
    }
    AbstractNetworkJob::start();
}

bool MoveJob::finished()
{
    qCInfo(lcMoveJob) << "MOVE of" << reply()->request().url() << "FINISHED WITH STATUS" << replyStatusString();

    Q_EMIT finishedSignal();
    return true;
}

} // namespace Quarn
