#pragma once

// The tray's accounts model of a test, over the test's sync folders, their commands and tray: installed while it
// lives, as the GUI root installs the program's (the model installed before it comes back after).

#include "seaminstallation.h"
#include "tray/usermodel.h"
#include "userstatusselectormodel.h"

class InstalledUserModel : public Quarn::UserModel
{
public:
    InstalledUserModel(Quarn::SyncFolders *folders, Quarn::FolderCommands *commands, Quarn::TrayHost *tray)
        : Quarn::UserModel(folders, commands, tray)
        , _statusSourceBefore(Quarn::UserStatusConnectorSource::instance())
    {
        // The online-status models QML makes read this list, as they read the program's, unless the test
        // installed a source of its own.
        if (!_statusSourceBefore) {
            Quarn::UserStatusConnectorSource::setInstance(this);
        }
    }
    ~InstalledUserModel() override
    {
        if (Quarn::UserStatusConnectorSource::instance() == this) {
            Quarn::UserStatusConnectorSource::setInstance(_statusSourceBefore);
        }
    }

private:
    Quarn::UserStatusConnectorSource *_statusSourceBefore;
    SeamInstallation<Quarn::UserModel> _installation { this };
};
