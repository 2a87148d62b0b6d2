#pragma once

#include "vorlansynclib.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QLatin1String>
#include <QObject>
#include <QPalette>
#include <QString>

namespace Quarn {

// The process-wide branding object: names, version, about texts, the server address offered to new
// accounts and the build's feature switches. Exactly one exists, made by instance() and never destroyed.
class VORLANSYNC_EXPORT Theme : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool branded READ isBranded CONSTANT)
    Q_PROPERTY(QString appNameGUI READ appNameGUI CONSTANT)
    Q_PROPERTY(QString appName READ appName CONSTANT)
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
    Q_PROPERTY(QString updateCheckUrl READ updateCheckUrl CONSTANT)
    // Image sources, icons, colours and the palette join these properties together with the GUI's resources.

public:
    enum UserIDType {
        UserIDUserName = 0,
        UserIDEmail,
        UserIDCustom,
    };
    Q_ENUM(UserIDType)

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

    // Tests and branding trials play an unbranded build by naming the GUI application "Brelmont";
    // an empty name restores the build's own.
    static void setAppNameGUIOverride(const QString &name);

public slots:
    void setOverrideServerUrl(const QString &overrideServerUrl);
    void setForceOverrideServerUrl(bool forceOverride);
    void setVfsEnabled(bool enabled);
    void setStartLoginFlowAutomatically(bool startLoginFlowAuto);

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

private:
    QString developerStringInfo() const;
    void updateMultipleOverrideServers();

    static Theme *_instance;

    // Filled together with the dark-mode handling of the GUI.
    QPalette _reserveDarkPalette;
    bool _mono = false;
    QString _overrideServerUrl;
    bool _forceOverrideServerUrl = false;
    bool _multipleOverrideServers = false;
    bool _isVfsEnabled = false;
    bool _startLoginFlowAutomatically = false;
    // Rendered icons by name and flavour; filled by the GUI's icon lookups.
    QHash<QString, QIcon> _iconCache;
};

} // namespace Quarn
