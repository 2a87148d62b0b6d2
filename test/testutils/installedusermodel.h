#pragma once

// The tray's accounts model of a test, over the test's sync folders, their commands and tray: installed while it
// lives, as the GUI root installs the program's (the model installed before it comes back after).

#include "seaminstallation.h"
#include "tray/usermodel.h"

class InstalledUserModel : public Quarn::UserModel
{
public:
    InstalledUserModel(Quarn::SyncFolders *folders, Quarn::FolderCommands *commands, Quarn::TrayHost *tray)
        : Quarn::UserModel(folders, commands, tray)
    {
    }

private:
    SeamInstallation<Quarn::UserModel> _installation { this };
};
