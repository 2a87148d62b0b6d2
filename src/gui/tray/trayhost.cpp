#include "trayhost.h"

namespace Quarn {

namespace {
TrayHost *installedTrayHost = nullptr;
} // namespace

TrayHost::~TrayHost()
{
    if (installedTrayHost == this) {
        installedTrayHost = nullptr;
    }
}

TrayHost *TrayHost::instance()
{
    static TrayHost defaultHost;
    return installedTrayHost ? installedTrayHost : &defaultHost;
}

void TrayHost::setInstance(TrayHost *host)
{
    installedTrayHost = host;
}

bool TrayHost::hasTray() const
{
    return false;
}

void TrayHost::openSettings() { }
void TrayHost::showConfloMessage(const QString &, const QString &, const QString &, const QString &, AccountState *) { }
void TrayHost::createCallDialog(const Activity &, AccountState *) { }

} // namespace Quarn
