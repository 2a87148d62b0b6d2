#pragma once

#include <QWidget>

class QLabel;

namespace Quarn {

class SettingsSwitch;

// The General page: launching at log-on, monochrome tray icons and the four kinds of desktop notifications.
// Every switch takes effect at once; opening the page writes nothing.
class GeneralSettings : public QWidget
{
    Q_OBJECT
public:
    explicit GeneralSettings(QWidget *parent = nullptr);
    ~GeneralSettings() override;

    [[nodiscard]] QSize sizeHint() const override;

public Q_SLOTS:
    void slotStyleChanged();
    void saveMiscSettings();
    void slotToggleLaunchOnStartup(bool enable);
    void slotToggleOptionalServerNotifications(bool enable);
    void slotToggleChatNotifications(bool enable);
    void slotToggleCallNotifications(bool enable);
    void slotToggleQuotaWarningNotifications(bool enable);
    void loadMiscSettings();

private:
    void buildForm();
    void customizeStyle();
    void enableNotificationRows(bool enable);

    bool _currentlyLoading = false;

    SettingsSwitch *_autostart = nullptr;
    QWidget *_startupSeparator = nullptr;
    QWidget *_monoIconsRowWidget = nullptr;
    SettingsSwitch *_monoIcons = nullptr;
    SettingsSwitch *_serverNotifications = nullptr;
    QLabel *_chatLabel = nullptr;
    SettingsSwitch *_chatNotifications = nullptr;
    QLabel *_callLabel = nullptr;
    SettingsSwitch *_callNotifications = nullptr;
    QLabel *_quotaLabel = nullptr;
    SettingsSwitch *_quotaWarningNotifications = nullptr;
};

} // namespace Quarn
