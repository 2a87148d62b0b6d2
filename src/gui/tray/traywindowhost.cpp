/*
 * Holds the installed window host in a guarded pointer, so instance() turns null by itself once
 * the host is destroyed.
 */
#include "traywindowhost.h"

#include <QPointer>

namespace Quarn {

namespace {
QPointer<TrayWindowHost> &installedHost()
{
    static QPointer<TrayWindowHost> host;
    return host;
}
} // namespace

TrayWindowHost *TrayWindowHost::instance()
{
    return installedHost();
}

void TrayWindowHost::setIsOpen(bool)
{
}

void TrayWindowHost::setInstance(TrayWindowHost *host)
{
    installedHost() = host;
}

} // namespace Quarn
