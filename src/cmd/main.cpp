// vorlancmd: synchronises one local folder with one server folder from the command line.

#include "cmd.h"
#include "commandlineoptions.h"
#include "configfile.h"
#include "logger.h"
#include "programfolders.h"
#include "provisioning.h"
#include "secretarguments.h"
#include "systemutility.h"

#include <QCoreApplication>
#include <QLibrary>

#include <cstdio>
#include <cstdlib>
#include <iostream>

// The test build checks for leaks at the end of the process, which a sync run's end does not reach.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define VORLANCMD_CHECKS_LEAKS
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define VORLANCMD_CHECKS_LEAKS
#endif
#ifdef VORLANCMD_CHECKS_LEAKS
#include <sanitizer/lsan_interface.h>
#endif

using namespace Quarn;

namespace {
// Loads the provisioning module from the program's library folders and hands the set-up to it.
int provisionAccount(const ProvisioningOptions &provisioning)
{
    const QString moduleFile = findProgramModule(QStringLiteral(VORLANCMD_PROVISIONING_MODULE));
    QLibrary module(moduleFile.isEmpty() ? QStringLiteral(VORLANCMD_PROVISIONING_MODULE) : moduleFile);
    // Its GUI core is as visible to what it loads later as a linked library would be.
    module.setLoadHints(QLibrary::ExportExternalSymbolsHint);
    const auto entry = reinterpret_cast<VorlancmdProvisionAccount>(module.resolve(vorlancmdProvisionAccountName));
    if (!entry) {
        std::cerr << "Could not load the provisioning module: " << module.errorString().toLocal8Bit().constData()
                  << std::endl;
        return -1;
    }
    // The module stays loaded until the process ends: the objects it makes live until then.
    return entry(&provisioning, &printUsage);
}

// Ends the process after the sync runs: their journal is closed and everything they had to say is written once the
// log and the standard streams are flushed. The teardown that is left, of the application, the libraries and the
// static objects (the idle threads of the thread pool joined one after the other among it), changes nothing and
// took milliseconds of every run's end.
[[noreturn]] void endAfterSync(const CommandLineOptions &options, int exitCode)
{
    if (options.logDebug) {
        // closing the log writes what its buffer holds
        Logger::instance()->setLogFile(QString());
    }
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
#ifdef VORLANCMD_CHECKS_LEAKS
    __lsan_do_leak_check();
#endif
    std::_Exit(exitCode);
}
} // namespace

int main(int argc, char **argv)
{
    // Before anything can be started: no program this one starts inherits an app password.
    ProvisioningOptions::takeAppPasswordFromEnvironment();
    // A large folder's listings are freed at the end of its merge; the memory goes back to the system then.
    Utility::returnLargeBlocksWhenFreed();
    QCoreApplication app(argc, argv);
    addProgramLibraryFolders();
    // OPENSSL_CONF stays as the system has it: its crypto policy applies to this program too.

    const QStringList arguments = QCoreApplication::arguments();
    hideSecretArguments(argc, argv);

    CommandLineOptions options;
    ProvisioningOptions provisioning;
    const int mode = parseCommandLine(arguments, options, &provisioning);
    if (mode == StopMode) {
        return 0;
    }
    if (mode == UsageErrorMode) {
        return 1;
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
    endAfterSync(options, syncFromCommandLine(options));
}
