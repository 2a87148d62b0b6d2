#include "settingsdialog.h"

#include "account.h"
#include "accountmanager.h"
#include "accountsettings.h"
#include "accountstate.h"
#include "advancedsettings.h"
#include "applicationhost.h"
#include "avatarjob.h"
#include "configfile.h"
#include "folderman.h"
#include "generalsettings.h"
#include "ignorelisteditor.h"
#include "infosettings.h"
#include "theme.h"
#include "trayhost.h"
#include "userinfo.h"

#include <QActionGroup>
#include <QApplication>
#include <QHBoxLayout>
#include <QLoggingCategory>
#include <QPainter>
#include <QScopedValueRollback>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStyleOptionToolButton>
#include <QStylePainter>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

Q_LOGGING_CATEGORY(lcSettingsDialog, "brelmont.gui.settingsdialog", QtInfoMsg)

namespace Quarn {

namespace {

const char iconPathProperty[] = "iconPath";

const QString toolBarStyleSheet = QStringLiteral(
    "QToolBar { background: transparent; margin: 0; padding: 0; border: none; spacing: 0; } "
    "QToolBar QToolButton { background: transparent; border: none; margin: 0; padding: 8px 12px; font-size: "
    "14px; border-radius: 8px; } "
    "QToolBar QToolBarExtension { padding: 0; } "
    "QToolBar QToolButton:checked { background: palette(highlight); color: palette(highlighted-text); }");

const QString dialogStyleSheet = QStringLiteral(
    "#Settings { background: %3; border-radius: 0; }"
    "#settings_navigation_scroll { background: %2; border-radius: 12px; padding: 4px; }"
    "#settings_navigation { background: transparent; border: none; padding: 0px; }"
    "#settings_content, #settings_content_scroll { background: %3; border-radius: 12px; }"
    "#generalGroupBox, #fileProviderGroupBox, #notificationsGroupBox, #advancedGroupBox, "
    "#syncBehaviorGroupBox,#advancedActionsGroupBox, #aboutAndUpdatesGroupBox, #updatesGroupBox { background: "
    "%2; border: none; border-radius: 12px; margin: 0px; padding: 0px; }"
    "#accountShortcutsPanel, #accountStatusPanel, #encryptionPanel, #syncFoldersPanel,"
    "#fileProviderMaintenancePanel, #accountActionsPanel { background: %2; border: none; border-radius: 12px; "
    "margin: 0px; padding: 6px; }"
    "#generalGroupBox QLabel, #fileProviderGroupBox QLabel, #notificationsGroupBox QLabel, #advancedGroupBox "
    "QLabel,#syncBehaviorGroupBox QLabel, #advancedActionsGroupBox QLabel,#aboutAndUpdatesGroupBox QLabel, "
    "#updatesGroupBox QLabel { margin: 0px; padding: 0px; }"
    "#advancedGroupBox QSpinBox, #updatesGroupBox QComboBox { min-height: 18px; max-height: 20px; }"
    "#startupSeparator, #serverNotificationsSeparator, #chatNotificationsSeparator,"
    "#callNotificationsSeparator, #existingFolderLimitSeparator,#stopExistingFolderNowBigSyncSeparator, "
    "#remotePollIntervalSeparator,#moveFilesToTrashSeparator, #showInExplorerNavigationPaneSeparator,"
    "#updateControlsSeparator { color: %1; background: %1; border: none; min-height: 1px; max-height: 1px; }");

// A tool button whose label lines are each indented by two spaces.
class SettingsNavigationButton : public QToolButton
{
public:
    using QToolButton::QToolButton;
    ~SettingsNavigationButton() override = default;

protected:
    void initStyleOption(QStyleOptionToolButton *option) const override
    {
        QToolButton::initStyleOption(option);
        if (!option->text.isEmpty()) {
            option->text = QStringLiteral("  ") + option->text.replace(QLatin1Char('\n'), QStringLiteral("\n  "));
        }
    }

    void paintEvent(QPaintEvent *) override
    {
        QStyleOptionToolButton option;
        initStyleOption(&option);
        QStylePainter painter(this);
        painter.drawComplexControl(QStyle::CC_ToolButton, option);
    }
};

void configureScrollArea(QScrollArea *area)
{
    area->setWidgetResizable(true);
    area->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    area->setFrameShape(QFrame::NoFrame);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    area->viewport()->setAutoFillBackground(false);
}

} // namespace

// Sizes itself by the page it shows, never by the largest page.
class CurrentPageSizeStackedWidget : public QStackedWidget
{
public:
    using QStackedWidget::QStackedWidget;
    ~CurrentPageSizeStackedWidget() override = default;

