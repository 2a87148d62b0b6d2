#pragma once

#include "provisioningoptions.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace Quarn {

// What the arguments of the console program ask for. Created with these values, filled by parseCommandLine.
struct CommandLineOptions
{
    // Local folder to synchronise: absolute, ends with "/".
    QString sourceDir;
    // The server URL exactly as typed.
    QString serverUrl;
    QString remoteFolder = QStringLiteral("/");
    QString confDir;
    QString user;
    QString password;
    // Null unless "--httpproxy" was given.
    QString httpProxy;
    bool silent = false;
    bool trustCertificates = false;
    bool readNetrc = false;
    bool mayPrompt = true;
    bool ignoreHiddenFiles = false;
    // "--logdebug": the log goes to standard output through the logger's buffer.
    bool logDebug = false;
    QString excludeListFile;
    QString unsyncedFoldersFile;
    int maxSyncRetries = 3;
    // Bytes per second (the given kilobytes times 1000); 0: no limit. 64-bit, so that no value overflows.
    qint64 downloadLimit = 0;
    qint64 uploadLimit = 0;
};

enum CommandLineMode {
    // usage printed or nothing to do: the program ends with status 0
    StopMode = 0,
    SyncMode = 1,
    ProvisioningMode = 2,
    // the arguments make no sense (an option without its value, one unknown, a positional argument missing or
    // one too many): the reason went to standard error; the program ends with status 1
    UsageErrorMode = 3,
};

// Fills options from the program's arguments (program name first): options and their values wherever they stand,
// then the local folder and the server URL in that order. "-v" or "--version" as the only argument prints the
// version report and ends the process with status 0; a missing source folder ends it with status 1.
// Provisioning options go to provisioning when given.
int parseCommandLine(
    const QStringList &arguments, CommandLineOptions &options, ProvisioningOptions *provisioning = nullptr);

void printUsage();
[[noreturn]] void printVersionAndExit();

// A message handler that drops every message ("--silent").
void discardMessage(QtMsgType type, const QMessageLogContext &context, const QString &message);

} // namespace Quarn
