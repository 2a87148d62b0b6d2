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

namespace {

// An argument error: what is wrong and where the usage is, on standard error.
int usageError(const QString &message)
{
    std::cerr << "vorlancmd: " << Utility::visibleControlCharacters(message).toLocal8Bit().constData() << std::endl
              << "Try 'vorlancmd --help' for more information." << std::endl;
    return UsageErrorMode;
}

// The console options that take a value; the rest of the table takes none.
bool takesValue(const QString &option)
{
    static const QStringList withValue { QStringLiteral("--httpproxy"), QStringLiteral("-u"), QStringLiteral("--user"),
        QStringLiteral("-p"), QStringLiteral("--password"), QStringLiteral("--exclude"),
        QStringLiteral("--unsyncedfolders"), QStringLiteral("--max-sync-retries"), QStringLiteral("--uplimit"),
        QStringLiteral("--downlimit"), QStringLiteral("--path"), QStringLiteral("--confdir") };
    return withValue.contains(option);
}

} // namespace

int parseCommandLine(const QStringList &arguments, CommandLineOptions &options, ProvisioningOptions *provisioning)
{
    const QStringList entries = Utility::expandCommandLineOptionValues(arguments);
    // "--help" anywhere asks for the usage and nothing else ("-h" keeps hidden files, as it always did).
    if (entries.mid(1).contains(QStringLiteral("--help"))) {
        printUsage();
        return StopMode;
    }
    const bool provisioningMode = entries.contains(QStringLiteral("--userid"));
    if (!provisioningMode) {
        if (entries.size() == 2
            && (entries.at(1) == QLatin1String("-v") || entries.at(1) == QLatin1String("--version"))) {
            printVersionAndExit();
        }
        if (entries.size() < 2) {
            printUsage();
            return StopMode;
        }
    }

    ProvisioningOptions ignoredProvisioning;
    ProvisioningOptions &provisioningOptions = provisioning ? *provisioning : ignoredProvisioning;

    // Options and their values wherever they stand; what is neither is a positional argument: the local folder,
    // then the server URL. A folder whose name begins with "-" is given as "./-name".
    QStringList positional;
    for (qsizetype i = 1; i < entries.size(); ++i) {
        const QString &option = entries.at(i);
        const bool hasNext = i + 1 < entries.size();
        // A value may not look like an option; the configuration folder may begin with one "-".
        const bool hasValue = hasNext
            && (option == QLatin1String("--confdir") ? !entries.at(i + 1).startsWith(QLatin1String("--"))
                                                     : !entries.at(i + 1).startsWith(QLatin1Char('-')));
        const auto is = [&option](const char *name) { return option == QLatin1String(name); };

        if (takesValue(option) && !hasValue) {
            return usageError(QStringLiteral("option '%1' needs a value").arg(option));
        }
        if (is("--httpproxy")) {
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
        } else if (is("-u") || is("--user")) {
            options.user = entries.at(++i);
        } else if (is("-p") || is("--password")) {
            options.password = entries.at(++i);
        } else if (is("--exclude")) {
            options.excludeListFile = entries.at(++i);
        } else if (is("--unsyncedfolders")) {
            options.unsyncedFoldersFile = entries.at(++i);
        } else if (is("--max-sync-retries")) {
            options.maxSyncRetries = entries.at(++i).toInt();
        } else if (is("--uplimit")) {
            options.uploadLimit = bytesPerSecond(entries.at(++i));
        } else if (is("--downlimit")) {
            options.downloadLimit = bytesPerSecond(entries.at(++i));
        } else if (is("--logdebug")) {
            Logger::instance()->setLogFile(QStringLiteral("-"));
            Logger::instance()->setLogDebug(true);
            options.logDebug = true;
        } else if (is("--path")) {
            options.remoteFolder = entries.at(++i);
        } else if (is("--confdir")) {
            options.confDir = entries.at(++i);
        } else if (!option.startsWith(QLatin1Char('-'))) {
            positional.append(option);
        } else {
            QString message;
            if (!provisioningOptions.parseOption(entries, i, &message)) {
                return usageError(message.isEmpty() ? QStringLiteral("unrecognized option '%1'").arg(option) : message);
            }
        }
    }

    if (provisioningMode) {
        if (!positional.isEmpty()) {
            return usageError(QStringLiteral("unexpected argument '%1' beside --userid").arg(positional.constFirst()));
        }
        return ProvisioningMode;
    }
    if (positional.isEmpty()) {
        return usageError(QStringLiteral("the local folder and the server URL are missing"));
    }
    if (positional.size() == 1) {
        return usageError(
            QStringLiteral("the server URL is missing after the local folder '%1'").arg(positional.constFirst()));
    }
    if (positional.size() > 2) {
        return usageError(
            QStringLiteral("unexpected argument '%1' after the local folder and the server URL").arg(positional.at(2)));
    }
    options.sourceDir = positional.at(0);
    options.serverUrl = positional.at(1);
    if (!options.sourceDir.endsWith(QLatin1Char('/'))) {
        options.sourceDir.append(QLatin1Char('/'));
    }
    if (!QFileInfo::exists(options.sourceDir)) {
        std::cerr << "Source dir '" << options.sourceDir.toLocal8Bit().constData() << "' does not exist." << std::endl;
        std::exit(1);
    }
    options.sourceDir = QFileInfo(options.sourceDir).absoluteFilePath();
    if (!options.sourceDir.endsWith(QLatin1Char('/'))) {
        options.sourceDir.append(QLatin1Char('/'));
    }
    return SyncMode;
}

} // namespace Quarn
