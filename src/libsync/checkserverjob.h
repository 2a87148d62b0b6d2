#pragma once

#include "abstractnetworkjob.h"
#include "vorlansynclib.h"

#include <QJsonObject>

namespace Quarn {

// Fetches "status.php" and decides whether a server is installed at the account's URL; follows a
// permanent move of the whole server and, when the file is missing, looks once under "brelmont/".
class VORLANSYNC_EXPORT CheckServerJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit CheckServerJob(const AccountPtr &account, QObject *parent = nullptr);

    void start() override;

    static QString version(const QJsonObject &info);
    static QString versionString(const QJsonObject &info);
    static bool installed(const QJsonObject &info);

Q_SIGNALS:
    // url: where the server answers; the account's URL unless the server moved or lives in a sub-folder.
    void instanceFound(const QUrl &url, const QJsonObject &info);
    // The reply is valid only during the emission.
    void instanceNotFound(QNetworkReply *reply);
    void timeout(const QUrl &url);

private:
    bool finished() override;
    void onTimedOut() override;

private Q_SLOTS:
    virtual void metaDataChangedSlot();
    virtual void encryptedSlot();
    void slotRedirected(QNetworkReply *reply, const QUrl &targetUrl, int redirectCount);

private:
    bool _subdirRetried = false;
    QUrl _resolvedServerUrl;
    int _permanentRedirectCount = 0;
};

// Fetches "/index.php/204" without following redirects and reports the status code.
class VORLANSYNC_EXPORT CheckRedirectCostFreeUrlJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit CheckRedirectCostFreeUrlJob(const AccountPtr &account, QObject *parent = nullptr);
    void start() override;

Q_SIGNALS:
    void jobFinished(int statusCode);
    void timeout(const QUrl &url);

private:
    bool finished() override;
    void onTimedOut() override;
};

} // namespace Quarn
