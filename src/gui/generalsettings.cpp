/*
 * Builds a settings page of switches and ties them to values in ConfigFile, to the theme and to
 * the platform's autostart entry. The constructor creates the widgets first, then connects and
 * fills them, and styles the page last. Stored values reach the switches through loadMiscSettings
 * with signals blocked, while a user's toggle goes the other way, through a slot that stores it at
 * once. The server notification switch also decides whether the chat, call and quota rows can be
 * used. The autostart switch stands apart: its state is read from the system, not from ConfigFile.
 */
#include "generalsettings.h"

#include "accountmanager.h"
#include "configfile.h"
#include "desktopshell.h"
#include "settingspagestyle.h"
#include "settingsswitch.h"
#include "theme.h"

#include <QBoxLayout>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>

namespace Quarn {

namespace {
using SettingsPageStyle::named;
using SettingsPageStyle::separator;
using SettingsPageStyle::switchRow;

} // namespace

GeneralSettings::GeneralSettings(QWidget *parent)
    : QWidget(parent)
{
    // Comes first, since the connections and setters below use the switch pointers that this call
    // fills; until then they are null.
    buildForm();

    // These four may be connected before they are filled, because loadMiscSettings blocks their
    // signals while it sets them.
    connect(
        _serverNotifications, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleOptionalServerNotifications);
    connect(_chatNotifications, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleChatNotifications);
    connect(_callNotifications, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleCallNotifications);
    connect(_quotaWarningNotifications, &QAbstractButton::toggled, this,
        &GeneralSettings::slotToggleQuotaWarningNotifications);

    const auto *theme = Theme::instance();
    // With a system-wide entry the switch only shows the fact: it is on, greyed out and left
    // unconnected, so no toggle leads to a write.
    if (Utility::hasSystemLaunchOnStartup(theme->appName())) {
        _autostart->setChecked(true);
        _autostart->setEnabled(false);
        _autostart->setToolTip(tr("You cannot disable autostart because system-wide autostart is enabled."));
    } else {
        // Connected before it is filled: with autostart on, setChecked emits toggled(true), and
        // the slot finds that state already in force and returns without writing.
        connect(_autostart, &QAbstractButton::toggled, this, &GeneralSettings::slotToggleLaunchOnStartup);
        _autostart->setChecked(Utility::hasLaunchOnStartup(theme->appName()));
    }

    loadMiscSettings();

    connect(_monoIcons, &QAbstractButton::toggled, this, &GeneralSettings::saveMiscSettings);
    // A new account leads to a fresh read of the stored values; the autostart switch has no part
    // in that reload.
    connect(AccountManager::instance(), &AccountManager::accountAdded, this, &GeneralSettings::loadMiscSettings);

    // The row and the line above it share one condition, so that no separator is left hanging
    // under the autostart row.
    const bool mono = theme->monoIconsAvailable();
    _monoIconsRowWidget->setVisible(mono);
    _startupSeparator->setVisible(mono);

    customizeStyle();
}

GeneralSettings::~GeneralSettings() = default;

// Creates both boxes; switchRow hands each switch back through its pointer argument. The chat,
// call and quota rows hand back their labels too, for enableNotificationRows to grey out.
void GeneralSettings::buildForm()
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("Quarn__GeneralSettings"));
    }
    resize(667, 300);
    auto *pageLayout = named(new QVBoxLayout(this), "pageLayout");
    // Set before the margins, which read it back: 12 between the boxes gives 12 below the last
    // one.
    pageLayout->setSpacing(12);
    // The last box ends as clear of the page's edge as the boxes stand apart, its frame whole.
    pageLayout->setContentsMargins(0, 0, 0, pageLayout->spacing());

    auto *general = named(new QGroupBox(this), "generalGroupBox");
    auto *generalLayout = named(new QVBoxLayout(general), "generalSettingsLayout");
    generalLayout->setSpacing(0);
    generalLayout->addLayout(switchRow(general,
        { "autostartRow", tr("&Launch on System Startup"), "autostartLabel", "autostartCheckBox", {} }, &_autostart));
    _startupSeparator = separator(general, "startupSeparator");
    generalLayout->addWidget(_startupSeparator);
    // The row gets a widget of its own, because a layout has no visibility: the constructor shows
    // or hides the whole row through this widget.
    _monoIconsRowWidget = named(new QWidget(general), "monoIconsRowWidget");
    auto *monoRow = switchRow(_monoIconsRowWidget,
        { "monoIconsRow", tr("Use &Monochrome Icons"), "monoIconsLabel", "monoIconsCheckBox", tr("For System Tray") },
        &_monoIcons);
    // A layout set on a widget takes the style's margins by default; zero keeps this row in line
    // with the ones nested directly in the box.
    monoRow->setContentsMargins(0, 0, 0, 0);
    _monoIconsRowWidget->setLayout(monoRow);
    generalLayout->addWidget(_monoIconsRowWidget);
    pageLayout->addWidget(general);

    auto *notifications = named(new QGroupBox(this), "notificationsGroupBox");
    auto *notificationsLayout = named(new QVBoxLayout(notifications), "notificationsSettingsLayout");
    notificationsLayout->setSpacing(0);
    notificationsLayout->addLayout(switchRow(notifications,
        { "serverNotificationsRow", tr("Show Server &Notifications"), "serverNotificationsLabel",
            "serverNotificationsCheckBox", tr("Server notifications that require attention.") },
        &_serverNotifications));
    notificationsLayout->addWidget(separator(notifications, "serverNotificationsSeparator"));
    notificationsLayout->addLayout(switchRow(notifications,
        { "chatNotificationsRow", tr("Show Chat Notifications"), "chatNotificationsLabel", "chatNotificationsCheckBox",
            tr("Show chat notification dialogs.") },
        &_chatNotifications, &_chatLabel));
    notificationsLayout->addWidget(separator(notifications, "chatNotificationsSeparator"));
    notificationsLayout->addLayout(switchRow(notifications,
        { "callNotificationsRow", tr("Show Call Notifications"), "callNotificationsLabel", "callNotificationsCheckBox",
            tr("Show call notification dialogs.") },
        &_callNotifications, &_callLabel));
    notificationsLayout->addWidget(separator(notifications, "callNotificationsSeparator"));
    notificationsLayout->addLayout(switchRow(notifications,
        { "quotaWarningNotificationsRow", tr("Show &Quota Warning Notifications"), "quotaWarningNotificationsLabel",
            "quotaWarningNotificationsCheckBox", tr("Show notification when quota usage exceeds 80%.") },
        &_quotaWarningNotifications, &_quotaLabel));
    pageLayout->addWidget(notifications);
    // Takes up the spare height, so that the boxes stay together at the top of a tall page.
    pageLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));

    // Each call places its second widget after its first, so the chain has to be built from top to
    // bottom.
    setTabOrder(_autostart, _monoIcons);
    setTabOrder(_monoIcons, _serverNotifications);
    setTabOrder(_serverNotifications, _chatNotifications);
    setTabOrder(_chatNotifications, _callNotifications);
    setTabOrder(_callNotifications, _quotaWarningNotifications);
}

