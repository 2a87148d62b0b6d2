#include "configfile.h"

#include "theme.h"

#include <QStandardPaths>

// Without a registry, system-wide defaults and policies are read-only INI files: the administrator's under
// the system configuration root, the user's policy beside the user's settings.

namespace Quarn {

namespace {
QString &systemConfigRootOverride()
{
    static QString root;
    return root;
}

QString systemConfigRoot()
{
    if (!systemConfigRootOverride().isEmpty()) {
        return systemConfigRootOverride();
    }
    const auto fromEnvironment = qEnvironmentVariable("VORLAN_SYSTEM_CONFIG_ROOT");
    return fromEnvironment.isEmpty() ? QStringLiteral("/etc") : fromEnvironment;
}

QString userConfigRoot()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
}
} // namespace

void ConfigFile::setSystemConfigRoot(const QString &root)
{
    systemConfigRootOverride() = root;
}

QString ConfigFile::systemSourcePath(SystemSource source)
{
    const auto appName = registryAppName();
    switch (source) {
    case SystemSource::SystemDefaults:
        return systemConfigRoot() + QLatin1Char('/') + appName.toLower() + QStringLiteral("/defaults.ini");
    case SystemSource::MachinePolicy:
        return systemConfigRoot() + QLatin1Char('/') + appName.toLower() + QStringLiteral("/policy.ini");
    case SystemSource::UserPolicy:
        return userConfigRoot() + QLatin1Char('/') + appName + QStringLiteral("/policy.ini");
    }
    Q_UNREACHABLE();
}

QString ConfigFile::platformConfigLocation()
{
    return userConfigRoot() + QLatin1Char('/') + Theme::instance()->appNameGUI();
}

QString ConfigFile::platformLegacyConfigLocation()
{
    // The settings have always lived in the configuration folder here.
    return {};
}

QString ConfigFile::platformSystemExcludeFileDir()
{
    // Installed programs keep the list they ship among the system's configuration.
    return systemConfigRoot() + QLatin1Char('/') + Theme::instance()->appName().toLower();
}

} // namespace Quarn