    [[nodiscard]] QSize sizeHint() const override
    {
        const auto *page = currentWidget();
        return page ? page->sizeHint() : QFrame::sizeHint();
    }
    [[nodiscard]] QSize minimumSizeHint() const override
    {
        const auto *page = currentWidget();
        return page ? page->minimumSizeHint() : QWidget::minimumSizeHint();
    }
    [[nodiscard]] bool hasHeightForWidth() const override
    {
        const auto *page = currentWidget();
        return page ? page->hasHeightForWidth() : QWidget::hasHeightForWidth();
    }
    [[nodiscard]] int heightForWidth(int width) const override
    {
        const auto *page = currentWidget();
        if (!page) {
            return QWidget::heightForWidth(width);
        }
        return page->hasHeightForWidth() ? page->heightForWidth(width) : page->sizeHint().height();
    }
};

ToolButtonAction::ToolButtonAction(const QIcon &icon, const QString &text, QObject *parent)
    : QWidgetAction(parent)
{
    setText(text);
    setIcon(icon);
}

ToolButtonAction::~ToolButtonAction() = default;

QWidget *ToolButtonAction::createWidget(QWidget *parent)
{
    auto *toolBar = qobject_cast<QToolBar *>(parent);
    if (!toolBar) {
        return nullptr;
    }
    auto *button = new SettingsNavigationButton(toolBar);
    button->setObjectName(QStringLiteral("settingsdialog_toolbutton_") + text());
    button->setDefaultAction(this);
    button->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    button->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
    return button;
}

SettingsDialog::SettingsDialog(FolderMan *folders, TrayHost *tray, QWidget *parent)
    // The window's kind is given here, before it has children: set once it has them, it makes the whole tree
    // take its style and palette again, and each page restyle itself, on every opening.
    : QDialog(parent,
        Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
            | Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint)
    , _folders(folders)
    , _tray(tray)
{
    buildLayout();

    auto *closeAction = new QAction(this);
    closeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
    addAction(closeAction);

    setObjectName(QStringLiteral("Settings"));
    setWindowTitle(tr("%1 Settings").arg(Theme::instance()->appNameGUI()));

    auto *accountManager = AccountManager::instance();
    connect(accountManager, &AccountManager::accountAdded, this, &SettingsDialog::accountAdded);
    connect(accountManager, &AccountManager::accountRemoved, this, &SettingsDialog::accountRemoved);

    _pageActions = new QActionGroup(this);
    _pageActions->setExclusive(true);
    connect(_pageActions, &QActionGroup::triggered, this, &SettingsDialog::slotSwitchPage);

    _pageStack->setStyleSheet(QStringLiteral("QStackedWidget { background: transparent; }"));

    for (const auto &account : accountManager->accounts()) {
        accountAdded(account.data());
    }

    _addAction = createNavigationAction(
        QStringLiteral(":/client/theme/add.svg"), QCoreApplication::translate("Systray", "Add account"));
    _addAction->setObjectName(QStringLiteral("settingsdialog_add_account"));
    _addAction->setCheckable(false);
    connect(_addAction, &QAction::triggered, this, [] { ApplicationHost::instance()->openAccountWizard(); });
    _navigationBar->addAction(_addAction);
    _accountInsertBefore = _addAction;
    updateAddAccountVisibility();

    auto *gap = new QWidget(this);
    gap->setObjectName(QStringLiteral("settings_navigation_gap"));
    gap->setFixedHeight(16);
    _navigationBar->addWidget(gap);

    addPage(QStringLiteral(":/client/theme/settings.svg"), tr("General"), new GeneralSettings(this), false);
    addPage(QStringLiteral(":/client/theme/advanced.svg"), tr("Advanced"), new AdvancedSettings(_folders, this), false);
    addPage(QStringLiteral(":/client/theme/info.svg"), tr("Info"), new InfoSettings(this), true);

    QTimer::singleShot(1, this, &SettingsDialog::showFirstPage);

    for (const auto &key : { QKeySequence(Qt::Key_F12), QKeySequence(Qt::CTRL | Qt::Key_L) }) {
        auto *logAction = new QAction(this);
        logAction->setShortcut(key);
        connect(logAction, &QAction::triggered, this, [] { ApplicationHost::instance()->toggleLogBrowser(); });
        addAction(logAction);
    }

    customizeStyle();

    adjustSize();
    if (const auto *screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }
    ConfigFile().restoreGeometry(this);
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::buildLayout()
{
    setWindowTitle(tr("Settings"));
    setGeometry(0, 0, 950, 500);
    setMinimumSize(950, 500);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);

    _navigationBar = new QToolBar;
    _navigationBar->setIconSize(QSize(32, 32));
    _navigationBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    _navigationBar->setOrientation(Qt::Vertical);
    _navigationBar->setMovable(false);
    _navigationBar->setMinimumWidth(220);
    _navigationBar->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Minimum);