// The width is fixed at 720; the height follows the layout's content.
QSize GeneralSettings::sizeHint() const
{
    return { 720, QWidget::sizeHint().height() };
}

void GeneralSettings::slotStyleChanged()
{
    customizeStyle();
}

void GeneralSettings::customizeStyle()
{
    SettingsPageStyle::customizePage(this);
}

// Greys out or frees the three dependent rows. Their checked states and stored values stay, so
// turning server notifications off and on again brings back the earlier choices.
void GeneralSettings::enableNotificationRows(bool enable)
{
    for (QWidget *widget : std::initializer_list<QWidget *> { _chatLabel, _chatNotifications, _callLabel,
             _callNotifications, _quotaLabel, _quotaWarningNotifications }) {
        widget->setEnabled(enable);
    }
}

// Also runs as a slot while the page is open, so it has to leave the connected switches' slots
// untriggered.
void GeneralSettings::loadMiscSettings()
{
    // Restored at the end instead of being set to false, so that a nested call would not clear the
    // outer call's flag.
    const bool wasLoading = _currentlyLoading;
    _currentlyLoading = true;
    const ConfigFile config;
    // Showing the stored values is no change of them: nothing is written back.
    const QSignalBlocker blockMono(_monoIcons);
    const QSignalBlocker blockServer(_serverNotifications);
    const QSignalBlocker blockChat(_chatNotifications);
    const QSignalBlocker blockCall(_callNotifications);
    const QSignalBlocker blockQuota(_quotaWarningNotifications);
    _monoIcons->setChecked(config.monoIcons());
    const bool serverNotifications = config.optionalServerNotifications();
    _serverNotifications->setChecked(serverNotifications);
    // Called directly, because the blocked toggled signal cannot reach the slot that otherwise
    // does this.
    enableNotificationRows(serverNotifications);
    _chatNotifications->setChecked(config.showChatNotifications());
    _callNotifications->setChecked(config.showCallNotifications());
    _quotaWarningNotifications->setChecked(config.showQuotaWarningNotifications());
    // Blocked signals skip the repaint the switches do on toggling.
    for (QWidget *widget : std::initializer_list<QWidget *> {
             _monoIcons, _serverNotifications, _chatNotifications, _callNotifications, _quotaWarningNotifications }) {
        widget->update();
    }
    _currentlyLoading = wasLoading;
}

void GeneralSettings::saveMiscSettings()
{
    if (_currentlyLoading) {
        return;
    }
    const bool mono = _monoIcons->isChecked();
    Theme::instance()->setSystrayUseMonoIcons(mono);
    ConfigFile().setMonoIcons(mono);
}

// Asks the system again after the change and stores what really holds, not what was asked for. If
// enabling fails, enable is true but result is false: false is stored and the switch goes back to
// off.
void GeneralSettings::slotToggleLaunchOnStartup(bool enable)
{
    const auto *theme = Theme::instance();
    if (enable == Utility::hasLaunchOnStartup(theme->appName())) {
        return;
    }
    Utility::setLaunchOnStartup(theme->appName(), theme->appNameGUI(), enable);
    const bool result = Utility::hasLaunchOnStartup(theme->appName());
    ConfigFile().setLaunchOnSystemStartup(result);
    if (result != enable) {
        // Turning the switch back is not a new request from the user, so its signal is held; the
        // repaint then has to be asked for.
        const QSignalBlocker blocker(_autostart);
        _autostart->setChecked(result);
        _autostart->update();
    }
}

void GeneralSettings::slotToggleOptionalServerNotifications(bool enable)
{
    ConfigFile().setOptionalServerNotifications(enable);
    enableNotificationRows(enable);
}

// This slot and the next two only store their value; whether the rows are usable is settled by the
// server notification slot.
void GeneralSettings::slotToggleChatNotifications(bool enable)
{
    ConfigFile().setShowChatNotifications(enable);
}

void GeneralSettings::slotToggleCallNotifications(bool enable)
{
    ConfigFile().setShowCallNotifications(enable);
}

void GeneralSettings::slotToggleQuotaWarningNotifications(bool enable)
{
    ConfigFile().setShowQuotaWarningNotifications(enable);
}

} // namespace Quarn
