#pragma once

#include "abstractnetworkjob.h"

#include <QHash>
#include <QJsonDocument>
#include <QList>
#include <QNetworkRequest>

namespace Quarn {

// The GUI's base of requests to the server's OCS JSON API. A derived job sets the path; the owner sets the
// verb, parameters and headers, connects and starts it once. The reply's OCS status code decides between
// jobFinished and ocsError; a body that is not JSON is judged by its HTTP status instead.
class OcsJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit OcsJob(const AccountPtr &account);

    void setVerb(const QByteArray &verb);
    // One value per name; a later call replaces the earlier value.
    void addParam(const QString &name, const QString &value);
    // A null string when the name was never added.
    [[nodiscard]] QString getParamValue(const QString &name) const;
    void addPassStatusCode(int code);
    void addRawHeader(const QByteArray &name, const QByteArray &value);
    // Sets the path to the current one, "/" and the id, as it is.
    void appendPath(const QString &id);

    // The "ocs"/"meta" status code of a reply (0 when it names none), with its "message".
    static int getJsonReturnCode(const QJsonDocument &json, QString &message);

Q_SIGNALS:
    // statusCode: the OCS status code, or the HTTP status when the body was not JSON.
    void jobFinished(const QJsonDocument &reply, int statusCode);
    void ocsError(int statusCode, const QString &message);
    void etagResponseHeaderReceived(const QByteArray &value, int statusCode);

protected Q_SLOTS:
    void start() override;

private Q_SLOTS:
    bool finished() override;

private:
    [[nodiscard]] QByteArray encodedParams() const;

    QByteArray _verb;
    QHash<QString, QString> _params;
    QList<int> _passStatusCodes;
    QNetworkRequest _request;
};

// The apps the server shows in its navigation bar.
class OcsNavigationAppsJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsNavigationAppsJob(const AccountPtr &account);

    void getNavigationApps();

Q_SIGNALS:
    void appsJobFinished(const QJsonDocument &reply, int statusCode);

private Q_SLOTS:
    void jobDone(const QJsonDocument &reply, int statusCode);
};

} // namespace Quarn
