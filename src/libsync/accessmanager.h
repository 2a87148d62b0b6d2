#pragma once

#include "vorlansynclib.h"

#include <QNetworkAccessManager>

namespace Quarn {

// Stamps every outgoing request with the client's headers and attributes and hands it to the request log.
// Subclasses that add headers override createRequest, work on their own copy and call this one last.
class VORLANSYNC_EXPORT AccessManager : public QNetworkAccessManager
{
    Q_OBJECT
public:
    explicit AccessManager(QObject *parent = nullptr);

    static QByteArray generateRequestId();
    // Puts the client's own headers on a request (user agent unless set, "Accept", a fresh "X-Request-ID");
    // returns that request id.
    static QByteArray addClientHeaders(QNetworkRequest &request);
    // whether https requests may use HTTP/2 ("CORVEL_HTTP2_ENABLED" equal to 1, read once)
    static bool http2Allowed();
    // The most requests the client has under way with one server at a time, whatever the server announces: the
    // sync's parallel jobs are bounded by it, and the transfer library makes no more connections to one server.
    static constexpr int maxParallelRequests = 20;

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *outgoingData) override;
};

} // namespace Quarn
