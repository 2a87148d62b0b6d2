#pragma once

#include "accountmanager.h"

#include <functional>

namespace Quarn {

class FolderCommands;

// What both programs do after the accounts were read at start-up: the folders of those accounts set up, syncing
// allowed, and what was restored written to the log.
namespace StartupRestore {

// The import from an older client's configuration is allowed unless a server address is enforced.
bool legacyImportAllowed();
// Sets the folders up with loadFolders (which returns their number), allows syncing and logs the numbers and
// names; returns the number of folders. Syncing is allowed through the commands.
int setupFolders(const std::function<int()> &loadFolders, FolderCommands *commands);
// "- <name>" for every account, one a line.
QString accountList(const QList<AccountStatePtr> &accounts);

} // namespace StartupRestore

} // namespace Quarn
