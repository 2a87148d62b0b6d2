#include "provisioningoptions.h"

#include <QByteArray>

#include <cstdlib>
#include <optional>
#include <utility>

namespace Quarn {

namespace {
// Marks "--apppassword -": the password follows on standard input.
const QLatin1String fromInput("-");

// The value taken out of the environment at the start, until provisioning reads it.
std::optional<QString> &takenAppPassword()
{
    static std::optional<QString> taken;
    return taken;
}
} // namespace

bool ProvisioningOptions::parseOption(const QStringList &entries, qsizetype &index, QString *message)
{
    struct Known
    {
        const char *name;
        const char *missing;
        QString ProvisioningOptions::*text;
    };
    static const Known known[] = {
        { "--apppassword", "apppassword not specified", &ProvisioningOptions::appPassword },
        { "--localdirpath", "basedir not specified", &ProvisioningOptions::localDirPath },
        { "--remotedirpath", "remotedir not specified", &ProvisioningOptions::remoteDirPath },
        { "--serverurl", "serverurl not specified", &ProvisioningOptions::serverUrl },
        { "--userid", "userid not specified", &ProvisioningOptions::userId },
        { "--isvfsenabled", "isvfsenabled not specified", nullptr },
    };
    const QString &option = entries.at(index);
    for (const auto &entry : known) {
        if (option != QLatin1String(entry.name)) {
            continue;
        }
        const bool isPasswordFromInput = entry.text == &ProvisioningOptions::appPassword && index + 1 < entries.size()
            && entries.at(index + 1) == fromInput;
        if (!isPasswordFromInput
            && (index + 1 >= entries.size() || entries.at(index + 1).startsWith(QLatin1String("--")))) {
            if (message) {
                *message = QString::fromLatin1(entry.missing);
            }
            return false;
        }
        const QString &value = entries.at(++index);
        if (entry.text) {
            this->*entry.text = value;
        } else {
            isVfsEnabled = value.toInt() != 0;
        }
        return true;
    }
    return false;
}

void ProvisioningOptions::resolveAppPassword(std::FILE *input)
{
    if (appPassword == fromInput) {
        QByteArray line;
        for (int c = std::fgetc(input); c != EOF && c != '\n'; c = std::fgetc(input)) {
            line.append(static_cast<char>(c));
        }
        if (line.endsWith('\r')) {
            line.chop(1);
        }
        appPassword = QString::fromUtf8(line);
        return;
    }
    if (appPassword.isEmpty()) {
        takeAppPasswordFromEnvironment();
        if (auto &taken = takenAppPassword()) {
            appPassword = *std::exchange(taken, std::nullopt);
        }
    }
}

void ProvisioningOptions::takeAppPasswordFromEnvironment()
{
    if (!qEnvironmentVariableIsSet(appPasswordEnvironmentVariable)) {
        return;
    }
    takenAppPassword() = qEnvironmentVariable(appPasswordEnvironmentVariable);
    // Programs started later do not inherit it.
    qunsetenv(appPasswordEnvironmentVariable);
}

} // namespace Quarn
