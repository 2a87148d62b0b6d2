#pragma once

#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <QUrl>

class QNetworkReply;

namespace Quarn {

class Account;

// The server's browser login, version 2: fetches a one-time login link and a poll token, opens the link in the
// browser (or copies it), then polls until the user has granted access there. The server then hands over the
// login name and an app password; the account moves to the server URL the server names, but only on the same
// host and never from https down to http.
class Flow2Auth : public QObject
{
    Q_OBJECT
public:
    enum Result {
        NotSupported = 0, // the login link cannot be opened in a browser
        LoggedIn = 1,
        Error = 2,
    };
    Q_ENUM(Result)

    enum PollStatus {
        PollCountdown = 1, // secondsLeft: ticks until the next poll
        PollNow = 2,
        FetchToken = 3,
        CopyLinkToClipboard = 4,
    };
    Q_ENUM(PollStatus)

    enum TokenAction {
        ActionOpenBrowser = 1,
        ActionCopyLinkToClipboard = 2,
    };

    // One answer of the server, read from its body: the JSON object and whether it may be used. A poll answer
    // names the server to use from now on, a token answer the endpoint to poll: both must stay where the login
    // started (and on https when it started there), or a forged answer would move the account and its app
    // password elsewhere.
    struct Answer
    {
        enum Verdict {
            Usable,
            NotParsed,
            NotHttps,
            OtherServer,
        };
        Verdict verdict = NotParsed;
        QJsonObject json;
        // the "server" value, or else the poll endpoint
        QString returnedUrl;
    };
    static Answer readAnswer(const QByteArray &body, const QUrl &startUrl, bool enforceHttps);

    Flow2Auth(Account *account, QObject *parent);
    ~Flow2Auth() override;

    void start();
    void openBrowserLogin();
    void copyLoginLink();
    [[nodiscard]] QUrl loginUrl() const { return _loginUrl; }

Q_SIGNALS:
    void result(Quarn::Flow2Auth::Result result, const QString &errorString = {}, const QString &user = {},
        const QString &appPassword = {});
    void statusChanged(Quarn::Flow2Auth::PollStatus status, int secondsLeft);

public Q_SLOTS:
    void slotPollNow();

private Q_SLOTS:
    void slotPollTimerTimeout();

private:
    void fetchNewToken(TokenAction action);
    void handleTokenReply(QNetworkReply *reply, TokenAction action);
    void handlePollReply(QNetworkReply *reply);
    // The JSON object of a finished reply; empty (after the error result, where one is due) when the reply
    // failed or names a URL the account must not move to.
    QJsonObject handleResponse(QNetworkReply *reply);
    void restartCountdown();

    Account *_account;
    QUrl _loginUrl;
    QString _pollToken;
    QString _pollEndpoint;
    QTimer _pollTimer;
    qint64 _secondsLeft = 0;
    qint64 _secondsInterval = 0;
    bool _isBusy = false;
    bool _hasToken = false;
    bool _enforceHttps = false;
    // The account's URL when the token was asked for: where the returned URLs must stay.
    QUrl _startUrl;
};

} // namespace Quarn
