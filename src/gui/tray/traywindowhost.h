#pragma once

#include <QObject>

class QQmlEngine;

namespace Quarn {

// What the windows that the tray hosts need from it: the QML engine they are loaded into (the tray's, with the
// resources, the style import path and the image providers set up) and word when the settings dialog comes up.
// The tray installs itself; until then there is no engine and such windows cannot open.
class TrayWindowHost : public QObject
{
    Q_OBJECT
public:
    // The installed host, or null.
    static TrayWindowHost *instance();
    // Installs a host (not owned); null uninstalls it.
    static void setInstance(TrayWindowHost *host);

    [[nodiscard]] virtual QQmlEngine *trayEngine() const = 0;
    // A window the tray opened for the user (the account wizard) has gone: the tray no longer counts as open.
    virtual void setIsOpen(bool isOpen);

Q_SIGNALS:
    // The settings dialog is being shown: windows that must stay in front raise themselves again.
    void isShowingSettingsDialog();
};

} // namespace Quarn
