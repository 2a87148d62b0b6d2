#pragma once

#include <QObject>
#include <QProcessEnvironment>
#include <QStringList>
#include <QUrl>

namespace Quarn {

// How the tray starts the user's programs: with the user's environment. What this process changes in its own
// environment for itself (how it draws its windows, what it reads its QML from) goes through here, and the
// programs it starts get the environment without those changes. Links of the desktop's kinds (web pages, mail,
// local files and folders) are opened with the desktop's opener, xdg-open, started the same way:
// QDesktopServices::openUrl comes here once install() ran.
class DesktopLauncher : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Hands the schemes it took back to the toolkit: a handler that goes while still registered costs a warning
    // for each of them.
    ~DesktopLauncher() override;

    // The program's own settings of its environment, made at its start before the application object: where it
    // reads QML from and how it draws its windows.
    static void setUpThisProcess();

    // Sets the variable for this process, unless the user's environment sets it already (the user's choice
    // stays); the programs this process starts do not get it.
    static void setForThisProcess(const char *name, const QByteArray &value);
    // Removes the variable for this process; the programs it starts get the user's value.
    static void unsetForThisProcess(const char *name);
    // The environment of a program this process starts: its own, with the user's values where this process
    // changed them for itself.
    [[nodiscard]] static QProcessEnvironment environmentForPrograms();
    // Starts the program, detached, with that environment; whether it started.
    static bool startDetached(const QString &program, const QStringList &arguments);

    // Opens the schemes the program hands to the desktop through a launcher of this process, when the desktop's
    // opener is there; without it Qt's own way is left in place. Whether it took them over.
    static bool install(QObject *owner);
    static const QStringList &schemes();

private:
    bool _handlesSchemes = false;

public Q_SLOTS:
    // Starts xdg-open for the link: a local file by its path, anything else by its encoded address.
    void open(const QUrl &url);
};

} // namespace Quarn
