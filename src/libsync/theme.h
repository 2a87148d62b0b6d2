#pragma once

#include "vorlansynclib.h"

#include "syncresult.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QLatin1String>
#include <QObject>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <QUrl>
#include <QVariant>
#include <QVariantMap>

class QPaintDevice;

namespace Quarn {

// The process-wide branding object: names, version, about texts, the server address offered to new
// accounts, the build's feature switches, and the colours, palette, icons and images of the GUI.
// Exactly one exists, made by instance() and never destroyed.
class VORLANSYNC_EXPORT Theme : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool branded READ isBranded CONSTANT)
    Q_PROPERTY(QString appNameGUI READ appNameGUI CONSTANT)
    Q_PROPERTY(QString appName READ appName CONSTANT)
    Q_PROPERTY(QUrl stateOnlineImageSource READ stateOnlineImageSource CONSTANT)
    Q_PROPERTY(QUrl stateOfflineImageSource READ stateOfflineImageSource CONSTANT)
    Q_PROPERTY(QUrl statusOnlineImageSource READ statusOnlineImageSource CONSTANT)
    Q_PROPERTY(QUrl statusDoNotDisturbImageSource READ statusDoNotDisturbImageSource CONSTANT)
    Q_PROPERTY(QUrl statusAwayImageSource READ statusAwayImageSource CONSTANT)
    Q_PROPERTY(QUrl statusBusyImageSource READ statusBusyImageSource CONSTANT)
    Q_PROPERTY(QUrl statusInvisibleImageSource READ statusInvisibleImageSource CONSTANT)
    Q_PROPERTY(QIcon folderOfflineIcon READ folderOfflineIcon CONSTANT)
    Q_PROPERTY(QIcon applicationIcon READ applicationIcon CONSTANT)
    Q_PROPERTY(QString version READ version CONSTANT)
    Q_PROPERTY(QString helpUrl READ helpUrl CONSTANT)
    Q_PROPERTY(QString conflictHelpUrl READ conflictHelpUrl CONSTANT)
    Q_PROPERTY(
        QString overrideServerUrl READ overrideServerUrl WRITE setOverrideServerUrl NOTIFY overrideServerUrlChanged)
    Q_PROPERTY(bool forceOverrideServerUrl READ forceOverrideServerUrl WRITE setForceOverrideServerUrl NOTIFY
            forceOverrideServerUrlChanged)
    Q_PROPERTY(bool isVfsEnabled READ isVfsEnabled WRITE setVfsEnabled NOTIFY vfsEnabledChanged)
    Q_PROPERTY(bool startLoginFlowAutomatically READ startLoginFlowAutomatically WRITE setStartLoginFlowAutomatically
            NOTIFY startLoginFlowAutomaticallyChanged)
    Q_PROPERTY(QColor wizardHeaderTitleColor READ wizardHeaderTitleColor CONSTANT)
    Q_PROPERTY(QColor wizardHeaderBackgroundColor READ wizardHeaderBackgroundColor CONSTANT)
    Q_PROPERTY(QString updateCheckUrl READ updateCheckUrl CONSTANT)
    Q_PROPERTY(QColor defaultColor READ defaultColor CONSTANT)
    Q_PROPERTY(QVariantMap systemPalette READ systemPalette NOTIFY systemPaletteChanged)
    Q_PROPERTY(bool darkMode READ darkMode NOTIFY darkModeChanged)

