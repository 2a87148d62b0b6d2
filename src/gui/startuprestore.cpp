#include "startuprestore.h"

#include "accountstate.h"
#include "configfile.h"
#include "foldercommands.h"
#include "guiloggingcategories.h"
#include "remotewipe.h"
#include "tray/accessmanagerfactory.h"

#include <QLoggingCategory>

namespace Quarn {

namespace StartupRestore {

AccountState::RemoteWipeMaker remoteWipeMaker()
{
    return [](const AccountPtr &account, AccountState *state) {
        return new RemoteWipe(account, state, &AccessManagerFactory::forgetAnswersFrom);
    };
}

bool legacyImportAllowed()
{
    return ConfigFile().overrideServerUrl().isEmpty();
}

int setupFolders(const std::function<int()> &loadFolders, FolderCommands *commands)
{
    ConfigFile().setMigrationPhase(ConfigFile::FoldersMigration);
    const int folders = loadFolders();
    commands->setSyncEnabled(true);
    const auto accounts = AccountManager::instance()->accounts();
    qCWarning(lcApplication).noquote() << folders << "folder(s) migrated";
    qCWarning(lcApplication).noquote() << accounts.size() << "account(s) migrated:" << accountList(accounts);
    return folders;
}

QString accountList(const QList<AccountStatePtr> &accounts)
{
    QStringList lines;
    for (const auto &state : accounts) {
        lines.append(QStringLiteral("- ") + state->account()->prettyName());
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace StartupRestore

} // namespace Quarn
