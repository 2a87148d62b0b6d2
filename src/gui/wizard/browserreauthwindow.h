#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <QQuickWindow>

namespace Quarn {

class Account;
class BrowserReAuthController;
class TrayHost;

// The small window in which the user of an account logs in again in the browser. It answers exactly once,
// with credentialsReady or cancelled, and then closes and deletes itself; without a tray (or the tray's QML
// engine) it answers cancelled (after show() has returned).
class BrowserReAuthWindow : public QObject
{
    Q_OBJECT
public:
    // The window loads into the tray's engine (not owned; the tray outlives it).
    BrowserReAuthWindow(Account *account, TrayHost *tray, QObject *parent = nullptr);
    ~BrowserReAuthWindow() override;

    void setInfoText(const QString &text);
    // Shows and raises the window and starts the login (once).
    void show();

    [[nodiscard]] BrowserReAuthController *controller() const { return _controller; }
    [[nodiscard]] QQuickWindow *window() const { return _window; }
    // Whether it has given its answer (it is about to go then).
    [[nodiscard]] bool hasAnswered() const { return _answered; }

Q_SIGNALS:
    void credentialsReady(const QString &user, const QString &appPassword);
    void cancelled();

private Q_SLOTS:
    void slotShowSettingsDialog();

private:
    void closeWindow();

    BrowserReAuthController *_controller;
    QPointer<QQuickWindow> _window;
    bool _failed = false;
    bool _answered = false;
};

} // namespace Quarn
