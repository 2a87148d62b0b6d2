#include "ocsjob.h"

#include "account.h"
#include "utility.h"

#include <QJsonObject>
#include <QLoggingCategory>
#include <QUrlQuery>

namespace Quarn {

Q_LOGGING_CATEGORY(lcOcs, "brelmont.gui.sharing.ocs", QtInfoMsg)

namespace {
QString encoded(const QString &text)
{
    // Everything but RFC 3986's unreserved characters, so "&", "=", "+" and blanks survive as data.
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}
} // namespace

OcsJob::OcsJob(const AccountPtr &account)
    : AbstractNetworkJob(account, QString())
{
    _passStatusCodes = { 100, 200, 304 };
    setIgnoreCredentialFailure(true);
}

void OcsJob::setVerb(const QByteArray &verb)
{
    _verb = verb;
}

void OcsJob::addParam(const QString &name, const QString &value)
{
    _params.insert(name, value);
}

QString OcsJob::getParamValue(const QString &name) const
{
    const auto it = _params.constFind(name);
    return it == _params.constEnd() ? QString() : it.value();
}

void OcsJob::addPassStatusCode(int code)
{
    _passStatusCodes.append(code);
}

void OcsJob::addRawHeader(const QByteArray &name, const QByteArray &value)
{
    _request.setRawHeader(name, value);
}

void OcsJob::appendPath(const QString &id)
{
    setPath(path() + QLatin1Char('/') + id);
}

QByteArray OcsJob::encodedParams() const
{
    QStringList pairs;
    for (auto it = _params.constBegin(); it != _params.constEnd(); ++it) {
        pairs.append(encoded(it.key()) + QLatin1Char('=') + encoded(it.value()));
    }
    return pairs.join(QLatin1Char('&')).toLatin1();
}

void OcsJob::start()
{
    _request.setRawHeader(QByteArrayLiteral("Ocs-APIREQUEST"), QByteArrayLiteral("true"));
    _request.setRawHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded"));

    QByteArray body;
    QUrlQuery query;
    if (_verb == "GET") {
        for (auto it = _params.constBegin(); it != _params.constEnd(); ++it) {
            query.addQueryItem(encoded(it.key()), encoded(it.value()));
        }
    } else if (_verb == "POST" || _verb == "PUT") {
        body = encodedParams();
    }
    // Other verbs (DELETE) carry their parameters nowhere.
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));

    const auto url = Utility::concatUrlPath(account()->url(), path(), query);
    sendRequest(_verb, url, _request, body);
    AbstractNetworkJob::start();
}

bool OcsJob::finished()
{
    const auto replyData = reply()->readAll();
    QJsonParseError error {};
    QString message;
    int statusCode = 0;
    const auto json = QJsonDocument::fromJson(replyData, &error);

    // Passwords are secrets and never reach the log; a reply body may carry link tokens, so it is dumped at
    // debug level only.
    QStringList params;
    for (auto it = _params.constBegin(); it != _params.constEnd(); ++it) {
        const bool secret = it.key().compare(QLatin1String("password"), Qt::CaseInsensitive) == 0;
        params.append(it.key() + QLatin1Char('=') + (secret ? QStringLiteral("<redacted>") : it.value()));
    }
    const auto requestUrl = Utility::concatUrlPath(account()->url(), path());

    if (error.error != QJsonParseError::NoError) {
        statusCode = reply()->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        qCWarning(lcOcs) << "Could not parse reply to" << _verb << requestUrl << params << error.errorString();
        qCDebug(lcOcs) << "Reply body:" << replyData;
    } else {
        statusCode = getJsonReturnCode(json, message);
    }

    if (!_passStatusCodes.contains(statusCode)) {
        qCWarning(lcOcs) << "Reply to" << _verb << requestUrl << params << "has unexpected status code:" << statusCode
                         << message;
        qCDebug(lcOcs) << "Reply body:" << replyData;
        Q_EMIT ocsError(statusCode, message);
    } else {
        if (reply()->hasRawHeader(QByteArrayLiteral("ETag"))) {
            Q_EMIT etagResponseHeaderReceived(reply()->rawHeader(QByteArrayLiteral("ETag")), statusCode);
        }
        Q_EMIT jobFinished(json, statusCode);
    }
    return true;
}

int OcsJob::getJsonReturnCode(const QJsonDocument &json, QString &message)
{
    const auto meta = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("meta")).toObject();
    message = meta.value(QLatin1String("message")).toString();
    return meta.value(QLatin1String("statuscode")).toInt();
}

OcsNavigationAppsJob::OcsNavigationAppsJob(const AccountPtr &account)
    : OcsJob(account)
{
    setPath(QStringLiteral("ocs/v2.php/core/navigation/apps"));
    connect(this, &OcsJob::jobFinished, this, &OcsNavigationAppsJob::jobDone);
}

void OcsNavigationAppsJob::getNavigationApps()
{
    setVerb(QByteArrayLiteral("GET"));
    addParam(QStringLiteral("absolute"), QStringLiteral("true"));
    start();
}

void OcsNavigationAppsJob::jobDone(const QJsonDocument &reply, int statusCode)
{
    Q_EMIT appsJobFinished(reply, statusCode);
}

} // namespace Quarn
