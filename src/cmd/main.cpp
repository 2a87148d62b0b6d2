// vorlancmd: synchronises one local folder with one server folder from the command line.

#include "accountmanager.h"
#include "accountsetupcommandlinemanager.h"
#include "cmd.h"
#include "commandlineoptions.h"
#include "configfile.h"
#include "folderman.h"
#include "secretarguments.h"
#include "startuprestore.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <iostream>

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
    auto *folderMan = FolderMan::instance();
    ConfigFile().setMigrationPhase(ConfigFile::AccountsMigration);
    if (!setupAccountsOnly()) {
        return false;
    }
    StartupRestore::setupFolders(folderMan);
    return true;
}

int provisionAccount(const ProvisioningOptions &provisioning)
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
    const bool started = accountSetup->setupAccountFromCommandLine();
    if (!started) {
        dropManager();
        qCWarning(lcProvisioning) << "Creation of the account failed. See prior messages for a detailed error.";
        return -1;
    }
    AccountSetupCommandLineManager::destroy();
    return QCoreApplication::exec();
}
} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // OPENSSL_CONF stays as the system has it: its crypto policy applies to this program too.

    const QStringList arguments = QCoreApplication::arguments();
    hideSecretArguments(argc, argv);

    CommandLineOptions options;
    ProvisioningOptions provisioning;
    const int mode = parseCommandLine(arguments, options, &provisioning);
    if (mode == StopMode) {
        return 0;
    }

    if (options.silent) {
        qInstallMessageHandler(discardMessage);
    } else {
        qSetMessagePattern(QStringLiteral(
            "%{time MM-dd hh:mm:ss:zzz} [ %{type} %{category} ]%{if-debug}\t[ %{function} ]%{endif}:\t%{message}"));
    }

    if (!options.confDir.isEmpty() && !ConfigFile::setConfDir(options.confDir)) {
        std::cerr << "Invalid confdir '" << options.confDir.toLocal8Bit().constData() << "', disabling." << std::endl;
        if (mode == ProvisioningMode) {
            // Going on would write the new account into the user's own settings.
            return 1;
        }
    }

    if (mode == ProvisioningMode) {
        return provisionAccount(provisioning);
    }
    return syncFromCommandLine(options);
}
