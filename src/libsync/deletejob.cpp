#include "deletejob.h"

namespace Quarn {

DeleteJob::DeleteJob(
    const AccountPtr &account, const QString &path, const QMap<QByteArray, QByteArray> &headers, QObject *parent)
    : SimpleFileJob(account, path, parent)
    , _headers(headers)
{
}

DeleteJob::DeleteJob(
    const AccountPtr &account, const QUrl &url, const QMap<QByteArray, QByteArray> &headers, QObject *parent)
    : SimpleFileJob(account, QString(), parent)
    , _headers(headers)
    , _url(url)
{
}

void DeleteJob::setExpectedEtag(const QByteArray &etag)
{
    if (etag.isEmpty() || etag == "_invalid_" || etag == "empty_etag") {
        _headers.remove(QByteArrayLiteral("If-Match"));
        return;
    }
    _headers[QByteArrayLiteral("If-Match")] = '"' + etag + '"';
}

void DeleteJob::start()
{
    QNetworkRequest req;
    if (!_folderToken.isEmpty()) {
        req.setRawHeader("e2e-token", _folderToken);
    }
    for (auto it = _headers.constBegin(); it != _headers.constEnd(); ++it) {
        req.setRawHeader(it.key(), it.value());
    }
    if (_skipTrashbin) {
        req.setRawHeader("X-BM-Skip-Trashbin", "true");
    }

    if (_url.isValid()) {
        startRequest("DELETE", _url, req);
    } else {
        startRequest("DELETE", req);
    }
}

} // namespace Quarn
