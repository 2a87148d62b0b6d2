#pragma once

// Helpers of the browser-login tests: the browser that catches the login link, and the user's grant in it.

#include "account.h"
#include "brelmonttestserver.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QUrl>

namespace LoginTest {

// Stands in for the browser: every http and https link the code opens lands here.
class BrowserCatcher : public QObject
{
    Q_OBJECT
public:
    BrowserCatcher()
    {
        QDesktopServices::setUrlHandler(QStringLiteral("http"), this, "openUrl");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openUrl");
    }
    ~BrowserCatcher() override
    {
        QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }

    QList<QUrl> opened;

public Q_SLOTS:
    void openUrl(const QUrl &url) { opened.append(url); }
};

// What the user does in the browser: grants the newest waiting login flow to `user`. True when one was waiting.
inline bool grantLogin(BrelmontTestServer &server, const QString &user = QStringLiteral("alice"))
{
    const auto body = QJsonDocument(QJsonObject { { QStringLiteral("user"), user } }).toJson();
    return server.request("POST", server.url(QStringLiteral("__control/loginflow/grant")), body).status == 200;
}

// An account on the server as the wizard has it before the login: credentials without secrets.
inline Quarn::AccountPtr makeLoginAccount(const QUrl &url, const QString &knownUser = {})
{
    auto account = Quarn::Account::create();
    account->setUrl(url);
    auto credentials = new Quarn::DummyCredentials;
    credentials->_user = knownUser;
    account->setCredentials(credentials);
    return account;
}

// Whether the password authenticates the user on the server.
inline bool passwordWorks(BrelmontTestServer &server, const QString &user, const QString &password)
{
    auto url = server.url(QStringLiteral("ocs/v1.php/cloud/user"));
    url.setQuery(QStringLiteral("format=json"));
    return server.request("GET", url, {}, {}, user, password).status == 200;
}

} // namespace LoginTest
