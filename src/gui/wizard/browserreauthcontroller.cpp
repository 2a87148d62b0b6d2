/*
 * Runs one Flow2Auth login and turns its signals into properties for a QML window. Status changes
 * set the login link and switch between polling and busy; a result ends the login or leaves an
 * error text, with the flow kept for another try. The slots and the user's actions return at once
 * when _finished is set, so either credentialsReady or cancelled goes out, and once.
 */
#include "browserreauthcontroller.h"

#include <QCoreApplication>

namespace Quarn {

BrowserReAuthController::BrowserReAuthController(Account *account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
}

BrowserReAuthController::~BrowserReAuthController() = default;

void BrowserReAuthController::start()
{
    // BrowserReAuthWindow::show() calls this on every showing, so a second call must leave the
    // running flow alone.
    if (_finished || _loginFlow || !_account) {
        return;
    }
    _loginFlow = new Flow2Auth(_account, this);
    // Queued, so that the flow has returned from its emit before a listener can destroy it. A
    // result still waiting when cancel() deletes the flow is delivered all the same, and _finished
    // stops it.
    connect(_loginFlow, &Flow2Auth::result, this, &BrowserReAuthController::slotAuthResult, Qt::QueuedConnection);
    connect(_loginFlow, &Flow2Auth::statusChanged, this, &BrowserReAuthController::slotStatusChanged);
    _loginFlow->start();
}

void BrowserReAuthController::setInfoText(const QString &text)
{
    if (_infoText == text) {
        return;
    }
    _infoText = text;
    Q_EMIT infoTextChanged();
}

void BrowserReAuthController::slotStatusChanged(Flow2Auth::PollStatus status, int)
{
    if (_finished) {
        return;
    }
    if (_loginFlow) {
        setLoginUrl(_loginFlow->loginUrl());
    }
    switch (status) {
    case Flow2Auth::PollCountdown:
    case Flow2Auth::PollNow:
    case Flow2Auth::CopyLinkToClipboard:
        setAuthPolling(true);
        setBusy(false);
        break;
    case Flow2Auth::FetchToken:
        setAuthPolling(false);
        setBusy(true);
        break;
    }
}

void BrowserReAuthController::slotAuthResult(
    Flow2Auth::Result result, const QString &errorString, const QString &user, const QString &appPassword)
{
    if (_finished) {
        return;
    }
    switch (result) {
    // Polling stays as it was: the login can still be completed through the copied link.
    case Flow2Auth::NotSupported:
        setBusy(false);
        setErrorText(QCoreApplication::translate(
            "AccountWizardController", "Unable to open the Browser, please copy the link to your Browser."));
        break;
    case Flow2Auth::LoggedIn:
        setAuthPolling(false);
        setBusy(false);
        // Set before the signal: a listener that calls cancel() from its slot then causes no
        // second answer.
        setFinished(true);
        Q_EMIT credentialsReady(user, appPassword);
        break;
    case Flow2Auth::Error:
        setAuthPolling(false);
        setBusy(false);
        setErrorText(errorString);
        break;
    }
}

void BrowserReAuthController::openBrowserLogin()
{
    if (!_loginFlow || _finished) {
        return;
    }
    // Cleared first, as setErrorText() signals only a changed text: the same failure twice in a
    // row would otherwise go unannounced.
    setErrorText({});
    _loginFlow->openBrowserLogin();
}

void BrowserReAuthController::copyLoginLink()
{
    if (!_loginFlow || _finished) {
        return;
    }
    setErrorText({});
    _loginFlow->copyLoginLink();
}

void BrowserReAuthController::pollNow()
{
    if (_loginFlow && !_finished) {
        _loginFlow->slotPollNow();
    }
}

void BrowserReAuthController::cancel()
{
    if (_finished) {
        return;
    }
    delete _loginFlow;
    setAuthPolling(false);
    setBusy(false);
    setFinished(true);
    Q_EMIT cancelled();
}

void BrowserReAuthController::setBusy(bool busy)
{
    if (_busy != busy) {
        _busy = busy;
        Q_EMIT busyChanged();
    }
}

void BrowserReAuthController::setAuthPolling(bool polling)
{
    if (_authPolling != polling) {
        _authPolling = polling;
        Q_EMIT authPollingChanged();
    }
}

void BrowserReAuthController::setFinished(bool finished)
{
    if (_finished != finished) {
        _finished = finished;
        Q_EMIT finishedChanged();
    }
}

void BrowserReAuthController::setErrorText(const QString &text)
{
    if (_errorText != text) {
        _errorText = text;
        Q_EMIT errorTextChanged();
    }
}

void BrowserReAuthController::setLoginUrl(const QUrl &url)
{
    if (_loginUrl != url) {
        _loginUrl = url;
        Q_EMIT loginUrlChanged();
    }
}

} // namespace Quarn
