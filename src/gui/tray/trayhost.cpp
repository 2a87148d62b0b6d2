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

QList<TrayHost::FolderInfo> TrayHost::folders() const
{
    return {};
}

std::optional<QString> TrayHost::journalRecordPath(const QString &, const QString &) const
{
    return std::nullopt;
}

void TrayHost::forceSyncForFolder(const QString &) { }

LocalDiscoveryEnums::LocalDiscoveryStyle TrayHost::lastLocalDiscoveryStyle(const QString &) const
{
    return LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly;
}

bool TrayHost::shouldDiscoverLocally(const QString &, const QString &) const
{
    return true;
}

} // namespace Quarn
