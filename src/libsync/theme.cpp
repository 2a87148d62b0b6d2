#include "theme.h"

#include "brelmonttheme.h"
#include "configfile.h"
#include "utility.h"
#include "vfs.h"
#include "vorlangitrevision.h" // VORLAN_GIT_SHA1: the build's source revision, or "unknown"
#include "vorlanversion.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSslSocket>
#include <QSysInfo>

#define VORLAN_STRINGIFY_(x) #x
#define VORLAN_STRINGIFY(x) VORLAN_STRINGIFY_(x)

namespace Quarn {

namespace {
// Build settings of this client.
const auto applicationName = QStringLiteral(VORLAN_APPLICATION_NAME);
const auto unbrandedName = QStringLiteral("Brelmont");
const auto vendorName = QStringLiteral("Vorlan");
const auto configurationFileName = QStringLiteral("vorlan.cfg");
const auto versionString = QStringLiteral(VORLAN_VERSION_STRING);
const auto humanVersionString = QStringLiteral(VORLAN_STRINGIFY(VORLAN_VERSION_MAJOR) "." VORLAN_STRINGIFY(
    VORLAN_VERSION_MINOR) "." VORLAN_STRINGIFY(VORLAN_VERSION_PATCH));
const auto versionSuffixString = QString();
const auto sourceRevision = QStringLiteral(VORLAN_GIT_SHA1);
const auto revisionLinkPrefix = QStringLiteral("https://git.vorlan.org/desktop/commit/");
const auto builtAgainstQtVersion = QStringLiteral(QT_VERSION_STR);
const auto buildDate = QStringLiteral(__DATE__);
const auto buildTime = QStringLiteral(__TIME__);
// A generic build offers no server of its own.
const auto defaultServerAddress = QString();
const auto documentationAddress = QStringLiteral("https://docs.vorlan.org/desktop/");
const auto updateCheckAddress = QStringLiteral("https://updates.vorlan.org/client/");

QString &appNameGUIOverride()
{
    static QString name;
    return name;
}

QString bestVfsModeName()
{
    return Vfs::modeToString(bestAvailableVfsMode());
}
bool bestVfsModeIsCloudFiles()
{
    return bestAvailableVfsMode() == Vfs::WindowsCfApi;
}
} // namespace

Theme *Theme::_instance = nullptr;

Theme *Theme::instance()
{
    if (!_instance) {
        _instance = new BrelmontTheme;
        _instance->_mono = false;
    }
    return _instance;
}

Theme::Theme()
    : QObject(nullptr)
{
    setOverrideServerUrl(defaultServerAddress);
}

Theme::~Theme() = default;

void Theme::setAppNameGUIOverride(const QString &name)
{
    appNameGUIOverride() = name;
}

QString Theme::appName() const
{
    return applicationName;
}

QString Theme::appNameGUI() const
{
    return appNameGUIOverride().isEmpty() ? applicationName : appNameGUIOverride();
}

bool Theme::isBranded() const
{
    return appNameGUI() != unbrandedName;
}

QString Theme::configFileName() const
{
    return configurationFileName;
}

QString Theme::defaultClientFolder() const
{
    return appName();
}

QString Theme::version() const
{
    return versionString;
}

QString Theme::versionSuffix() const
{
    return versionSuffixString;
}

QString Theme::helpUrl() const
{
    return documentationAddress;
}

QString Theme::conflictHelpUrl() const
{
    const auto base = helpUrl();
    if (base.isEmpty()) {
        return {};
    }
    return Utility::trailingSlashPath(base) + QStringLiteral("conflicts.html");
}

QString Theme::updateCheckUrl() const
{
    return updateCheckAddress;
}

QString Theme::wizardUrlHint() const
{
    return {};
}

QString Theme::developerStringInfo() const
{
    return tr("%1 Desktop Client Version %2", "%1 is application name. %2 is the human version string.")
        .arg(applicationName, humanVersionString);
}

QString Theme::about() const
{
    return developerStringInfo();
}

QString Theme::aboutDetails() const
{
    return developerStringInfo() + tr("<p>This release was supplied by %1.</p>").arg(vendorName) + gitSHA1();
}

QString Theme::aboutInfo() const
{
    return developerStringInfo() + tr("<p><small>Using virtual files plugin: %1</small></p>").arg(bestVfsModeName())
        + QStringLiteral("<br>%1").arg(QSysInfo::productType() + QLatin1Char('-') + QSysInfo::kernelVersion());
}

QString Theme::gitSHA1() const
{
    return QCoreApplication::translate("brelmontTheme::aboutInfo()",
        "<p><small>Built from Git revision <a href=\"%1\">%2</a> on %3, %4 using Qt %5, %6</small></p>")
        .arg(revisionLinkPrefix + sourceRevision)
        .arg(sourceRevision == QLatin1String("unknown") ? sourceRevision : sourceRevision.left(6))
        .arg(buildDate)
        .arg(buildTime)
        .arg(QString::fromLatin1(qVersion()))
        .arg(QSslSocket::sslLibraryVersionString());
}

QString Theme::versionSwitchOutput() const
{
    QString out;
    out += appName() + QStringLiteral(" version ") + version() + QLatin1Char('\n');
    out += QStringLiteral("Git revision ") + sourceRevision + QLatin1Char('\n');
    out += QStringLiteral("Using Qt ") + QString::fromLatin1(qVersion()) + QStringLiteral(", built against Qt ")
        + builtAgainstQtVersion + QLatin1Char('\n');
    const auto platformPlugin = QGuiApplication::platformName();
    if (!platformPlugin.isEmpty()) {
        out += QStringLiteral("Using Qt platform plugin '") + platformPlugin + QStringLiteral("'\n");
    }
    out += QStringLiteral("Using '") + QSslSocket::sslLibraryVersionString() + QStringLiteral("'\n");
    out += QStringLiteral("Running on ") + Utility::platformName() + QStringLiteral(", ")
        + QSysInfo::currentCpuArchitecture() + QLatin1Char('\n');
    return out;
}

QString Theme::overrideServerUrl() const
{
    return _overrideServerUrl;
}

void Theme::setOverrideServerUrl(const QString &overrideServerUrl)
{
    auto url = overrideServerUrl;
    // A build setting written with quotes arrives with them.
    if (url.startsWith(QLatin1Char('"'))) {
        url.remove(0, 1);
    }
    if (url.endsWith(QLatin1Char('"'))) {
        url.chop(1);
    }
    if (url == _overrideServerUrl) {
        return;
    }
    _overrideServerUrl = url;
    updateMultipleOverrideServers();
    emit overrideServerUrlChanged();
}

void Theme::updateMultipleOverrideServers()
{
    QJsonParseError error {};
    const auto document = QJsonDocument::fromJson(_overrideServerUrl.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError) {
        qDebug() << "Parsing array of server urls from APPLICATION_SERVER_URL failed:" << error.error
                 << error.errorString();
    }
    _multipleOverrideServers = document.isArray() && !document.array().isEmpty();
}

bool Theme::multipleOverrideServers() const
{
    return _multipleOverrideServers;
}

bool Theme::forceOverrideServerUrl() const
{
    return _forceOverrideServerUrl;
}

void Theme::setForceOverrideServerUrl(bool forceOverride)
{
    if (_forceOverrideServerUrl == forceOverride) {
        return;
    }
    _forceOverrideServerUrl = forceOverride;
    emit forceOverrideServerUrlChanged();
}

bool Theme::isVfsEnabled() const
{
    return _isVfsEnabled;
}

void Theme::setVfsEnabled(bool enabled)
{
    if (_isVfsEnabled == enabled) {
        return;
    }
    _isVfsEnabled = enabled;
    emit vfsEnabledChanged();
}

bool Theme::startLoginFlowAutomatically() const
{
    return _startLoginFlowAutomatically;
}

void Theme::setStartLoginFlowAutomatically(bool startLoginFlowAuto)
{
    if (_startLoginFlowAutomatically == startLoginFlowAuto) {
        return;
    }
    _startLoginFlowAutomatically = startLoginFlowAuto;
    emit startLoginFlowAutomaticallyChanged();
}

bool Theme::systrayUseMonoIcons() const
{
    return _mono;
}

void Theme::setSystrayUseMonoIcons(bool mono)
{
    _mono = mono;
    emit systrayUseMonoIconsChanged(mono);
}

bool Theme::multiAccount() const
{
    return true;
}

bool Theme::singleSyncFolder() const
{
    return false;
}

bool Theme::linkSharing() const
{
    return true;
}

bool Theme::userGroupSharing() const
{
    return true;
}

bool Theme::disableVirtualFilesSyncFolder() const
{
    return false;
}

bool Theme::enforceVirtualFilesSyncFolder() const
{
    // No build enforces virtual files, whichever backend is available.
    return false;
}

bool Theme::showVirtualFilesOption() const
{
    const auto cloudFiles = bestVfsModeIsCloudFiles();
    return ConfigFile().showExperimentalOptions() || cloudFiles;
}

bool Theme::displayLegacyImportDialog() const
{
    return false;
}

bool Theme::enableStaplingOCSP() const
{
    return false;
}

bool Theme::forbidBadSSL() const
{
    return false;
}

bool Theme::forceSystemNetworkProxy() const
{
    return false;
}

bool Theme::doNotUseProxy()
{
    return false;
}

QColor Theme::defaultColor()
{
    return QColor(0x57, 0x67, 0x90);
}

bool Theme::wizardHideExternalStorageConfirmationCheckbox() const
{
    return false;
}

bool Theme::wizardHideFolderSizeLimitCheckbox() const
{
    return false;
}

bool Theme::wizardSelectiveSyncDefaultNothing() const
{
    return false;
}

qint64 Theme::newBigFolderSizeLimit() const
{
    // Megabytes.
    return 500;
}

Theme::UserIDType Theme::userIDType() const
{
    return UserIDUserName;
}

QString Theme::defaultServerFolder() const
{
    return QStringLiteral("/");
}

QString Theme::quotaBaseFolder() const
{
    return QStringLiteral("/");
}

QString Theme::forceConfigAuthType() const
{
    return {};
}

QString Theme::enforcedLocale() const
{
    return {};
}

QString Theme::userIDHint() const
{
    return {};
}

QString Theme::customUserID() const
{
    return {};
}

} // namespace Quarn
