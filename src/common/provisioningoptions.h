#pragma once

#include "rodidlib.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdio>

namespace Quarn {

// The options that set an account up from the command line ("--userid" and friends), as both programs read them.
struct RODID_EXPORT ProvisioningOptions
{
    QString userId;
    QString serverUrl;
    QString appPassword;
    QString localDirPath;
    QString remoteDirPath;
    bool isVfsEnabled = false;

    // The environment variable an app password may come in, so that it never shows in the process list.
    static constexpr char appPasswordEnvironmentVariable[] = "VORLAN_APP_PASSWORD";

    // Takes one provisioning option at entries[index] and its value, moving index onto the value. False, with
    // message filled when the value is missing, for any other entry (message untouched).
    bool parseOption(const QStringList &entries, qsizetype &index, QString *message);

    // Where the app password is not on the command line: "--apppassword -" reads the first line of input, no
    // "--apppassword" takes it from the environment variable (once: it is then forgotten).
    void resolveAppPassword(std::FILE *input = stdin);

    // Takes the environment variable out of this process's environment and keeps its value for
    // resolveAppPassword. Both programs call it first thing, so that no program they start inherits it.
    static void takeAppPasswordFromEnvironment();
};

} // namespace Quarn