public:
    enum UserIDType {
        UserIDUserName = 0,
        UserIDEmail,
        UserIDCustom,
    };
    Q_ENUM(UserIDType)

    // Images of the account set-up pages that a branded build may add; the key of each is its name.
    enum CustomMediaType {
        kQSetupTop = 0,
        kQSetupSide,
        kQSetupBottom,
        kQSetupResultTop,
    };
    Q_ENUM(CustomMediaType)

    // Where every theme image lies in the GUI program's resources.
    static constexpr QLatin1String themePrefix { ":/client/theme/" };

    static Theme *instance();
    ~Theme() override;

    // Identity and version
    QString appName() const;
    QString appNameGUI() const;
    bool isBranded() const;
    QString configFileName() const;
    QString defaultClientFolder() const;
    QString version() const;
    QString versionSuffix() const;
    QString helpUrl() const;
    QString conflictHelpUrl() const;
    QString updateCheckUrl() const;
    virtual QString wizardUrlHint() const;
    QString about() const;
    QString aboutDetails() const;
    QString aboutInfo() const;
    QString gitSHA1() const;
    QString versionSwitchOutput() const;

    // Server address and wizard switches
    QString overrideServerUrl() const;
    bool multipleOverrideServers() const;
    bool forceOverrideServerUrl() const;
    bool isVfsEnabled() const;
    bool startLoginFlowAutomatically() const;
    bool systrayUseMonoIcons() const;
    void setSystrayUseMonoIcons(bool mono);

    // Feature switches and limits of the build
    bool multiAccount() const;
    bool singleSyncFolder() const;
    bool linkSharing() const;
    bool userGroupSharing() const;
    bool disableVirtualFilesSyncFolder() const;
    bool enforceVirtualFilesSyncFolder() const;
    bool showVirtualFilesOption() const;
    bool displayLegacyImportDialog() const;
    bool enableStaplingOCSP() const;
    bool forbidBadSSL() const;
    bool forceSystemNetworkProxy() const;
    static bool doNotUseProxy();
    // the brand colour, until a server names its own
    static QColor defaultColor();
    bool wizardHideExternalStorageConfirmationCheckbox() const;
    bool wizardHideFolderSizeLimitCheckbox() const;
    bool wizardSelectiveSyncDefaultNothing() const;
    qint64 newBigFolderSizeLimit() const;
    UserIDType userIDType() const;
    QString defaultServerFolder() const;
    QString quotaBaseFolder() const;
    QString forceConfigAuthType() const;
    QString enforcedLocale() const;
    QString userIDHint() const;
    QString customUserID() const;

    // Colours, palette and dark mode
    Q_INVOKABLE static double getColorDarkness(const QColor &color);
    Q_INVOKABLE static bool isDarkColor(const QColor &color);
    QColor wizardHeaderBackgroundColor() const;
    QColor wizardHeaderTitleColor() const;
    QColor destructiveActionTextColor() const;
    static QColor getBackgroundAwareLinkColor(const QColor &backgroundColor);
    static QColor getBackgroundAwareLinkColor();
    static void replaceLinkColorString(QString &linkString, const QColor &newColor);
    static void replaceLinkColorStringBackgroundAware(QString &linkString, const QColor &backgroundColor);
    static void replaceLinkColorStringBackgroundAware(QString &linkString);
    static QColor settingsPanelColor(const QPalette &palette);
    bool darkMode() const;
    QVariantMap systemPalette() const;

    // Icons and images
    QString systrayIconFlavor(bool mono) const;
    bool monoIconsAvailable() const;
    QIcon applicationIcon() const;
    QIcon folderOfflineIcon(bool sysTray = false) const;
    QIcon folderStateIcon(SyncResult::Status status) const;
    QIcon syncStateIcon(SyncResult::Status status, bool sysTray = false) const;
    QString statusHeaderText(SyncResult::Status status) const;
    QUrl stateOnlineImageSource() const;
    QUrl stateOfflineImageSource() const;
    QUrl statusOnlineImageSource() const;
    QUrl statusDoNotDisturbImageSource() const;
    QUrl statusAwayImageSource() const;
    QUrl statusBusyImageSource() const;
    QUrl statusInvisibleImageSource() const;
    QUrl syncStatusOk() const;
    QUrl syncStatusError() const;
    QUrl syncStatusRunning() const;
    QUrl syncStatusPause() const;
    QUrl syncStatusWarning() const;
    QUrl folderOffline() const;
    QUrl ok() const;
    QUrl error() const;
    QUrl offline() const;
    QUrl pause() const;
    QUrl sync() const;
    QUrl warning() const;
    static bool isHidpi(QPaintDevice *device = nullptr);
    static QString hidpiFileName(const QString &fileName, QPaintDevice *device = nullptr);
    static QString hidpiFileName(
        const QString &iconName, const QColor &backgroundColor, QPaintDevice *device = nullptr);
    QIcon uiThemeIcon(const QString &iconName, bool uiHasDarkBg) const;
    static QIcon createColorAwareIcon(const QString &name, const QPalette &palette);
    static QIcon createColorAwareIcon(const QString &name);
    static QPixmap createColorAwarePixmap(const QString &name, const QPalette &palette);
    static QPixmap createColorAwarePixmap(const QString &name);
    QPixmap wizardApplicationLogo() const;
    QPixmap wizardHeaderLogo() const;
    QPixmap wizardHeaderBanner() const;
    QVariant customMedia(CustomMediaType type);

    // Tests and branding trials play an unbranded build by naming the GUI application "Brelmont";
    // an empty name restores the build's own.
    static void setAppNameGUIOverride(const QString &name);

public slots:
    void setOverrideServerUrl(const QString &overrideServerUrl);
    void setForceOverrideServerUrl(bool forceOverride);
    void setVfsEnabled(bool enabled);
    void setStartLoginFlowAutomatically(bool startLoginFlowAuto);
    // The GUI program calls this when its application object is told that the palette changed.
    void systemPaletteHasChanged();

signals:
    void systrayUseMonoIconsChanged(bool mono);
    void systemPaletteChanged(const QPalette &palette);
    void darkModeChanged();
    void overrideServerUrlChanged();
    void forceOverrideServerUrlChanged();
    void vfsEnabledChanged();
    void startLoginFlowAutomaticallyChanged();

protected:
    Theme();

    QIcon themeIcon(const QString &name, bool sysTray = false) const;
    QString themeImagePath(const QString &name, int size = -1, bool sysTray = false) const;

    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QString developerStringInfo() const;
    void updateMultipleOverrideServers();
    void connectToPaletteSignal() const;
    QUrl imagePathToUrl(const QString &imagePath) const;

    static Theme *_instance;

    // The fixed dark palette that the desktops without a dark palette of their own once got; kept for them.
    QPalette _reserveDarkPalette;
    bool _mono = false;
    QString _overrideServerUrl;
    bool _forceOverrideServerUrl = false;
    bool _multipleOverrideServers = false;
    bool _isVfsEnabled = false;
    bool _startLoginFlowAutomatically = false;
    // Rendered icons by name, a comma and the flavour; filled on demand, never cleared.
    mutable QHash<QString, QIcon> _iconCache;
    // Whether the application's palette changes are watched, and the dark-mode answer last announced.
    mutable bool _watchingPalette = false;
    mutable bool _darkModeAnnounced = false;
};

} // namespace Quarn
