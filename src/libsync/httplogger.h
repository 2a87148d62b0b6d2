#pragma once

#include "vorlansynclib.h"

#include <QByteArray>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QPair>

class QIODevice;
class QNetworkReply;

namespace Quarn {

// One trace record per request and per reply, written to "sync.httplogger" when its info level is on.
// Secrets (authorization, cookies, passwords and tokens in bodies or URLs) never reach the record.
namespace HttpLogger {
using HeaderList = QList<QPair<QByteArray, QByteArray>>;

VORLANSYNC_EXPORT void logRequest(QNetworkReply *reply, QNetworkAccessManager::Operation operation, QIODevice *device);

VORLANSYNC_EXPORT QByteArray requestVerb(QNetworkAccessManager::Operation operation, const QNetworkRequest &request);
VORLANSYNC_EXPORT QByteArray requestVerb(const QNetworkReply &reply);

// Text of one header pair as it appears in a record ("Name: value" with secret values redacted).
VORLANSYNC_EXPORT QByteArray headerForLog(const QByteArray &name, const QByteArray &value);
// A text body with the values of secret members and form fields replaced by "[redacted]".
VORLANSYNC_EXPORT QByteArray redactBody(const QByteArray &body);
} // namespace HttpLogger

} // namespace Quarn
