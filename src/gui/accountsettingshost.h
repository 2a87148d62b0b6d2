#pragma once

namespace Quarn {

// What the account page needs from the tray: the dialog that says a hardware token is being searched for. The
// tray installs its own; until then the default shows nothing.
class AccountSettingsHost
{
public:
    virtual ~AccountSettingsHost();

    // The installed host, or the default one; never null.
    static AccountSettingsHost *instance();
    // Installs a host (not owned); null goes back to the default.
    static void setInstance(AccountSettingsHost *host);

    virtual void createEncryptionTokenDiscoveryDialog();
    virtual void destroyEncryptionTokenDiscoveryDialog();
};

} // namespace Quarn
