#pragma once

#include <QString>
#include <QSystemTrayIcon>

namespace Quarn {

// What editing a server file locally needs from the tray: its loading window and its balloon messages. The
// tray installs its own; until then there is no loading window and a message only reaches the log.
class EditLocallyHost
{
public:
    virtual ~EditLocallyHost();

    // The installed host, or the default one; never null.
    static EditLocallyHost *instance();
    // Installs a host (not owned); null goes back to the default.
    static void setInstance(EditLocallyHost *host);

    // Opens the one loading window, naming the file when the name is not empty; does nothing while it is open.
    virtual void createEditFileLocallyLoadingDialog(const QString &fileName);
    // Closes the loading window when it is open.
    virtual void destroyEditFileLocallyLoadingDialog();
    // A balloon message at the tray icon.
    virtual void showMessage(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon icon);
};

} // namespace Quarn
