#include "commandlineoptions.h"

#include "logger.h"
#include "theme.h"
#include "utility.h"

#include <QFileInfo>

#include <cstdlib>
#include <iostream>
#include <limits>

namespace Quarn {

namespace {

const char *const usageLines[] = {
    "vorlancmd - command line Vorlan client tool",
    "",
    "Usage: vorlancmd [OPTION] <source_dir> <server_url>",
    "       vorlancmd --userid <user> --serverurl <url> [--apppassword <pass>] [OPTION]",
    "",
    "A proxy can either be set manually using --httpproxy.",
    "Otherwise, the setting from a configured sync client will be used.",
    "",
    "Options:",
    "  --silent, -s           Don't be so verbose",
    "  --httpproxy [proxy]    Specify a http proxy to use.",
    "                         Proxy is http://server:port",
    "  --trust                Trust the SSL certification.",
    "  --exclude [file]       Exclude list file",
    "  --unsyncedfolders [file]    File containing the list of unsynced remote folders (selective sync)",
    "  --user, -u [name]      Use [name] as the login name",
    "  --password, -p [pass]  Use [pass] as password",
    "  -n                     Use netrc (5) for login",
    ("  --non-interactive      Do not block execution with interaction and tries to read $BM_USER and $BM_PASSWORD "
     "if not set by other means"),
    "  --max-sync-retries [n] Retries maximum n times (default to 3)",
    "  --uplimit [n]          Limit the upload speed of files to n KB/s",
    "  --downlimit [n]        Limit the download speed of files to n KB/s",
    "  -h                     Sync hidden files, do not ignore them",
    "  --help                 Display this help and exit",
    "  --version, -v          Display version and exit",
    "  --logdebug             More verbose logging",
    "  --path                 Path to a folder on a remote server",
    "  --confdir [dir]        Use the given configuration directory",
    "",
    "Account provisioning options (non-interactive setup):",
    "  --userid [user]        The user ID to configure",
    "  --apppassword [pass]   The app password for authentication (optional; - reads it from standard input)",
    "  --serverurl [url]      The base URL of the Brelmont server",
    "  --localdirpath [path]  Local folder path for sync (optional)",
    "  --remotedirpath [path] Remote folder path to sync, default /",
    "  --isvfsenabled [0|1]   Enable virtual files (1) or disable (0)",
    "",
};

// Kilobytes per second as bytes per second; 0 for anything that is no number. Saturates instead of overflowing.
qint64 bytesPerSecond(const QString &kilobytes)
{
    bool ok = false;
    const qint64 value = kilobytes.toLongLong(&ok);
    if (!ok || value <= 0) {
        return 0;
    }
    constexpr qint64 largest = std::numeric_limits<qint64>::max() / 1000;
    return value > largest ? std::numeric_limits<qint64>::max() : value * 1000;
}

} // namespace

void printUsage()
{
    for (const char *line : usageLines) {
        std::cout << line << std::endl;
    }
}

void printVersionAndExit()
{
    std::cout << Theme::instance()->versionSwitchOutput().toUtf8().constData() << std::flush;
    std::exit(0);
}

void discardMessage(QtMsgType, const QMessageLogContext &, const QString &) { }

int parseCommandLine(const QStringList &arguments, CommandLineOptions &options, ProvisioningOptions *provisioning)
{
    QStringList entries = Utility::expandCommandLineOptionValues(arguments);
    // "--help" anywhere asks for the usage and nothing else ("-h" keeps hidden files, as it always did).
    if (entries.mid(1).contains(QStringLiteral("--help"))) {
        printUsage();
        return StopMode;
    }
    const bool provisioningMode = entries.contains(QStringLiteral("--userid"));

    if (!provisioningMode) {
        if (entries.size() < 3) {
            if (entries.size() == 2
                && (entries.at(1) == QLatin1String("-v") || entries.at(1) == QLatin1String("--version"))) {
                printVersionAndExit();
            }
            printUsage();
            return StopMode;
        }
        // The two positional arguments are always the last two.
        options.serverUrl = entries.takeLast();
        options.sourceDir = entries.takeLast();
        if (!options.sourceDir.endsWith(QLatin1Char('/'))) {
            options.sourceDir.append(QLatin1Char('/'));
        }
        if (!QFileInfo::exists(options.sourceDir)) {
            std::cerr << "Source dir '" << options.sourceDir.toLocal8Bit().constData() << "' does not exist."
                      << std::endl;
            std::exit(1);
        }
        options.sourceDir = QFileInfo(options.sourceDir).absoluteFilePath();
        if (!options.sourceDir.endsWith(QLatin1Char('/'))) {
            options.sourceDir.append(QLatin1Char('/'));
        }
    }

    ProvisioningOptions ignoredProvisioning;
    ProvisioningOptions &provisioningOptions = provisioning ? *provisioning : ignoredProvisioning;

    for (qsizetype i = 1; i < entries.size(); ++i) {
        const QString &option = entries.at(i);
        const bool hasNext = i + 1 < entries.size();
        // A value may not look like an option; the configuration folder may begin with one "-".
        const bool hasValue = hasNext && !entries.at(i + 1).startsWith(QLatin1Char('-'));
        const bool hasFolderValue = hasNext && !entries.at(i + 1).startsWith(QLatin1String("--"));
        const auto is = [&option](const char *name) { return option == QLatin1String(name); };

        if (is("--httpproxy") && hasValue) {
            options.httpProxy = entries.at(++i);
        } else if (is("-s") || is("--silent")) {
            options.silent = true;
        } else if (is("--trust")) {
            options.trustCertificates = true;
        } else if (is("-n")) {
            options.readNetrc = true;
        } else if (is("-h")) {
            options.ignoreHiddenFiles = false;
        } else if (is("--non-interactive")) {
            options.mayPrompt = false;
        } else if ((is("-u") || is("--user")) && hasValue) {
            options.user = entries.at(++i);
        } else if ((is("-p") || is("--password")) && hasValue) {
            options.password = entries.at(++i);
        } else if (is("--exclude") && hasValue) {
            options.excludeListFile = entries.at(++i);
        } else if (is("--unsyncedfolders") && hasValue) {
            options.unsyncedFoldersFile = entries.at(++i);
        } else if (is("--max-sync-retries") && hasValue) {
            options.maxSyncRetries = entries.at(++i).toInt();
        } else if (is("--uplimit") && hasValue) {
            options.uploadLimit = bytesPerSecond(entries.at(++i));
        } else if (is("--downlimit") && hasValue) {
            options.downloadLimit = bytesPerSecond(entries.at(++i));
        } else if (is("--logdebug")) {
            Logger::instance()->setLogFile(QStringLiteral("-"));
            Logger::instance()->setLogDebug(true);
            options.logDebug = true;
        } else if (is("--path") && hasValue) {
            options.remoteFolder = entries.at(++i);
        } else if (is("--confdir") && hasFolderValue) {
            options.confDir = entries.at(++i);
        } else {
            QString message;
            if (!provisioningOptions.parseOption(entries, i, &message)) {
                printUsage();
                return StopMode;
            }
        }
    }

    if (provisioningMode) {
        return ProvisioningMode;
    }
    if (options.serverUrl.isEmpty() || options.sourceDir.isEmpty()) {
        printUsage();
        return StopMode;
    }
    return SyncMode;
}

} // namespace Quarn