    auto *navigationScroll = new QScrollArea(this);
    navigationScroll->setObjectName(QStringLiteral("settings_navigation_scroll"));
    configureScrollArea(navigationScroll);
    auto *navigation = new QWidget;
    navigation->setObjectName(QStringLiteral("settings_navigation"));
    navigation->setAttribute(Qt::WA_StyledBackground, true);
    auto *navigationLayout = new QVBoxLayout(navigation);
    navigationLayout->setContentsMargins(0, 0, 0, 0);
    navigationLayout->setSpacing(0);
    navigationLayout->addWidget(_navigationBar);
    navigationLayout->addStretch(1);
    navigationScroll->setWidget(navigation);
    layout->addWidget(navigationScroll, 0);

    auto *contentScroll = new QScrollArea(this);
    contentScroll->setObjectName(QStringLiteral("settings_content_scroll"));
    configureScrollArea(contentScroll);
    _pageStack = new CurrentPageSizeStackedWidget;
    _pageStack->setObjectName(QStringLiteral("settings_content"));
    contentScroll->setWidget(_pageStack);
    layout->addWidget(contentScroll, 1);
}

QWidget *SettingsDialog::currentPage() const
{
    return _pageStack->currentWidget();
}

QAction *SettingsDialog::createNavigationAction(const QString &iconPath, const QString &text)
{
    return createNavigationActionWithIcon(Theme::createColorAwareIcon(iconPath, palette()), text, iconPath);
}

QAction *SettingsDialog::createNavigationActionWithIcon(const QIcon &icon, const QString &text, const QString &iconPath)
{
    auto *action = new ToolButtonAction(icon, text, this);
    action->setCheckable(true);
    if (!iconPath.isEmpty()) {
        action->setProperty(iconPathProperty, iconPath);
    }
    return action;
}

void SettingsDialog::addPage(const QString &iconPath, const QString &title, QWidget *page, bool followAccounts)
{
    auto *action = createNavigationAction(iconPath, title);
    _pageActions->addAction(action);
    _navigationBar->addAction(action);

    page->setObjectName(QStringLiteral("settingsPage_") + title);
    _pageStack->addWidget(page);

    if (auto *general = qobject_cast<GeneralSettings *>(page)) {
        connect(this, &SettingsDialog::styleChanged, general, &GeneralSettings::slotStyleChanged);
    } else if (auto *advanced = qobject_cast<AdvancedSettings *>(page)) {
        connect(this, &SettingsDialog::styleChanged, advanced, &AdvancedSettings::slotStyleChanged);
    } else if (auto *info = qobject_cast<InfoSettings *>(page)) {
        connect(this, &SettingsDialog::styleChanged, info, &InfoSettings::slotStyleChanged);
        if (followAccounts) {
            auto *accountManager = AccountManager::instance();
            connect(accountManager, &AccountManager::accountAdded, info, &InfoSettings::loadUpdateChannelsList);
            connect(accountManager, &AccountManager::accountRemoved, info, &InfoSettings::loadUpdateChannelsList);
            connect(accountManager, &AccountManager::capabilitiesChanged, info, &InfoSettings::loadUpdateChannelsList);
        }
    }
    _pageForAction.insert(action, page);
}

int SettingsDialog::accountLabelWidth() const
{
    // Golden ratio of the column's height; while the column is still short (the first entries) that would leave
    // no room for a name at all, so the label gets at least the text room of the column's minimum width.
    const int byHeight = static_cast<int>(static_cast<float>(_navigationBar->sizeHint().height()) * 1.618f);
    const int textRoom = _navigationBar->minimumWidth() - _navigationBar->iconSize().width() - 40;
    return std::max(byHeight, textRoom);
}

