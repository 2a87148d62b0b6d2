/*
 * Tracks the installed host in an unowned file-wide pointer. A host clears that pointer when it is
 * destroyed, so instance() falls back to the static default instead of returning a dangling
 * address. Destroying a host that has since been replaced leaves the newer one installed.
 */
#include "editlocallyhost.h"

#include <QLoggingCategory>

namespace Quarn {

namespace {
Q_LOGGING_CATEGORY(lcEditLocallyHost, "brelmont.gui.editlocallymanager", QtInfoMsg)

EditLocallyHost *installedHost = nullptr;
} // namespace

EditLocallyHost::~EditLocallyHost()
{
    if (installedHost == this) {
        installedHost = nullptr;
    }
}

EditLocallyHost *EditLocallyHost::instance()
{
    static EditLocallyHost defaultHost;
    return installedHost ? installedHost : &defaultHost;
}

void EditLocallyHost::setInstance(EditLocallyHost *host)
{
    installedHost = host;
}

void EditLocallyHost::createEditFileLocallyLoadingDialog(const QString &)
{
}

void EditLocallyHost::destroyEditFileLocallyLoadingDialog()
{
}

void EditLocallyHost::showMessage(const QString &title, const QString &message, QSystemTrayIcon::MessageIcon)
{
    qCInfo(lcEditLocallyHost) << "No tray for the message:" << title << message;
}

} // namespace Quarn
