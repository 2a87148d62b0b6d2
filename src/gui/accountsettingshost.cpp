#include "accountsettingshost.h"

#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcAccountSettingsHost, "brelmont.gui.account.settings.host", QtInfoMsg)

namespace {
AccountSettingsHost *installedHost = nullptr;
} // namespace

AccountSettingsHost::~AccountSettingsHost()
{
    if (installedHost == this) {
        installedHost = nullptr;
    }
}

AccountSettingsHost *AccountSettingsHost::instance()
{
    static AccountSettingsHost defaultHost;
    return installedHost ? installedHost : &defaultHost;
}

void AccountSettingsHost::setInstance(AccountSettingsHost *host)
{
    installedHost = host;
}

void AccountSettingsHost::createEncryptionTokenDiscoveryDialog()
{
    qCInfo(lcAccountSettingsHost) << "No tray to show the encryption token discovery dialog";
}

void AccountSettingsHost::destroyEncryptionTokenDiscoveryDialog() { }

} // namespace Quarn