void SettingsDialog::accountAdded(AccountState *account)
{
    const auto *libraryAccount = account->account().data();
    const bool multiAccount = Theme::instance()->multiAccount();
    const int width = accountLabelWidth();

    auto *action = createNavigationAction(
        QStringLiteral(":/client/theme/account.svg"), multiAccount ? libraryAccount->displayName() : tr("Account"));
    if (multiAccount) {
        action->setToolTip(libraryAccount->displayName());
        action->setIconText(accountActionLabel(libraryAccount, width));
    }
    if (_accountInsertBefore) {
        _navigationBar->insertAction(_accountInsertBefore, action);
    } else {
        _navigationBar->addAction(action);
    }

    auto *page = createAccountPage(account, _folders, _tray, this);
    page->setObjectName(QStringLiteral("accountSettings_") + libraryAccount->displayName());
    _pageStack->insertWidget(0, page);

    _pageActions->addAction(action);
    _pageForAction.insert(action, page);
    _accountForPage.insert(page, account);
    _accountActions.insert(libraryAccount, action);
    applyAccountAvatar(libraryAccount);

    action->trigger();

    connect(libraryAccount, &Account::accountChangedAvatar, this, &SettingsDialog::slotAccountAvatarChanged);
    connect(libraryAccount, &Account::accountChangedDisplayName, this, &SettingsDialog::slotAccountDisplayNameChanged);
    if (page->metaObject()->indexOfSlot("slotStyleChanged()") >= 0) {
        connect(this, SIGNAL(styleChanged()), page, SLOT(slotStyleChanged()));
    }

    auto *userInfo = new UserInfo(account, false, true, this);
    connect(userInfo, &UserInfo::fetchedLastInfo, userInfo, &QObject::deleteLater);
    userInfo->setActive(true);
    userInfo->slotFetchInfo();

    updateAddAccountVisibility();
}

void SettingsDialog::accountRemoved(AccountState *account)
{
    // An initial account that leaves before the first page is chosen is not shown.
    if (_initialAccount == account) {
        _initialAccount.clear();
    }
    for (auto it = _pageForAction.begin(); it != _pageForAction.end(); ++it) {
        auto *page = it.value();
        if (_accountForPage.value(page) != account) {
            continue;
        }
        auto *action = it.key();
        _navigationBar->removeAction(action);
        _pageActions->removeAction(action);
        if (_pageStack->currentWidget() == page) {
            showFirstPage();
        }
        action->deleteLater();
        page->deleteLater();
        _accountForPage.remove(page);
        _pageForAction.erase(it);
        break;
    }

    if (account) {
        _accountActions.remove(account->account().data());
    }
    updateAddAccountVisibility();

    if (AccountManager::instance()->accounts().isEmpty()) {
        hide();
    }
}

void SettingsDialog::showFirstPage()
{
    if (_initialAccount) {
        auto *initial = _initialAccount.data();
        _initialAccount.clear();
        showAccount(initial);
        return;
    }
    _initialAccount.clear();
    const auto actions = _navigationBar->actions();
    for (auto *action : actions) {
        if (_pageForAction.contains(action)) {
            action->trigger();
            return;
        }
    }
}

void SettingsDialog::showAccount(AccountState *account)
{
    if (!account) {
        return;
    }
    if (auto *action = _accountActions.value(account->account().data())) {
        action->trigger();
    }
}

void SettingsDialog::setInitialAccount(AccountState *account)
{
    _initialAccount = account;
}

namespace {
// Opens a tray window for the account's user, when the tray knows it.
void relayToTray(TrayHost *tray, AccountState *account, void (TrayHost::*show)(int))
{
    // Accounts the tray's user model does not know get no window.
    if (const int index = tray->userIndexForAccount(account); index >= 0) {
        (tray->*show)(index);
    }
}
} // namespace

QWidget *SettingsDialog::createAccountPage(AccountState *account, FolderMan *folders, TrayHost *tray, QWidget *parent)
{
    auto *page = new AccountSettings(account, folders, tray, parent);
    connect(
        page, &AccountSettings::folderChanged, page, [] { ApplicationHost::instance()->computeOverallSyncStatus(); });
    connect(page, &AccountSettings::openFolderAlias, page,
        [](const QString &alias) { ApplicationHost::instance()->openFolder(alias); });
    const auto forUser = [tray](void (TrayHost::*show)(int)) {
        return [tray, show](AccountState *state) { relayToTray(tray, state, show); };
    };
    connect(page, &AccountSettings::showIssuesList, page, forUser(&TrayHost::showActivitiesWindow));
    connect(page, &AccountSettings::showUserStatus, page, forUser(&TrayHost::showUserStatusWindow));
    connect(page, &AccountSettings::showAssistant, page, forUser(&TrayHost::showAssistantWindow));
    connect(page, &AccountSettings::showSearch, page, forUser(&TrayHost::showSearchWindow));
    return page;
}

void SettingsDialog::showIssuesList(AccountState *account)
{
    relayToTray(_tray, account, &TrayHost::showActivitiesWindow);
}

void SettingsDialog::showUserStatus(AccountState *account)
{
    relayToTray(_tray, account, &TrayHost::showUserStatusWindow);
}

void SettingsDialog::showAssistant(AccountState *account)
{
    relayToTray(_tray, account, &TrayHost::showAssistantWindow);
}

