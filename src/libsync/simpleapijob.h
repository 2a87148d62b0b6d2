#pragma once

#include "abstractnetworkjob.h"
#include "vorlansynclib.h"

#include <QNetworkRequest>
#include <QUrlQuery>

class QJsonDocument;

namespace Quarn {

// A request to the server's OCS API, below the account's server URL. Reports the HTTP status only.
class VORLANSYNC_EXPORT SimpleApiJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    enum class Verb {
        Get,
        Post,
        Put,
        Delete,
    };

    explicit SimpleApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    // An empty body sends none, whatever the verb.
    void setBody(const QByteArray &body);
    // The query rendered fully encoded (a blank as %20) as a form body.
    void setFormBody(const QUrlQuery &formBody);
    void setVerb(Verb value);
    [[nodiscard]] Verb stringToVerb(const QString &value) const;
    // Replaces the query of earlier calls.
    void addQueryParams(const QUrlQuery &params);
    void addRawHeader(const QByteArray &headerName, const QByteArray &value);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void resultReceived(int statusCode);

protected:
    bool finished() override;

    [[nodiscard]] QByteArray verbToString() const;
    QByteArray &body() { return _apiBody; }
    QUrlQuery &additionalParams() { return _extraQuery; }
    QNetworkRequest &request() { return _apiRequest; }

private:
    QByteArray _apiBody;
    QUrlQuery _extraQuery;
    QNetworkRequest _apiRequest;
    Verb _apiVerb = Verb::Get;
};

// The OCS status code of a reply text ("ocs"/"meta"/"statuscode"), or fallback when it names none.
VORLANSYNC_EXPORT int extractOcsStatusCode(const QString &replyText, int fallback);

// The status code of a parsed OCS document; false when the document holds none.
bool ocsStatusCodeFromDocument(const QJsonDocument &document, int *statusCode);

// The status code an OCS reply text names by text search: the XML element, else the compact JSON key.
bool ocsStatusCodeFromText(const QString &replyText, int *statusCode);

} // namespace Quarn
