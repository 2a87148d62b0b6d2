#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <QQuickWindow>

namespace Quarn {

class Account;
class BrowserReAuthController;

// The small window in which the user of an account logs in again in the browser. It answers exactly once,
// with credentialsReady or cancelled, and then closes and deletes itself; without the tray's QML engine it
// answers cancelled (after show() has returned).
class BrowserReAuthWindow : public QObject
{
    Q_OBJECT
public:
    BrowserReAuthWindow(Account *account, QObject *parent = nullptr);
    ~BrowserReAuthWindow() override;

    void setInfoText(const QString &text);
    // Shows and raises the window and starts the login (once).
    void show();

    [[nodiscard]] BrowserReAuthController *controller() const { return _controller; }
    [[nodiscard]] QQuickWindow *window() const { return _window; }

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
};

} // namespace Quarn
