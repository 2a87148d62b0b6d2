/*
 * Sends several files as the parts of one multipart POST. start() opens up each upload device,
 * wraps it with its headers into a part and posts the body, which is read from the devices while
 * the request runs. Devices and body are members because the reply depends on them until it is
 * gone. finished() closes the devices and then emits finishedSignal(), whatever the outcome.
 */
#include "putmultifilejob.h"

#include "account.h"

#include <QHttpPart>
#include <QLoggingCategory>
#include <QNetworkRequest>

namespace Quarn {

Q_LOGGING_CATEGORY(lcPutMultiFileJob, "brelmont.sync.networkjob.put.multi", QtInfoMsg)

PutMultiFileJob::PutMultiFileJob(
    const AccountPtr &account, const QUrl &url, std::vector<SingleUploadFileData> devices, QObject *parent)
    : AbstractNetworkJob(account, QString(), parent)
    , _devices(std::move(devices))
    , _multipartBody(QHttpMultiPart::RelatedType)
    , _url(url)
{
    setAnswerDeadline(AnswerDeadline::AfterBody);
}

PutMultiFileJob::~PutMultiFileJob()
{
    // the reply reads from the body and its devices: it goes first
    setReply(nullptr);
}

void PutMultiFileJob::start()
{
    QNetworkRequest req;
    req.setPriority(QNetworkRequest::LowPriority);
    for (auto &entry : _devices) {
        auto *device = entry._uploadDevice.get();
        // a bulk upload is not held back by the bandwidth manager
        device->setChoked(false);
        device->setBandwidthLimited(false);
        // a part whose file changed ends the request
        connect(
            device, &UploadDevice::changedWhileRead, this,
            [this] {
                // The call is queued, so it runs from the event loop and not inside the read that
                // raised the signal. By then the reply may be gone or done, hence both checks.
                if (QNetworkReply *running = reply(); running && running->isRunning()) {
                    qCInfo(lcPutMultiFileJob) << "Ending the POST of" << _url << "as a file of it changed";
                    running->abort();
                }
            },
            Qt::QueuedConnection);

        QHttpPart part;
        for (auto it = entry._rawHeaders.cbegin(); it != entry._rawHeaders.cend(); ++it) {
            part.setRawHeader(it.key(), it.value());
        }
        // An empty file has no bytes to stream but still needs its part, so that its headers reach
        // the server: three files, one of them empty, make three parts.
        if (device->size() > 0) {
            part.setBodyDevice(device);
        } else {
            part.setBody(QByteArray());
        }
        _multipartBody.append(part);
    }

    // The body is passed by pointer and neither copied nor finished when this returns.
    auto *reply = sendRequest("POST", _url, req, &_multipartBody);
    // Copied out so that the progress lambda below can log it without touching the reply.
    const QByteArray requestId = reply->request().rawHeader("X-Request-ID");
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcPutMultiFileJob) << " Network error: " << reply->errorString();
    }
    connect(reply, &QNetworkReply::uploadProgress, this, &PutMultiFileJob::uploadProgress);
    connect(reply, &QNetworkReply::uploadProgress, this, [requestId](qint64 sent, qint64 total) {
        qCDebug(lcPutMultiFileJob) << requestId << "upload progress" << sent << total;
    });
    connect(this, &AbstractNetworkJob::networkActivity, account().data(), &Account::propagatorNetworkActivity);
    // Until this point msSinceStart() returns 0.
    _sinceStart.start();
    AbstractNetworkJob::start();
}

QString PutMultiFileJob::errorString() const
{
    return AbstractNetworkJob::errorString();
}

bool PutMultiFileJob::finished()
{
    qCInfo(lcPutMultiFileJob) << "POST of" << reply()->request().url().toString() << path() << "FINISHED WITH STATUS"
                              << replyStatusString() << reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute)
                              << reply()->attribute(QNetworkRequest::HttpReasonPhraseAttribute);
    // After an abort or an early answer some devices may not have been read to the end, so each
    // one still open is closed here, before receivers of finishedSignal() run. The error string is
    // read first, as QIODevice::close() resets it.
    for (auto &entry : _devices) {
        auto *device = entry._uploadDevice.get();
        if (device->isOpen()) {
            if (!device->errorString().isEmpty()) {
                qCWarning(lcPutMultiFileJob) << "oneDevice has error:" << device->errorString();
            }
            device->close();
        }
    }
    Q_EMIT finishedSignal();
    return true;
}

} // namespace Quarn
