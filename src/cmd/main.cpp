// vorlancmd: synchronises one local folder with one server folder from the command line.

#include "cmd.h"
#include "commandlineoptions.h"
#include "configfile.h"
#include "secretarguments.h"

#include <QCoreApplication>

#include <iostream>

using namespace Quarn;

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
    }

    if (mode == ProvisioningMode) {
        std::cerr << "Account provisioning is not available in this build of vorlancmd." << std::endl;
        return 1;
    }
    return syncFromCommandLine(options);
}
