#pragma once

#include "creds/flow2auth.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

namespace Quarn {

class Account;

// The state of one browser login for an account that is already set up, as the re-authentication window shows
// it. It changes no account, setting or credentials: the new login name and app password go out with
// credentialsReady. Once finished (logged in or cancelled) it does nothing more.
class BrowserReAuthController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool authPolling READ authPolling NOTIFY authPollingChanged)
    Q_PROPERTY(bool finished READ finished NOTIFY finishedChanged)
    Q_PROPERTY(QString errorText READ errorText NOTIFY errorTextChanged)
    Q_PROPERTY(QString infoText READ infoText NOTIFY infoTextChanged)
    Q_PROPERTY(QUrl loginUrl READ loginUrl NOTIFY loginUrlChanged)

public:
    BrowserReAuthController(Account *account, QObject *parent = nullptr);
    ~BrowserReAuthController() override;

    void start();
    void setInfoText(const QString &text);

    [[nodiscard]] bool busy() const { return _busy; }
    [[nodiscard]] bool authPolling() const { return _authPolling; }
    [[nodiscard]] bool finished() const { return _finished; }
    [[nodiscard]] QString errorText() const { return _errorText; }
    [[nodiscard]] QString infoText() const { return _infoText; }
    [[nodiscard]] QUrl loginUrl() const { return _loginUrl; }

    Q_INVOKABLE void openBrowserLogin();
    Q_INVOKABLE void copyLoginLink();
    Q_INVOKABLE void pollNow();
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void busyChanged();
    void authPollingChanged();
    void finishedChanged();
    void errorTextChanged();
    void infoTextChanged();
    void loginUrlChanged();
    void credentialsReady(const QString &user, const QString &appPassword);
    void cancelled();

private Q_SLOTS:
    void slotAuthResult(
        Quarn::Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword);
    void slotStatusChanged(Quarn::Flow2Auth::PollStatus status, int secondsLeft);

private:
    void setBusy(bool busy);
    void setAuthPolling(bool polling);
    void setFinished(bool finished);
    void setErrorText(const QString &text);
    void setLoginUrl(const QUrl &url);

    Account *_account;
    QPointer<Flow2Auth> _loginFlow;
    bool _busy = false;
    bool _authPolling = false;
    bool _finished = false;
    QString _errorText;
    QString _infoText;
    QUrl _loginUrl;
};

} // namespace Quarn
