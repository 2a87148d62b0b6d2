#pragma once

#include "accountmanager.h"

#include <functional>

namespace Quarn {

class FolderCommands;

// What both programs do around reading the accounts at start-up: the remote wipe their states are made with, and
// once they are read, the folders of those accounts set up, syncing allowed, and what was restored written to the
// log.
namespace StartupRestore {

// How an account state makes its remote wipe: a done wipe also drops the tray's cached answers of the account's
// server. Both programs hand it to the account manager before the accounts are read.
AccountState::RemoteWipeMaker remoteWipeMaker();

// The import from an older client's configuration is allowed unless a server address is enforced.
bool legacyImportAllowed();
// Sets the folders up with loadFolders (which returns their number), allows syncing and logs the numbers and
// names; returns the number of folders. Syncing is allowed through the commands.
int setupFolders(const std::function<int()> &loadFolders, FolderCommands *commands);
// "- <name>" for every account, one a line.
QString accountList(const QList<AccountStatePtr> &accounts);

} // namespace StartupRestore

} // namespace Quarn
