// The console program's provisioning module: account provisioning, with the GUI core it needs.

#include "provisioning.h"

#include "accountmanager.h"
#include "accountsetupcommandlinemanager.h"
#include "configfile.h"
#include "folderman.h"
#include "provisioningoptions.h"
#include "startuprestore.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <type_traits>

using namespace Quarn;

Q_LOGGING_CATEGORY(lcProvisioning, "brelmont.cmd.provisioning", QtInfoMsg)

namespace {
// False only when the stored accounts could not be read.
bool setupAccountsOnly()
{
    const auto result = AccountManager::instance()->restore(StartupRestore::legacyImportAllowed());
    if (result == AccountManager::AccountsRestoreFailure) {
        qCWarning(lcProvisioning) << "restoring existing user accounts failed";
        return false;
    }
    return true;
}

// The new account joins the accounts and folders already configured.
bool setupAccountsAndFolders()
{
    auto *folderMan = FolderMan::createInstance();
    // Every account state, restored or added, is made with its remote wipe.
    AccountManager::instance()->setRemoteWipeMaker(StartupRestore::remoteWipeMaker());
    ConfigFile().setMigrationPhase(ConfigFile::AccountsMigration);
    if (!setupAccountsOnly()) {
        return false;
    }
    StartupRestore::setupFolders([folderMan] { return folderMan->setupFolders(); }, folderMan);
    return true;
}

int provisionAccount(const ProvisioningOptions &provisioning, void (*printUsage)())
{
    if (!setupAccountsAndFolders()) {
        qCWarning(lcProvisioning) << "Restoring existing accounts failed. Skip creation of a new account. See prior "
                                     "messages for a detailed error.";
        return -1;
    }
    auto *accountSetup = AccountSetupCommandLineManager::instance();
    accountSetup->setOptions(provisioning);
    // Without an event loop to come, the manager's deferred deletion and the set-up's pending calls are carried
    // out at once.
    const auto dropManager = [] {
        AccountSetupCommandLineManager::destroy();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    };
    if (!accountSetup->isCommandLineParsed()) {
        dropManager();
        qCWarning(lcProvisioning) << "Missing mandatory command line options for provisioning mode";
        printUsage();
        return -1;
    }
    const bool started = accountSetup->setupAccountFromCommandLine(FolderMan::instance());
    if (!started) {
        dropManager();
        qCWarning(lcProvisioning) << "Creation of the account failed. See prior messages for a detailed error.";
        return -1;
    }
    AccountSetupCommandLineManager::destroy();
    return QCoreApplication::exec();
}
} // namespace

extern "C" Q_DECL_EXPORT int vorlancmdProvisionAccount(
    const ProvisioningOptions *provisioning, void (*printUsage)())
{
    return provisionAccount(*provisioning, printUsage);
}

// The entry has the type the program resolves it as.
static_assert(std::is_same_v<decltype(&vorlancmdProvisionAccount), VorlancmdProvisionAccount>);