void SettingsDialog::showSearch(AccountState *account)
{
    relayToTray(_tray, account, &TrayHost::showSearchWindow);
}

void SettingsDialog::slotSwitchPage(QAction *action)
{
    _pageStack->setCurrentWidget(_pageForAction.value(action));
    _pageStack->updateGeometry();
    if (auto *parent = _pageStack->parentWidget()) {
        parent->updateGeometry();
    }
}

void SettingsDialog::applyAccountAvatar(const Account *account)
{
    if (!account) {
        return;
    }
    auto *action = _accountActions.value(account);
    if (!action) {
        return;
    }
    const auto avatar = account->avatar();
    if (!avatar.isNull()) {
        action->setIcon(QIcon(QPixmap::fromImage(AvatarJob::makeCircularAvatar(avatar))));
    }
}

void SettingsDialog::slotAccountAvatarChanged()
{
    if (const auto *account = qobject_cast<Account *>(sender())) {
        applyAccountAvatar(account);
    }
}

void SettingsDialog::slotAccountDisplayNameChanged()
{
    const auto *account = qobject_cast<Account *>(sender());
    if (!account) {
        return;
    }
    auto *action = _accountActions.value(account);
    if (!action) {
        return;
    }
    action->setText(account->displayName());
    action->setIconText(accountActionLabel(account, accountLabelWidth()));
}

QString SettingsDialog::accountActionLabel(const Account *account, int width)
{
    QString name = account->prettyName();
    const QUrl url = account->url();
    QString host = url.host(QUrl::FullyDecoded);
    if (url.port() > 0 && url.port() != 80 && url.port() != 443) {
        host += QLatin1Char(':') + QString::number(url.port());
    }
    if (width > 0) {
        const QFontMetrics metrics { QFont() };
        host = metrics.elidedText(host, Qt::ElideMiddle, width);
        name = metrics.elidedText(name, Qt::ElideRight, width);
    }
    return QStringLiteral("%1\n%2").arg(name, host);
}

void SettingsDialog::updateAddAccountVisibility()
{
    if (_addAction) {
        // The first account, and where the branding allows several, each further one: the same wizard.
        _addAction->setVisible(ApplicationHost::instance()->enableAddAccount() || Theme::instance()->multiAccount());
    }
}

void SettingsDialog::customizeStyle()
{
    if (_restyling) {
        return;
    }
    QScopedValueRollback<bool> restyling(_restyling, true);

    // A style sheet set again, even the same text, polishes every widget below it once more.
    if (_navigationBar->styleSheet() != toolBarStyleSheet) {
        _navigationBar->setStyleSheet(toolBarStyleSheet);
    }

    QColor separator = palette().color(QPalette::Mid);
    separator.setAlpha(48);
    const auto separatorText = QStringLiteral("rgba(%1, %2, %3, %4)")
                                   .arg(separator.red())
                                   .arg(separator.green())
                                   .arg(separator.blue())
                                   .arg(separator.alpha());
    const auto sheet = dialogStyleSheet.arg(
        separatorText, QStringLiteral("palette(alternate-base)"), QStringLiteral("palette(window)"));
    if (styleSheet() != sheet) {
        setStyleSheet(sheet);
    }

    auto actions = _pageActions->actions();
    if (_addAction) {
        actions.append(_addAction);
    }
    for (auto *action : std::as_const(actions)) {
        const auto iconPath = action->property(iconPathProperty).toString();
        if (iconPath.isEmpty()) {
            continue;
        }
        const auto icon = Theme::createColorAwareIcon(iconPath, palette());
        action->setIcon(icon);
        if (auto *button = qobject_cast<QToolButton *>(_navigationBar->widgetForAction(action))) {
            button->setIcon(icon);
        }
    }
}

bool SettingsDialog::event(QEvent *event)
{
    const bool result = QDialog::event(event);
    if (event->type() == QEvent::ApplicationPaletteChange) {
        changeEvent(event);
    }
    return result;
}

void SettingsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
}

void SettingsDialog::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ApplicationPaletteChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::ThemeChange:
        customizeStyle();
        Q_EMIT styleChanged();
        break;
    case QEvent::ActivationChange:
        if (isActiveWindow()) {
            Q_EMIT onActivate();
        }
        break;
    default:
        break;
    }
    QDialog::changeEvent(event);
}

void SettingsDialog::accept()
{
    ConfigFile().saveGeometry(this);
    QDialog::accept();
}

void SettingsDialog::reject()
{
    ConfigFile().saveGeometry(this);
    QDialog::reject();
}

} // namespace Quarn
