/*
 * Builds the settings page of one account and keeps it in step with that account's connection,
 * folders, quota and encryption. The constructor lays out the panels, then ties buttons, the
 * folder tree and its model to slots. Later account changes arrive through
 * slotAccountStateChanged(), which redraws the connection line and the actions and sets up
 * encryption the first time the account is connected. Folder actions work on the tree's current
 * row, look the folder up again by its alias, and change journal lists or pin states before
 * scheduling a sync. Questions that do not block guard what they act on with QPointer or an alias,
 * since folders and tree nodes may go before the answer comes.
 */
#include "accountsettings.h"

#include "account.h"
#include "accountmanager.h"
#include "accountstate.h"
#include "capabilities.h"
#include "clientsideencryption.h"
#include "common/favlinks.h"
#include "configfile.h"
#include "creds/abstractcredentials.h"
#include "encryptfolderjob.h"
#include "filesystem.h"
#include "folder.h"
#include "foldercreationdialog.h"
#include "folderman.h"
#include "folderstatusdelegate.h"
#include "folderstatusview.h"
#include "folderwizard.h"
#include "guiutility.h"
#include "ignorelisttablewidget.h"
#include "networksettings.h"
#include "settingspagestyle.h"
#include "sslbutton.h"
#include "syncjournaldb.h"
#include "syncjournalfilerecord.h"
#include "theme.h"
#include "tooltipupdater.h"
#include "tray/usermodel.h"
#include "trayhost.h"
#include "userprompt.h"
#include "utility.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLoggingCategory>
#include <QMenu>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QStyleOptionViewItem>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolTip>
#include <QTreeView>

#include <cmath>
#include <memory>

namespace Quarn {

// With QtInfoMsg as the threshold, debug messages such as the connection text logged by
// showConnectionLabel() stay silent until this category is switched on.
Q_LOGGING_CATEGORY(lcAccountSettings, "brelmont.gui.account.settings", QtInfoMsg)

// The widgets of the page, by the object names the style sheets and tests find them by.
struct AccountSettingsForm
{
    // The struct holds bare pointers. The widgets belong to their Qt parents under the page, so
    // deleting the struct frees none of them.
    QFrame *accountStatusPanel = nullptr;
    QVBoxLayout *accountStatusLayout = nullptr;
    QWidget *accountStatus = nullptr;
    QGridLayout *gridLayout_2 = nullptr;
    SslButton *sslButton = nullptr;
    QLabel *connectLabel = nullptr;
    // Created inside the status panel and moved by buildForm() into the encryption panel. Its
    // QAction list is the source from which the visible buttons are rebuilt, so an entry is added
    // or removed through its actions and not through its buttons.
    QWidget *encryptionMessage = nullptr;
    QLabel *encryptionMessageIcon = nullptr;
    QLabel *encryptionMessageLabel = nullptr;
    // Holds the generated buttons followed by a stretch; rebuildEncryptionMessageButtons() looks
    // for that stretch to know where to insert.
    QHBoxLayout *encryptionMessageButtonsLayout = nullptr;
    QFrame *syncFoldersPanel = nullptr;
    QLabel *syncFoldersPanelTitle = nullptr;
    QWidget *fileProviderConflictBanner = nullptr;
    QWidget *syncFoldersPanelContents = nullptr;
    FolderStatusView *_folderList = nullptr;
    // Strip for checkbox changes that are not applied yet. It is separate from bigFolderUi, which
    // speaks of folders waiting for a decision, and both can be visible at once.
    QWidget *selectiveSyncStatus = nullptr;
    QLabel *selectiveSyncLabel = nullptr;
    QWidget *selectiveSyncButtons = nullptr;
    QPushButton *selectiveSyncCancel = nullptr;
    QPushButton *selectiveSyncApply = nullptr;
    QWidget *bigFolderUi = nullptr;
    // Carries links of the form path, folderMarker, alias, which slotLinkActivated() takes apart
    // again.
    QLabel *selectiveSyncNotification = nullptr;
    QPushButton *bigFolderSyncAll = nullptr;
    QPushButton *bigFolderSyncNone = nullptr;
    QPushButton *bigFolderApply = nullptr;
    QFrame *connectionSettingsPanel = nullptr;
    QWidget *connectionSettingsPanelContents = nullptr;
    QFrame *accountShortcutsPanel = nullptr;
    QWidget *accountShortcutsPanelContents = nullptr;
    QPushButton *activitiesShortcutButton = nullptr;
    QPushButton *searchShortcutButton = nullptr;
    QPushButton *userStatusShortcutButton = nullptr;
    QPushButton *assistantShortcutButton = nullptr;
    QFrame *fileProviderMaintenancePanel = nullptr;
    QFrame *accountActionsPanel = nullptr;
    QWidget *accountActionsPanelContents = nullptr;
    QLabel *accountActionsDescription = nullptr;
    QPushButton *_toggleSignInOutButton = nullptr;
    QPushButton *_removeAccountButton = nullptr;
    QVBoxLayout *verticalLayout_2 = nullptr;
};

namespace {

// Separates path and alias in the links of the big-folder notice: "Photos?folder=2" means the path
// Photos in the folder with alias 2. refreshSelectiveSyncStatus() writes it and
// slotLinkActivated() splits on it, so both must use this one constant.
constexpr auto folderMarker = "?folder=";

using SettingsPageStyle::named;

// Makes a frameless frame that is not yet in any layout. The caller places it; buildForm() orders
// the panels once all of them exist.
QFrame *panel(QWidget *parent, const char *name)
{
    auto *frame = named(new QFrame(parent), name);
    frame->setFrameShape(QFrame::NoFrame);
    frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return frame;
}

// A panel of the page with its column layout and the widget that holds its contents; the panel's title, when
// it has one, stands above the contents.
QWidget *panelContents(QFrame *panel, const char *layoutName, const char *contentsName, QLabel *title = nullptr)
{
    auto *layout = named(new QVBoxLayout(panel), layoutName);
    // The title goes into the layout before the contents widget, which is what puts it on top.
    // Without a title the layout holds the contents alone.
    if (title) {
        layout->addWidget(title);
    }
    auto *contents = named(new QWidget(panel), contentsName);
    layout->addWidget(contents);
    return contents;
}

QLabel *boldTitle(QWidget *parent, const char *name, const QString &text)
{
    auto *label = named(new QLabel(text, parent), name);
    // font() returns a copy, so the changed font has to be set back on the label to have any
    // effect.
    auto font = label->font();
    font.setWeight(QFont::Bold);
    label->setFont(font);
    return label;
}

// A label whose links open in the browser, and only when they are web links: the label never hands a link
// to the desktop itself.
QLabel *linkLabel(QWidget *parent, const char *name)
{
    auto *label = named(new QLabel(parent), name);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    // QLabel emits linkActivated only while it does not open external links itself, so the handler
    // below depends on this being off.
    label->setOpenExternalLinks(false);
    QObject::connect(label, &QLabel::linkActivated, label,
        [label](const QString &link) { Utility::openBrowser(QUrl(link), label->window()); });
    return label;
}

// Asks without blocking and runs the callback for the Ok answer alone; Cancel or a closed box
// leaves everything as it was. The context object is handed to the prompt with the callback, and
// the callback itself must still cope with a page or folder that has gone since.
void confirmFolderEncryptionBox(const QString &text, const QString &informativeText, Qt::TextFormat format,
    QObject *context, const std::function<void()> &callback)
{
    UserPrompt::Question question;
    question.icon = QMessageBox::Warning;
    question.text = text;
    question.informativeText = informativeText;
    question.textFormat = format;
    // No standard buttons: the two labelled ones below are the whole choice, each mapped to the
    // standard answer that the callback compares.
    question.buttons = QMessageBox::NoButton;
    const QList<UserPrompt::Button> buttons {
        { QCoreApplication::translate("Quarn::AccountSettings", "Do not encrypt folder"), QMessageBox::RejectRole,
            QMessageBox::Cancel },
        { QCoreApplication::translate("Quarn::AccountSettings", "Encrypt folder"), QMessageBox::AcceptRole,
            QMessageBox::Ok },
    };
    UserPrompt::askWithoutWaiting(question, buttons, context, [callback](QMessageBox::StandardButton answer) {
        if (answer == QMessageBox::Ok) {
            callback();
        }
    });
}

// The text contains markup for a line break and bold type, hence the rich text format. The
// question has to be answered with Ok before the job that changes the folder is created.
void confirmFolderEncryption(QObject *context, const std::function<void()> &callback)
{
    confirmFolderEncryptionBox(QCoreApplication::translate("Quarn::AccountSettings", "End-to-end Encryption"),
        QCoreApplication::translate("Quarn::AccountSettings",
            "This will encrypt your folder. The files you put into it from now on will not be accessible without "
            "your encryption mnemonic key.<br><b>This process is not reversible. Are you sure you want to "
            "proceed?</b>"),
        Qt::RichText, context, callback);
}

// Used instead of confirmFolderEncryption() when the folder runs virtual files in the Windows
// cloud files mode. The callback contract is the same: it runs on Ok and not otherwise.
void confirmFolderEncryptionWithVirtualFiles(QObject *context, const std::function<void()> &callback)
{
    confirmFolderEncryptionBox(
        QCoreApplication::translate("Quarn::AccountSettings", "End-to-end Encryption with Virtual Files"),
        QCoreApplication::translate("Quarn::AccountSettings",
            "You seem to have the Virtual Files feature enabled on this folder. At the moment, it is not possible to "
            "implicitly download virtual files that are end-to-end encrypted. To get the best experience with "
            "virtual files and end-to-end encryption, make sure the encrypted folder is marked with \"Make always "
            "available locally\"."),
        Qt::AutoText, context, callback);
}

// Removes one slash at most: "Docs/" becomes "Docs", "Docs//" becomes "Docs/", and "/" becomes an
// empty string. A path without a slash at its end, or an empty one, comes back unchanged. The
// parameter is taken by value so that it can be shortened in place.
QString withoutTrailingSlash(QString path)
{
    if (path.endsWith(QLatin1Char('/'))) {
        path.chop(1);
    }
    return path;
}

} // namespace

// The order of the steps matters. The form must exist before anything is connected to it, the
// model needs its account before the view shows it, and the first slotAccountStateChanged() comes
// near the end because it touches the buttons, the model and the encryption message together.
AccountSettings::AccountSettings(AccountState *accountState, FolderMan *folders, TrayHost *tray, QWidget *parent)
    : QWidget(parent)
    , _folders(folders)
    , _tray(tray)
    , _ui(new AccountSettingsForm)
    , _model(new FolderStatusModel(folders))
    , _accountState(accountState)
    , _userInfo(accountState, false, true)
{
    // 1 to 5: the form, with the panels in the order the page shows them.
    buildForm();

    // 6
    _model->setAccountState(_accountState);
    // The model is created without a parent in the initializer list and becomes the page's child
    // here. QAbstractItemView::setModel() and setItemDelegate() take no ownership, so without
    // these parents neither object would be deleted with the page.
    _model->setParent(this);
    _delegate = new FolderStatusDelegate;
    _delegate->setParent(this);

    // 7
    for (auto *contents : { _ui->syncFoldersPanelContents, _ui->connectionSettingsPanelContents,
             _ui->accountShortcutsPanelContents, _ui->accountActionsPanelContents }) {
        // Leaves the panel's own background showing through: the contents widgets paint none of
        // their own, and neither do the tree and its viewport further down.
        contents->setAutoFillBackground(false);
        contents->setAttribute(Qt::WA_StyledBackground, false);
        contents->setContentsMargins(0, 0, 0, 0);
    }

    // 8 and 9: the shortcuts.
    connect(
        _ui->activitiesShortcutButton, &QPushButton::clicked, this, [this] { Q_EMIT showIssuesList(_accountState); });
    connect(
        _ui->userStatusShortcutButton, &QPushButton::clicked, this, [this] { Q_EMIT showUserStatus(_accountState); });
    connect(_ui->assistantShortcutButton, &QPushButton::clicked, this, [this] { Q_EMIT showAssistant(_accountState); });
    connect(_ui->searchShortcutButton, &QPushButton::clicked, this, [this] { Q_EMIT showSearch(_accountState); });
    // Chains the focus in reading order of the two by two grid: activities, search, online status,
    // assistant.
    setTabOrder(_ui->activitiesShortcutButton, _ui->searchShortcutButton);
    setTabOrder(_ui->searchShortcutButton, _ui->userStatusShortcutButton);
    setTabOrder(_ui->userStatusShortcutButton, _ui->assistantShortcutButton);
    // The online status and assistant buttons depend on server capabilities, which can change
    // without any change of the connection state, so they need this signal as well as
    // slotAccountStateChanged().
    connect(account().data(), &Account::capabilitiesChanged, this, &AccountSettings::updateAccountShortcutVisibility);
    updateShortcutIcons();

    // 10
    connect(_ui->_toggleSignInOutButton, &QPushButton::clicked, this, &AccountSettings::slotToggleSignInState);
    connect(_ui->_removeAccountButton, &QPushButton::clicked, this, &AccountSettings::slotRemoveAccount);
    // The delegate learns of a new palette through the page's own signal, which slotStyleChanged()
    // emits after the page has restyled itself.
    connect(this, &AccountSettings::styleChanged, _delegate, &FolderStatusDelegate::slotStyleChanged);

    // 11: the folder list.
    auto *view = _ui->_folderList;
    view->header()->hide();
    for (QWidget *widget : { static_cast<QWidget *>(view), view->viewport() }) {
        widget->setAutoFillBackground(false);
        widget->setAttribute(Qt::WA_StyledBackground, false);
    }
    view->setItemDelegate(_delegate);
    view->setModel(_model);
    // The view asks for the height of its rows, so it has to be told to recompute its geometry
    // whenever rows come, go, expand or collapse. The updateGeometry connections below do that.
    view->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    view->setMinimumWidth(300);
    new ToolTipUpdater(view);
    updateSyncFoldersPanelVisibility();

    // 12
    auto *cursorChanger = new MouseCursorChanger(this);
    cursorChanger->folderList = view;
    cursorChanger->model = _model;
    // The cursor changer reacts to HoverMove events, which Qt delivers to widgets with the hover
    // attribute; without it the filter would never see one.
    view->setAttribute(Qt::WA_MouseTracking);
    view->setAttribute(Qt::WA_Hover);
    view->installEventFilter(cursorChanger);

    // 13
    connect(this, &AccountSettings::removeAccountFolders, AccountManager::instance(),
        &AccountManager::removeAccountFolders);

    // 14
    connect(view, &QWidget::customContextMenuRequested, this, &AccountSettings::slotCustomContextMenuRequested);
    connect(view, &QAbstractItemView::clicked, this, &AccountSettings::slotFolderListClicked);
    // Which rows are open affects both the height of the view and the state of the notice, so both
    // signals lead to both slots.
    for (auto signal : { &QTreeView::expanded, &QTreeView::collapsed }) {
        connect(view, signal, this, &AccountSettings::refreshSelectiveSyncStatus);
        connect(view, signal, view, &QWidget::updateGeometry);
    }
    connect(_ui->selectiveSyncNotification, &QLabel::linkActivated, this, &AccountSettings::slotLinkActivated);

    // 15
    connect(_model, &FolderStatusModel::suggestExpand, view, &QTreeView::expand);
    // A change of the model's dirty state redraws the big-folder notice. The direct call after it
    // fills the notice once for the state found at construction, before any signal has come.
    connect(_model, &FolderStatusModel::dirtyChanged, this, &AccountSettings::refreshSelectiveSyncStatus);
    refreshSelectiveSyncStatus();
    connect(_model, &QAbstractItemModel::rowsInserted, this, &AccountSettings::refreshSelectiveSyncStatus);
    // Inserted and removed rows change the height that the view asks for; a model reset, connected
    // below, does so too.
    for (auto signal : { &QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved }) {
        connect(_model, signal, view, &QWidget::updateGeometry);
    }
    connect(_model, &QAbstractItemModel::modelReset, view, &QWidget::updateGeometry);
    for (auto signal : { &QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved }) {
        connect(_model, signal, this, &AccountSettings::refreshFoldersPanelTitle);
    }
    connect(_model, &QAbstractItemModel::modelReset, this, &AccountSettings::refreshFoldersPanelTitle);
    // A switch of virtual files ends with the folder's row updated.
    connect(_model, &QAbstractItemModel::dataChanged, this, &AccountSettings::refreshFoldersPanelTitle);
    // Sets the title's first state; the connections above cover later changes only.
    refreshFoldersPanelTitle();

    // 16
    auto *syncNowAction = new QAction(this);
    // Neither shortcut action appears in a menu. Adding them to the page with addAction() is what
    // makes their keys work while the page's window has the focus.
    syncNowAction->setShortcut(QKeySequence(Qt::Key_F6));
    connect(syncNowAction, &QAction::triggered, this, &AccountSettings::slotScheduleCurrentFolder);
    addAction(syncNowAction);
    auto *syncNowWithRemoteDiscovery = new QAction(this);
    syncNowWithRemoteDiscovery->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F6));
    connect(syncNowWithRemoteDiscovery, &QAction::triggered, this,
        &AccountSettings::slotScheduleCurrentFolderForceRemoteDiscovery);
    addAction(syncNowWithRemoteDiscovery);

    // 17 and 18: selective sync.
    slotHideSelectiveSyncWidget();
    _ui->bigFolderUi->hide();
    // Connected to dataChanged, which fires for many roles; slotSelectiveSyncChanged() filters out
    // everything but check state changes.
    connect(_model, &QAbstractItemModel::dataChanged, this, &AccountSettings::slotSelectiveSyncChanged);
    // Qt calls slots in the order in which they were connected: the strip is hidden first, then
    // the model applies or resets. A change the model reports while doing so therefore finds the
    // strip already closed.
    connect(_ui->selectiveSyncApply, &QPushButton::clicked, this, &AccountSettings::slotHideSelectiveSyncWidget);
    connect(_ui->selectiveSyncApply, &QPushButton::clicked, _model, &FolderStatusModel::slotApplySelectiveSync);
    connect(_ui->selectiveSyncCancel, &QPushButton::clicked, this, &AccountSettings::slotHideSelectiveSyncWidget);
    connect(_ui->selectiveSyncCancel, &QPushButton::clicked, _model, &FolderStatusModel::resetFolders);
    connect(_ui->bigFolderApply, &QPushButton::clicked, _model, &FolderStatusModel::slotApplySelectiveSync);
    connect(_ui->bigFolderSyncAll, &QPushButton::clicked, _model, &FolderStatusModel::slotSyncAllPendingBigFolders);
    connect(_ui->bigFolderSyncNone, &QPushButton::clicked, _model, &FolderStatusModel::slotSyncNoPendingBigFolders);

    // 19
    connect(_folders, &SyncFolders::foldersChanged, _model, &FolderStatusModel::resetFolders);
    // A folder added or removed from this page announces itself through folderChanged, while
    // foldersChanged reports changes made by the folder manager. Either one rebuilds the whole
    // tree.
    connect(this, &AccountSettings::folderChanged, _model, &FolderStatusModel::resetFolders);

    // 20 and 21: encryption.
    if (_accountState->isConnected()) {
        setupE2eEncryption();
        _e2eSetUpDone = true;
    } else {
        _ui->encryptionMessageLabel->setText(tr("End-to-end encryption has not been initialized on this account."));
    }
    _ui->encryptionMessageLabel->setTextFormat(Qt::RichText);
    _ui->encryptionMessageLabel->setTextInteractionFlags(Qt::TextBrowserInteraction);
    _ui->encryptionMessageButtonsLayout->addStretch();
    setEncryptionMessageIcon({});
    // The page is not on screen yet, so isVisible() is false and the panel starts hidden, even if
    // the set-up above had just shown it. slotAccountStateChanged() below shows it again for a
    // connected account whose server offers encryption.
    setEncryptionPanelVisible(_ui->encryptionMessage->isVisible());

    // 22: the connection line and the quota.
    _ui->connectLabel->setText(tr("No account configured."));
    connect(_accountState, &AccountState::stateChanged, this, &AccountSettings::slotAccountStateChanged);
    slotAccountStateChanged();
    connect(&_userInfo, &UserInfo::quotaUpdated, this, &AccountSettings::slotUpdateQuota);
    // Must follow the first state update, because it recolours the links in whatever text the
    // label holds at that moment.
    customizeStyle();

    // 23: the tray shows that a hardware token is being searched for.
    auto *e2e = account()->e2e();
    // Both connections use the page as context, so Qt drops them with the page and the lambdas
    // never reach the tray through a deleted page.
    connect(e2e, &ClientSideEncryption::startingDiscoveryEncryptionUsbToken, this,
        [this] { _tray->createEncryptionTokenDiscoveryDialog(); });
    connect(e2e, &ClientSideEncryption::finishedDiscoveryEncryptionUsbToken, this,
        [this] { _tray->destroyEncryptionTokenDiscoveryDialog(); });
}

AccountSettings::~AccountSettings()
{
    // Frees only the table of pointers. The widgets themselves are children of the page and are
    // deleted afterwards by the QWidget destructor.
    delete _ui;
}

// Creates the panels one by one and puts them into the page's layout at the very end, so the order
// of creation does not decide the order on the page. The pointers filled in here are used without
// checks by the rest of the class.
void AccountSettings::buildForm()
{
    // A name that was set beforehand is kept; otherwise the page gets the default one.
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("Quarn__AccountSettings"));
    }
    resize(1028, 871);
    auto &ui = *_ui;
    ui.verticalLayout_2 = named(new QVBoxLayout(this), "verticalLayout_2");
    ui.verticalLayout_2->setContentsMargins(0, 0, 0, 0);

    buildStatusPanel();
    buildFoldersPanel();
    // The connection settings panel stays out of the page; its button opens them in a dialog.
    ui.connectionSettingsPanel = panel(this, "connectionSettingsPanel");
    ui.connectionSettingsPanelContents
        = panelContents(ui.connectionSettingsPanel, "connectionSettingsPanelLayout", "connectionSettingsPanelContents",
            boldTitle(ui.connectionSettingsPanel, "connectionSettingsPanelTitle", tr("Connection settings")));
    // This panel is never inserted into the page's layout, so it has to stay hidden or it would
    // float over the page's corner.
    ui.connectionSettingsPanel->hide();

    buildShortcutsPanel();
    // Another platform's file-provider maintenance; never shown here.
    ui.fileProviderMaintenancePanel = panel(this, "fileProviderMaintenancePanel");
    ui.fileProviderMaintenancePanel->hide();

    buildActionsPanel();

    // 3: the encryption panel takes the message out of the status panel.
    _encryptionPanel = named(new QFrame(this), "encryptionPanel");
    _encryptionPanel->setFrameShape(QFrame::NoFrame);
    // A plain QFrame in a styled application needs this attribute to paint a background that comes
    // from a style sheet.
    _encryptionPanel->setAttribute(Qt::WA_StyledBackground);
    auto *encryptionPanelLayout = new QVBoxLayout(_encryptionPanel);
    encryptionPanelLayout->setContentsMargins(0, 0, 0, 0);
    encryptionPanelLayout->setSpacing(0);
    // The message was built in the status layout. It is taken out there and added here, and adding
    // it to this layout also makes it a child of the encryption panel, so that it shows and hides
    // with that panel.
    ui.accountStatusLayout->removeWidget(ui.encryptionMessage);
    encryptionPanelLayout->addWidget(ui.encryptionMessage);

    // 4
    auto *connectionSettingsButton
        = named(new QPushButton(tr("Connection settings"), ui.accountStatus), "connectionSettingsButton");
    connectionSettingsButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    // Row 0 also holds the certificate button in column 0, and the connection text sits below in
    // row 1. Column 2 with right alignment pushes this button to the far edge.
    ui.gridLayout_2->addWidget(connectionSettingsButton, 0, 2, Qt::AlignRight | Qt::AlignVCenter);
    connect(connectionSettingsButton, &QPushButton::clicked, this, &AccountSettings::showConnectionSettingsDialog);

    // 5: the order on the page.
    int position = 0;
    // The running position places the widgets from the top: shortcuts 0, folders 1, file provider
    // 2, encryption 3, status 4, actions 5. To move a panel, change its place in this list. Hidden
    // panels keep their position but take no room.
    for (QWidget *widget :
        { static_cast<QWidget *>(ui.accountShortcutsPanel), static_cast<QWidget *>(ui.syncFoldersPanel),
            static_cast<QWidget *>(ui.fileProviderMaintenancePanel), static_cast<QWidget *>(_encryptionPanel),
            static_cast<QWidget *>(ui.accountStatusPanel), static_cast<QWidget *>(ui.accountActionsPanel) }) {
        ui.verticalLayout_2->insertWidget(position++, widget);
    }
    // Added last so that it lies below all panels and swallows the spare height; otherwise the
    // panels would be stretched over a tall window.
    ui.verticalLayout_2->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));
}

// Builds the certificate button, the connection text and the encryption message. It must run
// before the later steps of buildForm(), which move the message and add a button to gridLayout_2.
void AccountSettings::buildStatusPanel()
{
    auto &ui = *_ui;
    // The connection line, and the encryption message that moves into its own panel below.
    ui.accountStatusPanel = panel(this, "accountStatusPanel");
    // Overrides the Minimum vertical policy that panel() sets.
    ui.accountStatusPanel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    ui.accountStatusLayout = named(new QVBoxLayout(ui.accountStatusPanel), "accountStatusLayout");
    ui.accountStatusLayout->setContentsMargins(0, 0, 0, 0);
    ui.accountStatus = named(new QWidget(ui.accountStatusPanel), "accountStatus");
    ui.gridLayout_2 = named(new QGridLayout(ui.accountStatus), "gridLayout_2");
    ui.sslButton = named(new SslButton(ui.accountStatus), "sslButton");
    ui.sslButton->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    ui.gridLayout_2->addWidget(ui.sslButton, 0, 0);
    ui.connectLabel = linkLabel(ui.accountStatus, "connectLabel");
    ui.connectLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    ui.gridLayout_2->addWidget(ui.connectLabel, 1, 0);
    ui.accountStatusLayout->addWidget(ui.accountStatus);

    // Made here although it ends up elsewhere: buildForm() relies on finding it in
    // accountStatusLayout when it takes it out.
    ui.encryptionMessage = named(new QWidget(ui.accountStatusPanel), "encryptionMessage");
    auto *encryptionLayout = named(new QVBoxLayout(ui.encryptionMessage), "encryptionMessageLayout");
    auto *headerLayout = named(new QHBoxLayout, "encryptionMessageHeaderLayout");
    ui.encryptionMessageIcon = named(new QLabel(ui.encryptionMessage), "encryptionMessageIcon");
    ui.encryptionMessageIcon->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    ui.encryptionMessageIcon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    headerLayout->addWidget(ui.encryptionMessageIcon);
    ui.encryptionMessageLabel = linkLabel(ui.encryptionMessage, "encryptionMessageLabel");
    ui.encryptionMessageLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    headerLayout->addWidget(ui.encryptionMessageLabel);
    encryptionLayout->addLayout(headerLayout);
    ui.encryptionMessageButtonsLayout = named(new QHBoxLayout, "encryptionMessageButtonsLayout");
    encryptionLayout->addLayout(ui.encryptionMessageButtonsLayout);
    ui.accountStatusLayout->addWidget(ui.encryptionMessage);
}

// Stacks the title, the banner, and the contents with the tree on top and the two notices below
// it. The notices are built by their own methods but share the contents layout, so the order of
// these calls is their order on the page.
void AccountSettings::buildFoldersPanel()
{
    auto &ui = *_ui;
    // The folders.
    ui.syncFoldersPanel = panel(this, "syncFoldersPanel");
    auto *foldersLayout = named(new QVBoxLayout(ui.syncFoldersPanel), "syncFoldersPanelLayout");
    ui.syncFoldersPanelTitle = boldTitle(ui.syncFoldersPanel, "syncFoldersPanelTitle", tr("Classic sync"));
    foldersLayout->addWidget(ui.syncFoldersPanelTitle);
    // The file-provider banner belongs to another platform's integration; it is never shown here.
    ui.fileProviderConflictBanner = named(new QWidget(ui.syncFoldersPanel), "fileProviderConflictBanner");
    ui.fileProviderConflictBanner->hide();
    foldersLayout->addWidget(ui.fileProviderConflictBanner);
    ui.syncFoldersPanelContents = named(new QWidget(ui.syncFoldersPanel), "syncFoldersPanelContents");
    auto *contentsLayout = named(new QVBoxLayout(ui.syncFoldersPanelContents), "syncFoldersLayout");
    contentsLayout->setContentsMargins(0, 0, 0, 0);
    ui._folderList = named(new FolderStatusView(ui.syncFoldersPanelContents), "_folderList");
    // Makes the view emit customContextMenuRequested, which the constructor connects to the menu
    // slot, in place of handling the click itself.
    ui._folderList->setContextMenuPolicy(Qt::CustomContextMenu);
    ui._folderList->setFrameShape(QFrame::NoFrame);
    // Double clicks and keys must not open an editor in a row; check boxes still work, since they
    // do not go through an editor.
    ui._folderList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    ui._folderList->setAnimated(true);
    contentsLayout->addWidget(ui._folderList);

    buildSelectiveSyncStatus(contentsLayout);
    buildBigFolderNotice(contentsLayout);
    foldersLayout->addWidget(ui.syncFoldersPanelContents);
}

// Builds the strip with the warning text and the Cancel and Apply buttons. The constructor hides
// it right away, and slotSelectiveSyncChanged() unfolds it once a box has been changed.
void AccountSettings::buildSelectiveSyncStatus(QVBoxLayout *contentsLayout)
{
    auto &ui = *_ui;
    ui.selectiveSyncStatus = named(new QWidget(ui.syncFoldersPanelContents), "selectiveSyncStatus");
    auto *statusRow = named(new QHBoxLayout(ui.selectiveSyncStatus), "horizontalLayout_3");
    auto *statusColumn = named(new QVBoxLayout, "verticalLayout_3");
    ui.selectiveSyncLabel = linkLabel(ui.selectiveSyncStatus, "selectiveSyncLabel");
    ui.selectiveSyncLabel->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Maximum);
    ui.selectiveSyncLabel->setText(tr("Unchecked folders will be <b>removed</b> from your local file system and will "
                                      "not be synchronized to this computer anymore"));
    statusColumn->addWidget(ui.selectiveSyncLabel);
    statusRow->addLayout(statusColumn);
    ui.selectiveSyncButtons = named(new QWidget(ui.selectiveSyncStatus), "selectiveSyncButtons");
    auto *buttonsRow = named(new QHBoxLayout(ui.selectiveSyncButtons), "horizontalLayout");
    buttonsRow->setContentsMargins(0, 0, 0, 0);
    ui.selectiveSyncCancel = named(new QPushButton(tr("Cancel"), ui.selectiveSyncButtons), "selectiveSyncCancel");
    ui.selectiveSyncApply = named(new QPushButton(tr("Apply"), ui.selectiveSyncButtons), "selectiveSyncApply");
    for (auto *button : { ui.selectiveSyncCancel, ui.selectiveSyncApply }) {
        button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Maximum);
        buttonsRow->addWidget(button);
    }
    statusRow->addWidget(ui.selectiveSyncButtons);
    contentsLayout->addWidget(ui.selectiveSyncStatus);
}

// The label is a plain QLabel and not made by linkLabel(), because its links lead to rows of the
// tree: linkLabel() would hand them to the browser. The constructor connects them to
// slotLinkActivated() instead, and the three buttons directly to the model.
void AccountSettings::buildBigFolderNotice(QVBoxLayout *contentsLayout)
{
    auto &ui = *_ui;
    ui.bigFolderUi = named(new QWidget(ui.syncFoldersPanelContents), "bigFolderUi");
    auto *bigFolderLayout = named(new QVBoxLayout(ui.bigFolderUi), "verticalLayout");
    bigFolderLayout->setContentsMargins(0, 0, 0, 0);
    // Rich text always: every name in it is escaped, so a folder called "<b>x</b>" reads as it is called.
    ui.selectiveSyncNotification = named(new QLabel(ui.bigFolderUi), "selectiveSyncNotification");
    ui.selectiveSyncNotification->setStyleSheet(QStringLiteral("color: red"));
    ui.selectiveSyncNotification->setWordWrap(true);
    ui.selectiveSyncNotification->setTextFormat(Qt::RichText);
    bigFolderLayout->addWidget(ui.selectiveSyncNotification);
    auto *bigFolderButtons = named(new QHBoxLayout, "horizontalLayout_2");
    bigFolderButtons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    ui.bigFolderSyncAll = named(new QPushButton(tr("Synchronize all"), ui.bigFolderUi), "bigFolderSyncAll");
    ui.bigFolderSyncNone = named(new QPushButton(tr("Synchronize none"), ui.bigFolderUi), "bigFolderSyncNone");
    ui.bigFolderApply = named(new QPushButton(tr("Apply manual changes"), ui.bigFolderUi), "bigFolderApply");
    for (auto *button : { ui.bigFolderSyncAll, ui.bigFolderSyncNone, ui.bigFolderApply }) {
        bigFolderButtons->addWidget(button);
    }
    bigFolderLayout->addLayout(bigFolderButtons);
    contentsLayout->addWidget(ui.bigFolderUi);
}

void AccountSettings::buildShortcutsPanel()
{
    auto &ui = *_ui;
    // The shortcuts to the tray's windows.
    ui.accountShortcutsPanel = panel(this, "accountShortcutsPanel");
    ui.accountShortcutsPanelContents
        = panelContents(ui.accountShortcutsPanel, "accountShortcutsPanelLayout", "accountShortcutsPanelContents");
    auto *shortcutsLayout = named(new QGridLayout(ui.accountShortcutsPanelContents), "accountShortcutsLayout");
    shortcutsLayout->setContentsMargins(0, 0, 0, 0);
    // The helper takes the translation context as an argument because these texts are looked up
    // under the names of the windows they open and not under this page's name. It also gives the
    // button its object name and its cell, so the calls below read as a table of the grid.
    auto shortcut = [&](const char *name, const char *context, const char *text, int row, int column) {
        auto *button = named(
            new QPushButton(QCoreApplication::translate(context, text), ui.accountShortcutsPanelContents), name);
        button->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Fixed);
        shortcutsLayout->addWidget(button, row, column);
        return button;
    };
    ui.activitiesShortcutButton = shortcut("activitiesShortcutButton", "ActivitiesWindow", "Activities", 0, 0);
    ui.searchShortcutButton = shortcut("searchShortcutButton", "SearchWindow", "Search", 0, 1);
    ui.userStatusShortcutButton = shortcut("userStatusShortcutButton", "UserStatusWindow", "Online status", 1, 0);
    ui.assistantShortcutButton = shortcut("assistantShortcutButton", "AssistantWindow", "Assistant", 1, 1);
}

// The texts set here are those of an ordinary account that is signed in. slotAccountStateChanged()
// replaces them for a signed-out account or a public share before the page is first seen.
void AccountSettings::buildActionsPanel()
{
    auto &ui = *_ui;
    // Log out, log in, remove.
    ui.accountActionsPanel = panel(this, "accountActionsPanel");
    ui.accountActionsPanelContents
        = panelContents(ui.accountActionsPanel, "accountActionsPanelLayout", "accountActionsPanelContents");
    auto *actionsLayout = named(new QHBoxLayout(ui.accountActionsPanelContents), "accountActionsLayout");
    actionsLayout->setContentsMargins(0, 0, 0, 0);
    ui.accountActionsDescription = named(new QLabel(ui.accountActionsPanelContents), "accountActionsDescription");
    ui.accountActionsDescription->setWordWrap(true);
    ui.accountActionsDescription->setTextFormat(Qt::PlainText);
    actionsLayout->addWidget(ui.accountActionsDescription);
    ui._toggleSignInOutButton
        = named(new QPushButton(tr("Log out"), ui.accountActionsPanelContents), "_toggleSignInOutButton");
    ui._removeAccountButton
        = named(new QPushButton(tr("Remove account"), ui.accountActionsPanelContents), "_removeAccountButton");
    for (auto *button : { ui._toggleSignInOutButton, ui._removeAccountButton }) {
        button->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Maximum);
        actionsLayout->addWidget(button);
    }
}

QTreeView *AccountSettings::folderList() const
{
    return _ui->_folderList;
}

AccountPtr AccountSettings::account() const
{
    return _accountState->account();
}

QSize AccountSettings::sizeHint() const
{
    // The width is fixed at 720 whatever the contents ask for; only the height follows the layout.
    return { 720, QWidget::sizeHint().height() };
}

// Tells the quota watcher whether anyone is looking. isVisible() decides and not the type of the
// event: Qt also counts a minimized window as visible, so a hide sent by the window system for
// minimizing does not stop the updates.
bool AccountSettings::event(QEvent *event)
{
    if (event->type() == QEvent::Show || event->type() == QEvent::Hide) {
        _userInfo.setActive(isVisible());
    }
    if (event->type() == QEvent::Show) {
        // One folder (and the add-folder row): show its subfolders right away.
        if (_model->rowCount() <= 2) {
            _ui->_folderList->setExpanded(_model->index(0, 0), true);
        }
    }
    // The event is only observed here. The base class still has to see it, since it dispatches
    // Show, Hide and everything else to the widget's handlers.
    return QWidget::event(event);
}

// --- connection, quota, account actions ------------------------------------------------------------------------

void AccountSettings::slotUpdateQuota(qint64 total, qint64 used)
{
    // A figure the server gets wrong (used below zero) is never shown as a negative size.
    used = std::max<qint64>(used, 0);
    // Three cases by total. A positive total gives "used of total". A total below -1, for instance
    // -3, gives the used size alone. For 0 and -1 the text is cleared, and the connection line
    // then appears without brackets.
    if (total > 0) {
        _quotaText = tr("%1 of %2 in use").arg(Utility::octetsToString(used), Utility::octetsToString(total));
    } else if (total < -1) {
        _quotaText = tr("%1 in use").arg(Utility::octetsToString(used));
    } else {
        _quotaText.clear();
    }
    // The quota text is part of the connection line, so the whole line is rebuilt to show it.
    slotAccountStateChanged();
}

// The central refresh of the page, run at construction, on each change of the connection state and
// on each quota update. It must therefore stay safe to repeat: everything below either sets a
// value outright or is guarded, like the encryption set-up.
void AccountSettings::slotAccountStateChanged()
{
    const auto state = _accountState->state();
    const auto account = this->account();
    // The labels take rich text, so the application's name is escaped before it goes into any of
    // the messages.
    const auto appName = Utility::escape(Theme::instance()->appNameGUI());

    QString text;
    QStringList errors;
    if (state == AccountState::Disconnected) {
        text = tr("No %1 connection configured.").arg(appName);
    } else {
        _ui->sslButton->updateAccountState(_accountState);
        // Rows show the state of the connection too, so they are refreshed along with the text.
        for (auto *folder : _folders->liveFolders()) {
            _model->slotUpdateFolderState(folder);
        }

        auto url = account->url();
        // The address is shown on screen and used as a link, so a password contained in it is cut
        // from this local copy; the account's own URL is not touched.
        url.setPassword({});
        // Escaped once and used twice, for the link target and for the visible text. An "&" in the
        // address becomes "&amp;" in the markup, and the label turns it back when it reports the
        // link.
        const auto escapedUrl = Utility::escape(url.toString());
        const auto server = QStringLiteral("<a href=\"%1\">%2</a>").arg(escapedUrl, escapedUrl);
        auto serverWithUser = server;
        // Without credentials there is no user to name, and the messages fall back to the bare
        // server link.
        if (auto *credentials = account->credentials()) {
            // The display name comes first and the login name stands in while it is empty. Either
            // one is escaped where it is inserted.
            auto user = account->davDisplayName();
            if (user.isEmpty()) {
                user = credentials->user();
            }
            serverWithUser = tr("%1 as %2").arg(server, Utility::escape(user));
        }

        switch (state) {
        case AccountState::SignedOut:
            text = tr("Signed out from %1.").arg(serverWithUser);
            break;
        case AccountState::Connected:
            // With a quota text of "2 GB of 5 GB in use", the line ends in that text in brackets;
            // with an empty one the short form is used, so no empty brackets appear.
            text = _quotaText.isEmpty() ? tr("Connected to %1.").arg(serverWithUser)
                                        : tr("Connected to %1 (%2).").arg(serverWithUser, _quotaText);
            // A connected account can still show the error style: the warning goes into errors,
            // which is what showConnectionLabel() looks at.
            if (account->serverVersionUnsupported()) {
                errors << tr("The server version %1 is unsupported! Proceed at your own risk.")
                              .arg(Utility::escape(account->serverVersion()));
            }
            break;
        case AccountState::ServiceUnavailable:
            text = tr("Server %1 is temporarily unavailable.").arg(server);
            break;
        case AccountState::RedirectDetected:
            text = tr("Server %1 is currently being redirected, or your connection is behind a captive portal.")
                       .arg(server);
            break;
        case AccountState::MaintenanceMode:
            text = tr("Server %1 is currently in maintenance mode.").arg(server);
            break;
        case AccountState::NetworkError:
            // The server that cannot be reached, not this program; the connection check's texts say why.
            text = tr("Unable to connect to %1.").arg(server);
            errors = _accountState->connectionErrors();
            break;
        case AccountState::ConfigurationError:
            text = tr("Server configuration error: %1 at %2.").arg(appName, server);
            errors = _accountState->connectionErrors();
            break;
        case AccountState::AskingCredentials:
            text = tr("Connecting to %1 …").arg(serverWithUser);
            break;
        case AccountState::NeedToSignTermsOfService:
            text = tr("You need to accept the terms of service at %1.").arg(server);
            break;
        // Handled before the switch, so this case is never reached; it keeps the switch complete
        // over the states.
        case AccountState::Disconnected:
            break;
        }
        // The errors are the server's or the network's words: text, never markup.
        if (state == AccountState::NetworkError || state == AccountState::ConfigurationError) {
            for (auto &error : errors) {
                error = Utility::escape(error);
            }
        }
    }
    showConnectionLabel(text, errors);

    // A public share has no login of its own, so the button for it disappears, and removing the
    // account is worded as leaving the share. slotToggleSignInState() makes the same check.
    const bool publicShare = account->isPublicShareLink();
    _ui->_toggleSignInOutButton->setVisible(!publicShare);
    _ui->_toggleSignInOutButton->setText(_accountState->isSignedOut() ? tr("Log in") : tr("Log out"));
    _ui->_removeAccountButton->setText(publicShare ? tr("Leave share") : tr("Remove account"));
    _ui->accountActionsDescription->setText(publicShare
            ? tr("Remove this public share connection from the client.")
            : tr("Log out, log back in, or remove this account from the client."));

    updateAccountShortcutVisibility();
    // Affects expanding by the user only; setExpanded() calls from code still work. The branch
    // below relies on that when it collapses rows after expanding has been forbidden.
    _ui->_folderList->setItemsExpandable(state == AccountState::Connected);

    if (state == AccountState::Connected) {
        // With unapplied checkbox changes the rows are opened again, so that the user sees what is
        // still waiting for Apply or Cancel.
        if (_model->isDirty()) {
            doExpand();
        }
        refreshSelectiveSyncStatus();
        // The first connected state of a page that was created offline ends here. The flag is
        // shared with the constructor, so the set-up is not repeated on later reconnects or quota
        // updates.
        if (!_e2eSetUpDone) {
            setupE2eEncryption();
            _e2eSetUpDone = true;
        }
        // Has to follow the set-up, which hides the panel while encryption is not ready; this call
        // shows it again when the server offers encryption.
        checkClientSideEncryptionState();
    } else {
        // Away from the Connected state every top row is closed, which goes with expanding being
        // switched off above.
        for (int row = 0; row < _model->rowCount(); ++row) {
            const auto index = _model->index(row, 0);
            if (_ui->_folderList->isExpanded(index)) {
                _ui->_folderList->setExpanded(index, false);
            }
        }
        refreshSelectiveSyncStatus();
    }
}

// Takes the errors by value because the message is put in front of them. A message with one error
// gives "message<br>error" on a red box; with no errors the plain message stands on the page's own
// background.
void AccountSettings::showConnectionLabel(const QString &message, QStringList errors)
{
    static const auto errorStyle
        = QStringLiteral("color:#ffffff; background-color:#bb4d4d;padding:5px;border-width: 1px; border-style: solid; "
                         "border-color: #aaaaaa;border-radius:5px;");
    if (!errors.isEmpty()) {
        errors.prepend(message);
        auto text = errors.join(QStringLiteral("<br>"));
        qCDebug(lcAccountSettings) << text;
        // The red background is fixed by the style sheet, so the link colour is fixed too. The
        // other branch picks a link colour that suits the current background.
        Theme::replaceLinkColorString(text, QColor(0xc1, 0xc8, 0xe6));
        _ui->connectLabel->setText(text);
        _ui->connectLabel->setStyleSheet(errorStyle);
    } else {
        auto text = message;
        Theme::replaceLinkColorStringBackgroundAware(text);
        _ui->connectLabel->setText(text);
        // Clears the red box left over from an earlier error; without this the style would outlive
        // the fault.
        _ui->connectLabel->setStyleSheet({});
    }
    _ui->connectLabel->setToolTip({});
    // An empty message hides the whole status row, including the certificate and connection
    // settings buttons in it.
    _ui->accountStatus->setVisible(!message.isEmpty());
}

// One button serves both directions, and the account's current state decides. A public share
// returns early, matching the hidden button.
void AccountSettings::slotToggleSignInState()
{
    if (account()->isPublicShareLink()) {
        return;
    }
    if (_accountState->isSignedOut()) {
        // Done before signIn() so that the new attempt starts without the earlier rejections.
        account()->resetRejectedCertificates();
        _accountState->signIn();
    } else {
        _accountState->signOutByUser();
    }
}

void AccountSettings::slotRemoveAccount()
{
    auto *users = UserModel::instance();
    const auto id = users->findUserIdForAccount(_accountState);
    // A negative id means that the user list does not hold this account, and then nothing is
    // removed.
    if (id >= 0) {
        users->removeAccount(id);
    }
}

// Called both on state changes and on capability changes. The first two buttons need a connection
// alone; the other two also need the server's capability, so a connected account without either
// still shows activities and search.
void AccountSettings::updateAccountShortcutVisibility()
{
    const bool connected = _accountState->isConnected();
    const auto &capabilities = account()->capabilities();
    _ui->accountShortcutsPanel->setVisible(connected);
    _ui->activitiesShortcutButton->setVisible(connected);
    _ui->searchShortcutButton->setVisible(connected);
    _ui->userStatusShortcutButton->setVisible(connected && capabilities.userStatus());
    _ui->assistantShortcutButton->setVisible(connected && capabilities.bmAssistantEnabled());
}

// The icons are drawn for the palette in force at the time of the call, which is why
// slotStyleChanged() has to call this again after a switch between light and dark.
void AccountSettings::updateShortcutIcons()
{
    const auto &palette = this->palette();
    _ui->activitiesShortcutButton->setIcon(
        Theme::createColorAwareIcon(QStringLiteral(":/client/theme/black/activity.svg"), palette));
    _ui->userStatusShortcutButton->setIcon(
        Theme::createColorAwareIcon(QStringLiteral(":/client/theme/black/user.svg"), palette));
    _ui->assistantShortcutButton->setIcon(
        Theme::createColorAwareIcon(QStringLiteral(":/client/theme/black/bm-assistant-app.svg"), palette));
    _ui->searchShortcutButton->setIcon(
        Theme::createColorAwareIcon(QStringLiteral(":/client/theme/black/search.svg"), palette));
}

// Works on the text already in the label: the colour is written into the link markup itself, so a
// new palette means rewriting that markup and setting it again.
void AccountSettings::customizeStyle()
{
    auto text = _ui->connectLabel->text();
    Theme::replaceLinkColorStringBackgroundAware(text);
    _ui->connectLabel->setText(text);
    // The selector names the button and its enabled state, so a disabled button keeps the usual
    // greyed look.
    _ui->_removeAccountButton->setStyleSheet(QStringLiteral("QPushButton#_removeAccountButton:enabled { color: %1; }")
                                                 .arg(Theme::instance()->destructiveActionTextColor().name()));
}

// The page restyles its own widgets first and then emits the signal, which the constructor passes
// on to the row delegate.
void AccountSettings::slotStyleChanged()
{
    customizeStyle();
    updateShortcutIcons();
    Q_EMIT styleChanged();
}

void AccountSettings::updateSyncFoldersPanelVisibility()
{
    _ui->syncFoldersPanel->setVisible(true);
    _ui->fileProviderConflictBanner->setVisible(false);
    _ui->fileProviderMaintenancePanel->setVisible(false);
}

// Builds a new dialog for every click, with fresh NetworkSettings for this account.
// WA_DeleteOnClose ends both together, so no pointer to the dialog is kept.
void AccountSettings::showConnectionSettingsDialog()
{
    auto *dialog = new QDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setObjectName(QStringLiteral("connectionSettingsDialog"));
    dialog->setWindowTitle(tr("Connection settings"));
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    auto *settings = new NetworkSettings(account(), _folders, dialog);
    if (settings->layout()) {
        // The dialog's layout already has a margin of 12; the margins of the settings widget would
        // otherwise add to it.
        settings->layout()->setContentsMargins(0, 0, 0, 0);
    }
    layout->addWidget(settings);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    // A Close button has the reject role, so rejected is the signal that it sends; accepted never
    // comes from this box.
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog->resize(settings->sizeHint());
    dialog->setWindowModality(Qt::WindowModal);
    // open() returns at once. With window modality the page's window is blocked while the event
    // loop goes on as usual.
    dialog->open();
}

// Reveals the folder named in a link of the big-folder notice. A link without the marker, an
// unknown alias or a path that the tree does not list ends the search without changing the
// selection.
void AccountSettings::slotLinkActivated(const QString &link)
{
    // "Photos/2024?folder=3" splits into "Photos/2024" and "3". Fewer than two parts means that
    // the link is not one of this page's own.
    const auto parts = link.split(QLatin1String(folderMarker));
    if (parts.size() < 2) {
        return;
    }
    // The label hands the link back with the escaping of the text undone.
    const auto path = withoutTrailingSlash(parts.at(0));
    auto *folder = _folders->folder(parts.at(1));
    if (!folder) {
        return;
    }
    auto *view = _ui->_folderList;
    // An empty path stands for the folder's own row. That row is opened before the subfolder is
    // looked up, and it stays open even if the lookup then fails.
    const auto folderIndex = _model->indexForPath(folder, QString());
    if (!view->isExpanded(folderIndex)) {
        view->setExpanded(folderIndex, true);
    }
    const auto index = _model->indexForPath(folder, path);
    if (!index.isValid()) {
        qCWarning(lcAccountSettings) << "Unable to find a valid index for " << path;
        return;
    }
    // Walks up from the target and opens each closed ancestor, so that the row is really laid out
    // when scrollTo() looks for it.
    for (auto parent = index.parent(); parent.isValid(); parent = parent.parent()) {
        if (!view->isExpanded(parent)) {
            view->setExpanded(parent, true);
        }
    }
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setCurrentIndex(index);
    view->scrollTo(index);
}

void AccountSettings::slotOpenKQ()
{
    // A default-constructed QUrl is not valid, so nothing opens as long as no address has been
    // set.
    if (_kqUrl.isValid()) {
        Utility::openBrowser(_kqUrl);
    }
}

void AccountSettings::slotResetFileProviderDomain() { }

void AccountSettings::setEncryptionMessageIcon(const QIcon &icon)
{
    // A null icon clears the label and also hides it, so that no gap is left beside the text.
    if (icon.isNull()) {
        _ui->encryptionMessageIcon->clear();
        _ui->encryptionMessageIcon->hide();
        return;
    }
    // The size comes from the style's small icon metric and not from a fixed number of pixels, so
    // the icon follows the platform.
    const auto size = style()->pixelMetric(QStyle::PM_SmallIconSize);
    _ui->encryptionMessageIcon->setPixmap(icon.pixmap(QSize(size, size), QIcon::Normal, QIcon::Off));
    _ui->encryptionMessageIcon->show();
}

// --- folder actions and menus -------------------------------------------------------------------------------------

QString AccountSettings::currentFolderAlias() const
{
    // Reads the current row and not the selection. With no current row the result is an empty
    // string, which the callers treat as "no folder".
    const auto index = _ui->_folderList->selectionModel()->currentIndex();
    return index.isValid() ? _model->data(index, FolderStatusModel::AliasRole).toString() : QString();
}

// The alias is looked up with the folder manager on every call, so a folder that has been removed
// yields null and not an old pointer. Callers must check for null.
Folder *AccountSettings::currentFolder() const
{
    const auto alias = currentFolderAlias();
    return alias.isEmpty() ? nullptr : _folders->folder(alias);
}

// Serves the right click and also the options button, for which slotFolderListClicked() passes the
// cursor position on. The position is in viewport coordinates, as indexAt() expects. Subfolder
// rows get their own menu and other rows get none.
void AccountSettings::slotCustomContextMenuRequested(const QPoint &pos)
{
    auto *view = _ui->_folderList;
    const auto index = view->indexAt(pos);
    if (!index.isValid()) {
        return;
    }
    const auto type = _model->itemType(index);
    if (type == FolderStatusModel::SubFolderRow) {
        slotSubfolderContextMenuRequested(index, pos);
        return;
    }
    if (type != FolderStatusModel::FolderRow) {
        return;
    }

    // The entries' slots work on the current row, so the row under the cursor has to become
    // current first, or they would act on another folder.
    view->setCurrentIndex(index);
    const auto alias = _model->data(index, FolderStatusModel::AliasRole).toString();
    const bool paused = _model->data(index, FolderStatusModel::SyncPausedRole).toBool();
    const bool connected = _model->data(index, FolderStatusModel::AccountConnectedRole).toBool();
    auto *folder = _folders->folder(alias);
    if (!folder) {
        return;
    }
    const auto *theme = Theme::instance();

    auto *menu = new QMenu(view);
    // The menu is shown with popup(), which returns at once, so it must live on the heap and
    // delete itself when it closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName(QStringLiteral("folderMenu"));

    connect(menu->addAction(tr("Open folder")), &QAction::triggered, this, &AccountSettings::slotOpenCurrentFolder);
    connect(menu->addAction(tr("Edit Ignored Files")), &QAction::triggered, this,
        &AccountSettings::slotEditCurrentIgnoredFiles);
    auto *createFolder = menu->addAction(tr("Create new folder"));
    connect(createFolder, &QAction::triggered, this, &AccountSettings::slotOpenMakeFolderDialog);
    // A folder can only be created inside a local folder that exists at this moment.
    createFolder->setEnabled(QFile::exists(folder->path()));

    // The entries keep their places whatever the folder's state: what does not apply now is disabled, so that
    // a click meant for one entry never lands on another.
    if (folder->supportsSelectiveSync()) {
        auto *choose = menu->addAction(tr("Choose what to sync"));
        // Disabled while the row is already open, since the entry does nothing more than expand
        // the rows.
        choose->setEnabled(connected && !view->isExpanded(index));
        connect(choose, &QAction::triggered, this, &AccountSettings::doExpand);
    }

    auto *force = menu->addAction(folder->isSyncRunning() ? tr("Restart sync") : tr("Force sync now"));
    // Forcing a sync makes sense only online and for a folder that is not paused; during a run the
    // same entry reads as a restart.
    force->setEnabled(connected && !paused);
    connect(force, &QAction::triggered, this, &AccountSettings::slotForceSyncCurrentFolder);
    // triggered() carries a bool, which becomes the slot's terminate argument. For an action that
    // cannot be checked it is false, so a click from the menu always starts with the variant that
    // asks before it ends a running sync.
    connect(menu->addAction(paused ? tr("Resume sync") : tr("Pause sync")), &QAction::triggered, this,
        &AccountSettings::slotEnableCurrentFolder);
    connect(menu->addAction(tr("Remove folder sync connection")), &QAction::triggered, this,
        &AccountSettings::slotRemoveCurrentFolder);

    if (folder->virtualFilesEnabled()) {
        auto *availability = menu->addMenu(tr("Availability"));
        auto *alwaysLocal = availability->addAction(Utility::vfsPinActionText());
        // When the theme enforces virtual files, neither pinning the whole folder as local nor
        // switching the feature off is offered as an enabled entry.
        alwaysLocal->setEnabled(!theme->enforceVirtualFilesSyncFolder());
        connect(alwaysLocal, &QAction::triggered, this,
            [this] { slotSetCurrentFolderAvailability(PinState::AlwaysLocal); });
        connect(availability->addAction(Utility::vfsFreeSpaceActionText()), &QAction::triggered, this,
            [this] { slotSetCurrentFolderAvailability(PinState::OnlineOnly); });

        auto *disable = menu->addAction(tr("Disable virtual file support …"));
        disable->setEnabled(!theme->enforceVirtualFilesSyncFolder());
        connect(disable, &QAction::triggered, this, &AccountSettings::slotDisableVfsCurrentFolder);
    }

    // The entry to enable virtual files needs all of these: the theme allows and shows the option,
    // the folder does not use them yet, some mode is available and works at this path, and that
    // mode is either the Windows cloud files one or experimental options are switched on.
    const auto mode = bestAvailableVfsMode();
    if (!theme->disableVirtualFilesSyncFolder() && theme->showVirtualFilesOption() && !folder->virtualFilesEnabled()
        && mode != Vfs::Off && Vfs::checkAvailability(folder->path(), mode)
        && (mode == Vfs::WindowsCfApi || ConfigFile().showExperimentalOptions())) {
        const auto experimental = mode == Vfs::WindowsCfApi ? QString() : tr("(experimental)");
        auto *enable = menu->addAction(tr("Enable virtual file support %1 …").arg(experimental));
        // A folder that is the root of a Windows drive shows the entry greyed out.
        enable->setEnabled(!Utility::isPathWindowsDrivePartitionRoot(folder->path()));
        connect(enable, &QAction::triggered, this, &AccountSettings::slotEnableVfsCurrentFolder);
    }

    menu->popup(view->mapToGlobal(pos));
}

void AccountSettings::slotSubfolderContextMenuRequested(const QModelIndex &idx, const QPoint &point)
{
    Q_UNUSED(point)
    QMenu menu;
    menu.setObjectName(QStringLiteral("subfolderMenu"));
    const auto localPath = _model->data(idx, FolderStatusModel::LocalPathRole).toString();
    auto *info = _model->infoForIndex(idx);
    // Evaluated once when the menu opens. It controls both opening the folder and creating a new
    // one in it.
    const bool exists = QFile::exists(localPath);

    auto *open = menu.addAction(tr("Open folder"));
    open->setEnabled(exists);
    connect(open, &QAction::triggered, this, &AccountSettings::slotOpenCurrentLocalSubFolder);

    // True for exactly one level below a folder row: the parent is valid and the grandparent is
    // not. With a sync folder Work holding Docs, which holds 2024, Docs qualifies, while 2024 and
    // Work itself do not.
    const bool directChild = idx.parent().isValid() && !idx.parent().parent().isValid();
    // Encrypting is offered for a plain, not external subfolder of the first level, on a server
    // that supports it, with no encrypted folder above. markSubfolderEncryptedAt() repeats the
    // checks on encryption once the entry is chosen.
    if (info && account()->capabilities().clientSideEncryptionAvailable() && !info->_isEncrypted
        && !_model->hasEncryptedAncestor(idx) && !info->_isExternal && directChild) {
        auto *encrypt = menu.addAction(tr("Encrypt"));
        // Only an empty folder can be encrypted: for one with contents here or on the server the entry is shown
        // disabled, with the reason.
        const bool hasContents = info->_size > 0 || !info->_subs.isEmpty()
            || (exists && !QDir(localPath).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
        if (hasContents) {
            encrypt->setEnabled(false);
            encrypt->setToolTip(tr("Only an empty folder can be encrypted."));
            menu.setToolTipsVisible(true);
        }
        // The tree may be rebuilt while the menu waits (a run, a new big folder, the end of the encryption
        // set-up): the node is found again by its path when the entry is chosen.
        QPointer<Folder> encryptFolder = info->_folder;
        const auto encryptPath = info->_path;
        connect(encrypt, &QAction::triggered, this,
            [this, encryptFolder, encryptPath] { markSubfolderEncryptedAt(encryptFolder, encryptPath); });
    }

    connect(menu.addAction(tr("Edit Ignored Files")), &QAction::triggered, this,
        &AccountSettings::slotEditCurrentLocalIgnoredFiles);
    auto *create = menu.addAction(tr("Create new folder"));
    create->setEnabled(exists);
    connect(create, &QAction::triggered, this, &AccountSettings::slotOpenMakeFolderDialog);

    if (info && info->_folder && info->_folder->virtualFilesEnabled()) {
        QPointer<Folder> folder = info->_folder;
        const auto trimmed = withoutTrailingSlash(info->_path);
        // The journal is asked whether this path is the mangled name of an encrypted item. If a
        // valid record comes back, its own path is used for the pin; if not, or if the query
        // fails, the path from the tree without its slash remains.
        auto path = trimmed;
        SyncJournalFileRecord record;
        if (!folder->journalDb()->getFileRecordByE2eMangledName(trimmed, &record)) {
            // The subfolder menu reports journal trouble under the folder model's own category.
            qCWarning(lcFolderStatus) << "Could not get file record by E2E Mangled Name from local DB" << trimmed;
        }
        if (record.isValid()) {
            path = QString::fromUtf8(record._path);
        }
        auto *availability = menu.addMenu(tr("Availability"));
        // The lambda holds a guarded pointer and a copied path, never the tree node, since the
        // node may be rebuilt while the menu is open. A folder that has gone makes the click do
        // nothing.
        connect(availability->addAction(Utility::vfsPinActionText()), &QAction::triggered, this, [this, folder, path] {
            if (folder) {
                slotSetSubFolderAvailability(folder, path, PinState::AlwaysLocal);
            }
        });
        connect(availability->addAction(Utility::vfsFreeSpaceActionText()), &QAction::triggered, this,
            [this, folder, path] {
                if (folder) {
                    slotSetSubFolderAvailability(folder, path, PinState::OnlineOnly);
                }
            });
    }

    // exec() runs its own event loop until the menu closes, which is why the menu can live on the
    // stack here, and why info must not be used after this point.
    menu.exec(QCursor::pos());
}

void AccountSettings::slotAddFolder()
{
    // A local copy for the lambda below: it must not go through the page, which may itself be in
    // destruction when it deletes the wizard.
    auto *folders = _folders;
    _folders->setSyncEnabled(false);
    auto *wizard = new FolderWizard(account(), _folders, this);
    wizard->setAttribute(Qt::WA_DeleteOnClose);
    // Syncing stays off while the wizard is open, and whatever ends it switches it on again: Finish, Cancel, or
    // the page going with its account (removed, wiped), which deletes the wizard without an answer.
    connect(wizard, &QObject::destroyed, folders, [folders] { folders->setSyncEnabled(true); });
    connect(wizard, &QDialog::accepted, this, &AccountSettings::slotFolderWizardAccepted);
    connect(wizard, &QDialog::rejected, this, &AccountSettings::slotFolderWizardRejected);
    wizard->open();
}

// Turns the wizard's answers into a folder. The slot has to be reached through the wizard's
// signal, because it reads its fields from sender(); a direct call finds no wizard and returns.
void AccountSettings::slotFolderWizardAccepted()
{
    auto *wizard = qobject_cast<FolderWizard *>(sender());
    if (!wizard) {
        return;
    }
    auto *folders = _folders;
    qCInfo(lcAccountSettings) << "Folder wizard completed";

    FolderDefinition definition;
    definition.localPath = FolderDefinition::prepareLocalPath(wizard->field(QStringLiteral("sourceFolder")).toString());
    definition.targetPath = FolderDefinition::prepareTargetPath(wizard->property("targetPath").toString());
    const bool useVirtualFiles = wizard->property("useVirtualFiles").toBool();
    if (useVirtualFiles) {
        // The best mode may still be Off on a system without support, so asking for virtual files
        // in the wizard does not guarantee a virtual folder. The pin step below checks both
        // conditions.
        definition.virtualFilesMode = bestAvailableVfsMode();
    }

    // For the messages only: native separators, and escaped because they are rich text. The
    // definition keeps its own form of the path.
    const auto nativePath = Utility::escape(QDir::toNativeSeparators(definition.localPath));
    QDir dir(definition.localPath);
    if (!dir.exists()) {
        qCInfo(lcAccountSettings) << "Creating folder" << definition.localPath;
        // mkpath(".") creates the directory that dir itself points to, together with any missing
        // parents.
        if (!dir.mkpath(QStringLiteral("."))) {
            UserPrompt::warn(this, tr("Folder creation failed"),
                tr("<p>Could not create local folder <i>%1</i>.</p>").arg(nativePath));
            // The early exit switches syncing on by itself, without waiting for the wizard to be
            // destroyed.
            _folders->setSyncEnabled(true);
            return;
        }
    }
    // Done before the folder is registered, so that permissions and the file manager link are in
    // place when the sync first touches the directory.
    FileSystem::setFolderMinimumPermissions(definition.localPath);
    Utility::setupFavLink(definition.localPath);
    definition.ignoreHiddenFiles = _folders->ignoreHiddenFiles();
    // The identifier is created only when folders are shown in the file manager's sidebar;
    // otherwise it stays null.
    if (_folders->showsInFileManagerSidebar()) {
        definition.navigationPaneClsid = QUuid::createUuid();
    }
    const auto blackList = wizard->property("selectiveSyncBlackList").toStringList();

    _folders->setSyncEnabled(true);
    auto *folder = folders->addFolder(_accountState, definition);
    if (!folder) {
        UserPrompt::warn(this, tr("Folder creation failed"),
            tr("<p>Could not add the folder sync connection for <i>%1</i>.</p>").arg(nativePath));
        return;
    }
    if (definition.virtualFilesMode != Vfs::Off && useVirtualFiles) {
        // New contents start as online-only placeholders. The pin is set before the first run is
        // scheduled, so that this run does not begin by downloading everything.
        folder->setRootPinState(PinState::OnlineOnly);
    }
    // Both lists are written before scheduleAllFolders(), so the first run already knows which
    // folders the user left out in the wizard.
    folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);
    folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, { QStringLiteral("/") });
    _folders->scheduleAllFolders();
    // The model listens to this signal and rebuilds the tree with the new folder in it.
    Q_EMIT folderChanged();
}

void AccountSettings::slotFolderWizardRejected()
{
    qCInfo(lcAccountSettings) << "Folder wizard cancelled";
    _folders->setSyncEnabled(true);
}

// Toggles between paused and running. A busy folder is not paused silently: the first call asks
// and returns, and a Yes calls the method again with terminate set. If the run has ended by itself
// in the meantime, the second call skips the termination and only pauses.
void AccountSettings::slotEnableCurrentFolder(bool terminate)
{
    const auto alias = currentFolderAlias();
    if (alias.isEmpty()) {
        return;
    }
    qCInfo(lcAccountSettings) << "Application: enable folder with alias " << alias;
    auto *folder = _folders->folder(alias);
    if (!folder) {
        return;
    }
    // Read before the run is ended, so the toggle rests on the state that the user saw.
    const bool paused = folder->syncPaused();
    if (!paused && !terminate && folder->isBusy()) {
        UserPrompt::Question question;
        question.icon = QMessageBox::Question;
        question.title = tr("Sync Running");
        question.text = tr("The syncing operation is running.<br/>Do you want to terminate it?");
        question.buttons = QMessageBox::Yes | QMessageBox::No;
        question.defaultButton = QMessageBox::Yes;
        question.parent = this;
        UserPrompt::askWithoutWaiting(question, {}, this, [this](QMessageBox::StandardButton answer) {
            if (answer == QMessageBox::Yes) {
                slotEnableCurrentFolder(true);
            }
        });
        return;
    }
    if (folder->isBusy() && terminate) {
        folder->slotTerminateSync();
    }
    // A run is ended before the pause flag changes; the row is then refreshed so that the new
    // state shows at once.
    folder->setSyncPaused(!paused);
    _model->slotUpdateFolderState(folder);
}

void AccountSettings::slotScheduleCurrentFolder()
{
    if (auto *folder = currentFolder()) {
        _folders->scheduleFolder(folder);
    }
}

// Clears the folder's remembered errors and marks the journal so that the next run lists the
// server again. Both must come before the folder is scheduled, or that run could start with the
// old state.
void AccountSettings::slotScheduleCurrentFolderForceRemoteDiscovery()
{
    if (auto *folder = currentFolder()) {
        folder->slotWipeErrorBlacklist();
        folder->journalDb()->forceRemoteDiscoveryNextSync();
        _folders->scheduleFolder(folder);
    }
}

void AccountSettings::slotForceSyncCurrentFolder()
{
    if (auto *folder = currentFolder()) {
        _folders->forceSyncForFolder(folder);
    }
}

// Asks first and removes later. The prompt does not wait, so the folder is held by a QPointer and
// checked again in the answer; if it was removed elsewhere meanwhile, a Yes has no effect.
void AccountSettings::slotRemoveCurrentFolder()
{
    auto *folder = currentFolder();
    if (!folder || !_ui->_folderList->currentIndex().isValid()) {
        return;
    }
    qCInfo(lcAccountSettings) << "Remove Folder alias " << folder->alias();
    UserPrompt::Question question;
    question.icon = QMessageBox::Question;
    question.title = tr("Confirm Folder Sync Connection Removal");
    question.text = tr("<p>Do you really want to stop syncing the folder <i>%1</i>?</p>")
                        .arg(Utility::escape(folder->shortGuiLocalPath()))
        + Utility::removalNote(folder->vfs().mode() == Vfs::WindowsCfApi);
    question.buttons = QMessageBox::NoButton;
    question.parent = this;
    const QList<UserPrompt::Button> buttons {
        { tr("Remove Folder Sync Connection"), QMessageBox::YesRole, QMessageBox::Yes },
        { tr("Cancel"), QMessageBox::NoRole, QMessageBox::No },
    };
    QPointer<Folder> target = folder;
    UserPrompt::askWithoutWaiting(question, buttons, this, [this, target](QMessageBox::StandardButton answer) {
        if (answer != QMessageBox::Yes || !target) {
            return;
        }
        _folders->removeFolder(target);
        // Sent after the removal, so that the model, rebuilding on this signal, no longer finds
        // the folder.
        Q_EMIT folderChanged();
    });
}

void AccountSettings::slotOpenCurrentFolder()
{
    const auto alias = currentFolderAlias();
    if (!alias.isEmpty()) {
        Q_EMIT openFolderAlias(alias);
    }
}

// Checks the row type once more, since the current row may have changed between opening the menu
// and choosing the entry.
void AccountSettings::slotOpenCurrentLocalSubFolder()
{
    const auto index = _ui->_folderList->selectionModel()->currentIndex();
    if (!index.isValid() || _model->itemType(index) != FolderStatusModel::SubFolderRow) {
        return;
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(_model->data(index, FolderStatusModel::LocalPathRole).toString()));
}

void AccountSettings::slotEditCurrentIgnoredFiles()
{
    if (auto *folder = currentFolder()) {
        openIgnoredFilesDialog(folder->path());
    }
}

void AccountSettings::slotEditCurrentLocalIgnoredFiles()
{
    const auto index = _ui->_folderList->selectionModel()->currentIndex();
    if (!index.isValid() || _model->itemType(index) != FolderStatusModel::SubFolderRow) {
        return;
    }
    openIgnoredFilesDialog(_model->data(index, FolderStatusModel::LocalPathRole).toString());
}

// Edits the exclude file that belongs to one directory. The file name is appended as it is, so the
// path must end in a slash: "/data/Work/" gives "/data/Work/.sync-exclude.lst".
void AccountSettings::openIgnoredFilesDialog(const QString &absFolderPath)
{
    const auto ignoreFile = absFolderPath + QStringLiteral(".sync-exclude.lst");
    auto *dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("ignoredFilesDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    auto *table = new IgnoreListTableWidget(_folders, this);
    table->readIgnoreFile(ignoreFile, false);
    layout->addWidget(table);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    layout->addWidget(buttons);
    // Either button closes the dialog, but the file is written only for the button with the accept
    // role, which is Ok. The capture by value copies the pointers and the file name, which the
    // lambda needs after this method has returned.
    connect(buttons, &QDialogButtonBox::clicked, dialog, [=](QAbstractButton *button) {
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) {
            table->slotWriteIgnoreFile(ignoreFile);
        }
        dialog->close();
    });
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    // The table is the page's child; it goes with the dialog all the same.
    connect(dialog, &QObject::destroyed, table, &QObject::deleteLater);
    dialog->open();
}

// Works for folder rows and subfolder rows. The two take their directory from different places: a
// subfolder from its local path role, a folder from the Folder object behind its node. If neither
// yields a path, no dialog opens.
void AccountSettings::slotOpenMakeFolderDialog()
{
    const auto index = _ui->_folderList->selectionModel()->currentIndex();
    if (!index.isValid()) {
        qCWarning(lcAccountSettings) << "Selection model current folder index is not valid.";
        return;
    }
    const auto type = _model->itemType(index);
    if (type != FolderStatusModel::FolderRow && type != FolderStatusModel::SubFolderRow) {
        return;
    }
    QString directory;
    if (type == FolderStatusModel::SubFolderRow) {
        directory = _model->data(index, FolderStatusModel::LocalPathRole).toString();
    } else if (auto *info = _model->infoForIndex(index); info && info->_folder) {
        directory = info->_folder->path();
    }
    directory = withoutTrailingSlash(directory);
    if (!directory.isEmpty()) {
        auto *dialog = new FolderCreationDialog(directory, this);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        dialog->open();
    }
}

// Switches a folder's virtual files on or off once its running sync (if any) has reported its end.
void AccountSettings::switchVirtualFiles(Folder *folder, bool enable)
{
    _folders->scheduleUpdateCloudStorageRegistry();
    // The connection is shared between this method and the lambda, because the lambda must be
    // built before connect() can return the handle that it later needs to disconnect itself. When
    // no sync is running the handle stays empty, and the test at the start of the step skips it.
    auto connection = std::make_shared<QMetaObject::Connection>();
    QPointer<Folder> target = folder;
    // Remembered now because the run will be over when the step executes. It tells the refusal
    // branch whether a run was cut short and has to be started again.
    const bool stopsRun = folder->isSyncRunning();
    auto step = [this, target, connection, enable, stopsRun] {
        if (*connection) {
            // Makes the step run once. Otherwise the end of every later sync would switch the
            // folder again.
            QObject::disconnect(*connection);
        }
        if (!target) {
            return;
        }
        auto *journal = target->journalDb();
        bool ok = false;
        // Read before the switch, while the list is still untouched. Only enabling needs it, to
        // turn the blocked folders into placeholders.
        const auto oldBlackList
            = enable ? journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok) : QStringList();
        // The folder may refuse the switch (the mode cannot work at its location): then its block list, its pins
        // and its mode stay as they are, and the user is told.
        if (!target->setVirtualFilesEnabled(enable)) {
            qCWarning(lcAccountSettings) << "The folder" << target->alias() << "refused to switch virtual files"
                                         << (enable ? "on" : "off");
            target->setVfsOnOffSwitchPending(false);
            // Only an interrupted run is started again. If none was running, the refusal changed
            // nothing and there is nothing to sync.
            if (stopsRun) {
                _folders->scheduleFolder(target);
            }
            _ui->_folderList->doItemsLayout();
            showVirtualFilesSwitchRefused(target, enable);
            return;
        }
        if (enable) {
            qCInfo(lcAccountSettings) << "Enabling vfs support for folder" << target->path();
            target->setVfsOnOffSwitchPending(false);
            target->setRootPinState(PinState::Unspecified);
            // A folder the user kept off this machine stays off it: it becomes an online-only placeholder. Its
            // pin is set before the block list goes, whether a local copy is left or not (the sync removed it).
            for (const auto &entry : oldBlackList) {
                // For a block list of "Music/" the entry is marked for remote discovery as
                // "Music/", while its pin is set on "Music", without the slash. A pin that fails
                // is logged and the remaining entries still go on.
                journal->schedulePathForRemoteDiscovery(entry);
                if (!target->vfs().setPinState(withoutTrailingSlash(entry), PinState::OnlineOnly)) {
                    qCWarning(lcAccountSettings) << "Could not set pin state of" << entry << "to online only";
                }
            }
            journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {});
        } else {
            qCInfo(lcAccountSettings) << "Disabling vfs support for folder" << target->path();
            target->setVfsOnOffSwitchPending(false);
            // Without virtual files everything has to be present locally, so the root is pinned as
            // local and the block list is emptied. The next run then downloads what was online
            // only, as the confirmation has announced.
            target->setRootPinState(PinState::AlwaysLocal);
            journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, {});
        }
        // The switch changes what files on disk stand for, so the next run looks through the whole
        // local tree and not just the changes known so far.
        target->slotNextSyncFullLocalDiscovery();
        _folders->scheduleFolder(target);
        _ui->_folderList->doItemsLayout();
        if (enable) {
            // The strip for unapplied checkbox changes is put away, since selective sync is not
            // available on a folder with virtual files.
            _ui->selectiveSyncStatus->setVisible(false);
        }
    };
    if (folder->isSyncRunning()) {
        *connection = connect(folder, &Folder::syncFinished, this, step);
        // The signal is connected before the sync is told to stop, so an end reported during
        // slotTerminateSync() itself is not missed. The pending flag marks the folder in the
        // meantime, and every path through the step clears it unless the folder has gone.
        folder->setVfsOnOffSwitchPending(true);
        folder->slotTerminateSync();
        _ui->_folderList->doItemsLayout();
    } else {
        // With nothing running there is no end to wait for, and the switch happens right away.
        step();
    }
}

// Only informs: there is a single way to answer and the callback is empty. The path is escaped
// because the text is rich text.
void AccountSettings::showVirtualFilesSwitchRefused(Folder *folder, bool enable)
{
    UserPrompt::Question question;
    question.icon = QMessageBox::Warning;
    question.parent = this;
    const auto path = Utility::escape(folder->shortGuiLocalPath());
    if (enable) {
        question.title = tr("Virtual files could not be enabled");
        question.text = tr("<p>Virtual file support could not be enabled for the folder <i>%1</i>: it is not "
                           "available at this location.</p><p>The folder keeps syncing as before; the folders you "
                           "chose not to sync stay off this computer.</p>")
                            .arg(path);
    } else {
        question.title = tr("Virtual files could not be disabled");
        question.text = tr("<p>Virtual file support could not be disabled for the folder <i>%1</i>.</p><p>The "
                           "folder keeps its virtual files.</p>")
                            .arg(path);
    }
    UserPrompt::askWithoutWaiting(question, {}, this, [](QMessageBox::StandardButton) {});
}

// The opt-in dialog answers through a callback, so the folder is kept in a guarded pointer.
// Nothing is switched when the user declines or the folder has gone by then.
void AccountSettings::slotEnableVfsCurrentFolder()
{
    QPointer<Folder> folder = currentFolder();
    if (!folder || !_ui->_folderList->selectionModel()->currentIndex().isValid()) {
        return;
    }
    Utility::showVirtualFilesOptInDialog(this, [this, folder](bool enable) {
        if (enable && folder) {
            switchVirtualFiles(folder, true);
        }
    });
}

// Follows the same pattern as enabling, but states the consequences first, because the switch
// downloads contents and ends a running sync. Only the answer mapped to Yes goes on to
// switchVirtualFiles().
void AccountSettings::slotDisableVfsCurrentFolder()
{
    QPointer<Folder> folder = currentFolder();
    if (!folder || !_ui->_folderList->selectionModel()->currentIndex().isValid()) {
        return;
    }
    UserPrompt::Question question;
    question.icon = QMessageBox::Question;
    question.title = tr("Disable virtual file support?");
    question.text = tr("This action will disable virtual file support. As a consequence contents of folders that are "
                       "currently marked as \"available online only\" will be downloaded.\n\nThe only advantage of "
                       "disabling virtual file support is that the selective sync feature will become available "
                       "again.\n\nThis action will abort any currently running synchronization.");
    question.buttons = QMessageBox::NoButton;
    const QList<UserPrompt::Button> buttons {
        { tr("Disable support"), QMessageBox::AcceptRole, QMessageBox::Yes },
        { tr("Cancel"), QMessageBox::RejectRole, QMessageBox::Cancel },
    };
    UserPrompt::askWithoutWaiting(question, buttons, this, [this, folder](QMessageBox::StandardButton answer) {
        if (answer == QMessageBox::Yes && folder) {
            switchVirtualFiles(folder, false);
        }
    });
}

void AccountSettings::slotSetCurrentFolderAvailability(PinState state)
{
    if (state != PinState::OnlineOnly && state != PinState::AlwaysLocal) {
        qCCritical(lcAccountSettings) << "ASSERT: \"state == PinState::OnlineOnly || state == PinState::AlwaysLocal\"";
    }
    auto *folder = currentFolder();
    if (!folder || !_ui->_folderList->selectionModel()->currentIndex().isValid()) {
        return;
    }
    // Setting the pin on the root alone does not move any data; the run scheduled right after it
    // carries out the change.
    folder->setRootPinState(state);
    folder->scheduleThisFolderSoon();
}

// The caller guarantees a live folder and passes a path relative to it, without a slash at its
// end. The path is then marked for local discovery, so that the scheduled run looks at it even
// though no file has changed.
void AccountSettings::slotSetSubFolderAvailability(Folder *folder, const QString &path, PinState state)
{
    if (!folder->vfs().setPinState(path, state)) {
        qCWarning(lcAccountSettings) << "Could not set pin state of" << path << "to" << state;
    }
    folder->schedulePathForLocalDiscovery(path);
    folder->scheduleThisFolderSoon();
}

// --- selective sync ------------------------------------------------------------------------------------------------

void AccountSettings::slotSelectiveSyncChanged(
    const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    // Only the first index of the range is examined below, so the second one is not needed.
    Q_UNUSED(bottomRight)
    if (!roles.contains(Qt::CheckStateRole)) {
        return;
    }
    const auto *info = _model->infoForIndex(topLeft);
    if (!info) {
        return;
    }
    // The warning about removal appears once a box has been cleared; merely checking boxes opens
    // the strip without it.
    if (_model->isDirty() && _accountState->isConnected() && info->_checked == Qt::Unchecked) {
        _ui->selectiveSyncLabel->show();
    }
    auto *status = _ui->selectiveSyncStatus;
    const bool wasVisible = status->isVisible();
    status->setVisible(true);
    _ui->selectiveSyncApply->setEnabled(true);
    _ui->selectiveSyncButtons->setVisible(true);
    // An open strip stays as it is. Without this return, every further click on a box would fold
    // it up and play the animation again.
    if (wasVisible) {
        return;
    }
    // Taken after the buttons, and the label if needed, have been shown, because hidden widgets
    // take no room in a layout's size hint.
    const auto hint = status->sizeHint();
    // The animation has no start value of its own and so begins at the current property value.
    // Setting 0 here makes the strip unfold: with a hint of 48 it grows from 0 to 48.
    status->setMaximumHeight(0);
    auto *animation = new QPropertyAnimation(status, "maximumHeight", status);
    animation->setEndValue(hint.height());
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    // Lifts the height limit when the animation is done; otherwise the strip would be stuck at the
    // old height when its text wraps differently later. The animation is the context, so the
    // connection goes with it.
    connect(
        animation, &QAbstractAnimation::finished, animation, [status] { status->setMaximumHeight(QWIDGETSIZE_MAX); });
}

// Returns the strip to its closed state. slotSelectiveSyncChanged() tests the visibility of the
// strip to tell a first change from later ones, so hiding it here also arms the animation for the
// next time.
void AccountSettings::slotHideSelectiveSyncWidget()
{
    _ui->selectiveSyncApply->setEnabled(false);
    _ui->selectiveSyncStatus->setVisible(false);
    _ui->selectiveSyncButtons->setVisible(false);
    _ui->selectiveSyncLabel->hide();
}

void AccountSettings::refreshFoldersPanelTitle()
{
    const auto folders = _folders->liveFolders();
    // The title is shown as soon as one folder of this account syncs without virtual files. With
    // no folders at all, or virtual ones only, it is hidden.
    const bool classic = std::any_of(folders.cbegin(), folders.cend(), [this](Folder *folder) {
        return folder->accountState() == _accountState && !folder->virtualFilesEnabled();
    });
    // Asked on every update of a row (progress among them): the label is at hand, not searched for.
    _ui->syncFoldersPanelTitle->setVisible(classic);
}

// Rebuilds the notice about folders that wait for a decision. Undecided entries of this account's
// folders are sorted into two lists, those that are blocked and those that have grown beyond the
// limit, and each list that is not empty becomes one line. With nothing to report the notice stays
// hidden.
void AccountSettings::refreshSelectiveSyncStatus()
{
    static const auto separator = QStringLiteral(", ");
    QString notSynced;
    QString grown;
    // Hidden while the text is put together and shown at the end only if there is something to
    // say.
    _ui->bigFolderUi->setVisible(false);
    for (auto *folder : _folders->liveFolders()) {
        if (folder->accountState() != _accountState) {
            continue;
        }
        bool ok = false;
        const auto undecided
            = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncUndecidedList, &ok);
        auto black = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        std::sort(black.begin(), black.end());
        for (const auto &entry : undecided) {
            if (!folder->syncedElsewhereIn(entry).isEmpty()) {
                continue; // its own folder syncs it; nothing to decide here
            }
            const auto withSlash = Utility::trailingSlashPath(entry);
            const auto path = withoutTrailingSlash(entry);
            // Names come from the server: escaped, linked or not.
            const auto escapedPath = Utility::escape(path);
            // A path that the tree can find becomes a link, any other stays plain text. For the
            // path "A&B" with alias 2 the link target is "A&amp;B?folder=2". The arguments go in
            // through one arg() call, so a "%1" inside a folder name is not taken for a
            // placeholder.
            const auto item = _model->indexForPath(folder, path).isValid()
                ? QStringLiteral("<a href=\"%1%3%2\">%1</a>")
                      .arg(escapedPath, Utility::escape(folder->alias()), QLatin1String(folderMarker))
                : escapedPath;
            // An undecided entry found in the block list has not been synced so far; one that is
            // not in it is being synced and has outgrown the limit.
            auto &text = SyncJournalDb::findPathInSelectiveSyncList(black, withSlash) ? notSynced : grown;
            if (!text.isEmpty()) {
                text += separator;
            }
            text += item;
        }
    }

    // The wording follows the current settings: external storage, size limit or both. With
    // "Photos" blocked, "Video" grown and a limit of 500, the text has one line about folders not
    // synchronized ending in Photos and one about growth beyond 500MB ending in Video.
    const ConfigFile config;
    QString message;
    if (!notSynced.isEmpty()) {
        const bool external = config.confirmExternalStorage();
        const bool limited = config.newBigFolderSizeLimit().first;
        if (external && limited) {
            message
                += tr("There are folders that were not synchronized because they are too big or external storages: ");
        } else if (external) {
            message += tr("There are folders that were not synchronized because they are external storages: ");
        } else {
            message += tr("There are folders that were not synchronized because they are too big: ");
        }
        message += notSynced;
    }
    if (!grown.isEmpty()) {
        if (!message.isEmpty()) {
            message += QStringLiteral("<br>");
        }
        message += tr("There are folders that have grown in size beyond %1MB: %2")
                       .arg(QString::number(config.newBigFolderSizeLimit().second), grown);
    }
    _ui->selectiveSyncNotification->setText(message);
    _ui->bigFolderUi->setVisible(!message.isEmpty());
}

// A click means different things depending on where it lands in the row: the add button, the
// options button, the error list, or the rest, which opens and closes the row. The cursor position
// is mapped to the viewport because the signal gives only the index.
void AccountSettings::slotFolderListClicked(const QModelIndex &indx)
{
    auto *view = _ui->_folderList;
    if (indx.data(FolderStatusModel::AddButtonRole).toBool()) {
        const auto pos = view->viewport()->mapFromGlobal(QCursor::pos());
        QStyleOptionViewItem option;
        option.initFrom(view);
        const auto rowRect = view->visualRect(indx);
        // The button is as large as the delegate's size hint and not as wide as the row. For a row
        // of width 400 and a button of width 120 it covers 0 to 119, and in a right-to-left layout
        // it is mirrored to 280 to 399.
        const auto size = view->itemDelegateForIndex(indx)->sizeHint(option, indx);
        const auto button = QStyle::visualRect(option.direction, rowRect, QRect(rowRect.topLeft(), size));
        if (!button.contains(pos)) {
            return;
        }
        // A disabled row still receives this click, and the user gets the model's reason as a tool
        // tip at the cursor.
        if (_model->flags(indx) & Qt::ItemIsEnabled) {
            slotAddFolder();
        } else {
            QToolTip::showText(QCursor::pos(), _model->data(indx, Qt::ToolTipRole).toString(), this);
        }
        return;
    }
    if (_model->itemType(indx) != FolderStatusModel::FolderRow) {
        return;
    }
    const auto pos = view->viewport()->mapFromGlobal(QCursor::pos());
    const auto rowRect = view->visualRect(indx);
    // The options button is tested first, then the error list. Each returns, so that a click on
    // them does not also toggle the row.
    if (FolderStatusDelegate::optionsButtonRect(rowRect, view, layoutDirection()).contains(pos)) {
        slotCustomContextMenuRequested(pos);
        return;
    }
    if (_delegate->errorsListRect(rowRect).contains(pos)) {
        Q_EMIT showIssuesList(_accountState);
        return;
    }
    // Rows are toggled only while connected, in line with slotAccountStateChanged(), which closes
    // them otherwise.
    if (_accountState && _accountState->state() == AccountState::Connected) {
        view->setExpanded(indx, !view->isExpanded(indx));
    }
}

// Opens every top row. Rows that are already open are skipped, so no needless expanded signal runs
// the slots tied to it.
void AccountSettings::doExpand()
{
    for (int row = 0; row < _model->rowCount(); ++row) {
        const auto index = _model->index(row, 0);
        if (!_ui->_folderList->isExpanded(index)) {
            _ui->_folderList->setExpanded(index, true);
        }
    }
}

// Expects that no sync of the folder is running; folderTerminateSyncAndUpdateBlackList() is the
// way in when one is. The paths to unblock are taken from the argument, since the journal's own
// list of them is emptied here.
void AccountSettings::updateBlackListAndScheduleFolderSync(
    const QStringList &blackList, Folder *folder, const QStringList &foldersToRemoveFromBlacklist) const
{
    auto *journal = folder->journalDb();
    journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, blackList);
    // Emptied so that the same folders are not handled a second time when the encryption next
    // reports that it is ready.
    journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, {});
    for (const auto &path : foldersToRemoveFromBlacklist) {
        // Makes the next run ask the server for these paths again; dropping them from the block
        // list does not do that by itself.
        journal->schedulePathForRemoteDiscovery(path);
    }
    _folders->scheduleFolder(folder);
}

void AccountSettings::folderTerminateSyncAndUpdateBlackList(
    const QStringList &blackList, Folder *folder, const QStringList &foldersToRemoveFromBlacklist)
{
    const auto alias = folder->alias();
    // One wait per folder: while an entry for the alias exists, a further request is logged and
    // dropped, and the lists given first are the ones applied.
    if (_folderConnections.contains(alias)) {
        qCWarning(lcAccountSettings) << "Folder " << alias << "is already terminating the sync.";
        return;
    }
    QPointer<Folder> target = folder;
    _folderConnections.insert(alias,
        connect(folder, &Folder::syncFinished, this, [this, alias, target, blackList, foldersToRemoveFromBlacklist] {
            // The entry is taken out before anything else, so that the folder is free for a new
            // request, and the connection is cut so that later syncs do not write the old lists
            // again.
            const auto connection = _folderConnections.take(alias);
            QObject::disconnect(connection);
            if (target) {
                updateBlackListAndScheduleFolderSync(blackList, target, foldersToRemoveFromBlacklist);
            }
        }));
    // Comes after the connection has been stored, so that an end reported straight from this call
    // already finds its handler.
    folder->slotTerminateSync();
}

// --- end-to-end encryption -----------------------------------------------------------------------------------------

QAction *AccountSettings::addEncryptionMessageAction(
    const QString &text, const QString &actionId, const std::function<void()> &onTriggered)
{
    // The id makes adding repeatable: an action that carries it already is returned as it is, and
    // the new text and handler are not used. slotE2eEncryptionMnemonicReady() can therefore run
    // again without doubling buttons.
    const auto id = QVariant(actionId);
    for (auto *action : _ui->encryptionMessage->actions()) {
        if (action->property("id") == id) {
            return action;
        }
    }
    auto *action = new QAction(text, this);
    // Connected once, when the action is made: an action found again keeps its one handler.
    connect(action, &QAction::triggered, this, onTriggered);
    if (!actionId.isEmpty()) {
        action->setProperty("id", actionId);
    }
    _ui->encryptionMessage->addAction(action);
    rebuildEncryptionMessageButtons();
    return action;
}

// Removes the first action with this id and then stops; an unknown id changes nothing.
// deleteLater() keeps the action alive in case its own handler has led here.
void AccountSettings::removeActionFromEncryptionMessage(const QString &actionId)
{
    for (auto *action : _ui->encryptionMessage->actions()) {
        if (action->property("id").toString() == actionId) {
            _ui->encryptionMessage->removeAction(action);
            action->deleteLater();
            rebuildEncryptionMessageButtons();
            return;
        }
    }
}

// Empties the message's action list and then rebuilds once, so the buttons disappear together and
// not one at a time.
void AccountSettings::removeAllEncryptionMessageActions()
{
    for (auto *action : _ui->encryptionMessage->actions()) {
        _ui->encryptionMessage->removeAction(action);
    }
    rebuildEncryptionMessageButtons();
}

// Throws away all buttons and makes one for each action of the message, in the order of the
// actions. It has to be called after every change of that list, since nothing watches the list
// itself.
void AccountSettings::rebuildEncryptionMessageButtons()
{
    auto *layout = _ui->encryptionMessageButtonsLayout;
    for (auto *button : std::as_const(_encryptionMessageButtons)) {
        layout->removeWidget(button);
        // The rebuild may be running inside the click of one of these very buttons, for instance
        // when Forget clears the actions, so the button is deleted only once control is back in
        // the event loop.
        button->deleteLater();
    }
    _encryptionMessageButtons.clear();

    int insertAt = -1;
    // Finds the stretch, so that buttons go in front of it and stay at the left. A layout without
    // one gets it here, and its index is then count() - 1, which is 0 for an empty layout.
    for (int i = 0; i < layout->count(); ++i) {
        if (layout->itemAt(i)->spacerItem()) {
            insertAt = i;
            break;
        }
    }
    if (insertAt < 0) {
        layout->addStretch();
        insertAt = layout->count() - 1;
    }
    for (auto *action : _ui->encryptionMessage->actions()) {
        auto *button = new QPushButton(_ui->encryptionMessage);
        // Copies the visible state of the action to its button. It runs once now and again on
        // every change of the action; the button is the context of that connection, so a deleted
        // button is no longer updated.
        const auto copy = [button, action] {
            button->setText(action->text());
            button->setIcon(action->icon());
            button->setEnabled(action->isEnabled());
            button->setVisible(action->isVisible());
        };
        copy();
        connect(button, &QPushButton::clicked, action, &QAction::trigger);
        connect(action, &QAction::changed, button, copy);
        // The index grows with each button: with the stretch at 0, the first button goes to 0 and
        // the second to 1, and the stretch ends up at 2.
        layout->insertWidget(insertAt++, button);
        _encryptionMessageButtons.insert(action, button);
    }
}

// The message and the frame around it are switched together; showing only one would leave an empty
// frame or a message that cannot be seen.
void AccountSettings::setEncryptionPanelVisible(bool visible)
{
    _ui->encryptionMessage->setVisible(visible);
    if (_encryptionPanel) {
        _encryptionPanel->setVisible(visible);
    }
}

void AccountSettings::checkClientSideEncryptionState()
{
    const bool available = account()->capabilities().clientSideEncryptionAvailable();
    qCInfo(lcAccountSettings) << "Account" << account()->displayName() << "Client Side Encryption" << available;
    // Only ever shows the panel. When the server does not offer encryption the panel stays as the
    // set-up left it, which is hidden for an account without an identity.
    if (available) {
        setEncryptionPanelVisible(true);
    }
}

void AccountSettings::showEncryptionSetupMessage()
{
    setEncryptionMessageIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/info.svg"), palette()));
    // Hidden on purpose at this point: whether the server supports encryption is decided by
    // checkClientSideEncryptionState(), which callers run after this and which shows the panel
    // again.
    setEncryptionPanelVisible(false);
    _ui->encryptionMessageLabel->setText(
        tr("This account supports end-to-end encryption, but it needs to be set up first."));
    addEncryptionMessageAction(
        tr("Set up encryption"), QStringLiteral("setup_encryption"), [this] { slotE2eEncryptionGenerateKeys(); });
}

// Runs once per page. An identity that is ready leads straight to the finished state. Otherwise
// the set-up message is prepared and a quiet start is made that may load an existing identity but
// must not create one.
void AccountSettings::setupE2eEncryption()
{
    auto *e2e = account()->e2e();
    // Connected in both cases, so that folders blocked for lack of an identity are freed when one
    // becomes ready. The unique flag keeps it single if slotE2eEncryptionGenerateKeys() connects
    // it too.
    connect(e2e, &ClientSideEncryption::initializationFinished, this,
        &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync, Qt::UniqueConnection);
    if (e2e->isInitialized()) {
        slotE2eEncryptionMnemonicReady();
        return;
    }
    showEncryptionSetupMessage();
    connect(e2e, &ClientSideEncryption::initializationFinished, this, [this] {
        // Only while this device has no identity: a known public key then is one another device set up. Every
        // later start ends here too, also those of the identity this device got in the meantime.
        const auto *identity = account()->e2e();
        if (!identity->isInitialized() && !identity->getPublicKey().isNull()) {
            _ui->encryptionMessageLabel->setText(
                tr("End-to-end encryption has been initialized on this account with another device.<br>Enter the "
                   "unique mnemonic to have the encrypted folders synchronize on this device as well."));
        }
    });
    // Has to be set before initialize(). New keys are allowed only in
    // slotE2eEncryptionGenerateKeys(), after the user has asked for them.
    account()->setE2eEncryptionKeysGenerationAllowed(false);
    e2e->initialize(this);
}

void AccountSettings::slotE2eEncryptionGenerateKeys()
{
    auto *e2e = account()->e2e();
    // One interactive set-up at a time: a second click while one runs waits for the same end.
    connect(e2e, &ClientSideEncryption::initializationFinished, this,
        &AccountSettings::slotE2eEncryptionInitializationFinished, Qt::UniqueConnection);
    // A set-up after forgetting must free the folders that forgetting blocked, as the first one does.
    connect(e2e, &ClientSideEncryption::initializationFinished, this,
        &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync, Qt::UniqueConnection);
    // Both permissions must be in place before the start below: this attempt may create keys and
    // may ask for the mnemonic, unlike the quiet one in setupE2eEncryption().
    account()->setE2eEncryptionKeysGenerationAllowed(true);
    account()->setAskUserForMnemonic(true);
    e2e->initialize(this);
}

// Ends the interactive set-up. On success the set-up button gives way to the finished state; on
// failure the message and its button remain, so the user can try again.
void AccountSettings::slotE2eEncryptionInitializationFinished(bool isNewMnemonicGenerated)
{
    auto *e2e = account()->e2e();
    // Disconnected first, so that only the attempt which the user started is answered here and not
    // a later quiet one.
    disconnect(e2e, &ClientSideEncryption::initializationFinished, this,
        &AccountSettings::slotE2eEncryptionInitializationFinished);
    if (e2e->isInitialized()) {
        removeActionFromEncryptionMessage(QStringLiteral("setup_encryption"));
        slotE2eEncryptionMnemonicReady();
        // The words are shown unasked only when they are new; an identity unlocked with known
        // words does not show them again.
        if (isNewMnemonicGenerated) {
            displayMnemonic(e2e->getMnemonic());
        }
        Q_EMIT account()->wantsFoldersSynced();
    }
    // Withdrawn after success and failure alike, so that later starts do not ask for the mnemonic
    // on their own.
    account()->setAskUserForMnemonic(false);
}

// Shows the message for a device that has its identity. The actions are added in the order of
// their buttons: forget, migrate if the certificate needs it, and display if there are words to
// show. Their ids keep a repeated call from adding them twice.
void AccountSettings::slotE2eEncryptionMnemonicReady()
{
    auto *e2e = account()->e2e();
    addEncryptionMessageAction(tr("Forget encryption setup"), QStringLiteral("forget_encryption"),
        [this] { forgetEncryptionOnDeviceForAccount(account()); });
    if (e2e->userCertificateNeedsMigration()) {
        slotE2eEncryptionCertificateNeedMigration();
    }
    if (!e2e->getMnemonic().isEmpty()) {
        // The handler fetches the words when it is triggered and does not capture them, so it
        // shows those held at that time.
        addEncryptionMessageAction(tr("Display mnemonic"), QStringLiteral("display_mnemonic"),
            [this] { displayMnemonic(account()->e2e()->getMnemonic()); });
    }
    _ui->encryptionMessageLabel->setText(tr("Encryption is set-up. Remember to <b>Encrypt</b> a folder to end-to-end "
                                            "encrypt any new files added to it."));
    setEncryptionMessageIcon(Theme::createColorAwareIcon(QStringLiteral(":/client/theme/lock.svg"), palette()));
    setEncryptionPanelVisible(true);
}

void AccountSettings::slotE2eEncryptionCertificateNeedMigration()
{
    addEncryptionMessageAction(tr("Migrate certificate to a new one"), QStringLiteral("migrate_certificate"),
        [this] { migrateCertificateForAccount(account()); });
}

void AccountSettings::displayMnemonic(const QString &mnemonic)
{
    // Modal, but without a nested event loop: the page goes on receiving the identity's and the jobs' signals.
    auto *dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("Dialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setSizeGripEnabled(false);
    dialog->setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::MinimumExpanding);
    dialog->setWindowTitle(tr("End-to-end encryption mnemonic"));
    auto *grid = named(new QGridLayout(dialog), "gridLayout");
    auto *column = named(new QVBoxLayout, "verticalLayout");
    column->setSpacing(7);
    column->setSizeConstraint(QLayout::SetMinimumSize);
    auto *label = named(new QLabel(dialog), "label");
    // As high as its text: the dialog holds what it shows, without empty space between.
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    label->setText(tr("To protect your Cryptographic Identity, we encrypt it with a mnemonic of 12 dictionary words. "
                      "Please note it down and keep it safe. You will need it to set-up the synchronization of "
                      "encrypted folders on your other devices."));
    column->addWidget(label);
    column->addSpacing(6);
    auto *edit = named(new QTextEdit(dialog), "mnemonicTextEdit");
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // With both scroll bars off, words outside the field could not be reached, which is why its
    // size is worked out from the wrapped text below.
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setLineWrapMode(QTextEdit::WidgetWidth);
    edit->setReadOnly(true);
    edit->setAcceptRichText(false);
    QFont font(QStringLiteral("Monospace"));
    font.setStyleHint(QFont::TypeWriter);
    // Larger than the text around it: the words are to be read and written down.
    font.setPointSizeF(QApplication::font().pointSizeF() * 1.25);
    edit->setFont(font);
    edit->setPlainText(mnemonic);
    // The palette's colours, which read in the dark palette as in the light one.
    edit->setFrameShape(QFrame::StyledPanel);
    edit->setBackgroundRole(QPalette::AlternateBase);
    edit->viewport()->setBackgroundRole(QPalette::AlternateBase);
    // All twelve words in view, a few to a line: the field is as wide as about forty characters and as high as
    // its text wrapped at that width.
    const QFontMetricsF metrics(edit->font());
    // Frame and document margin count on both sides. With an "m" 10 pixels wide and a margin of 4,
    // the text width is 40 * 10 + 8 = 408; a frame of 1 makes the field 410 wide.
    const auto frame = 2 * edit->frameWidth();
    const auto margin = 2 * edit->document()->documentMargin();
    const auto textWidth = std::ceil(40 * metrics.horizontalAdvance(QLatin1Char('m')) + margin);
    // The document must be wrapped at the final width before its height is read, or the height
    // would belong to another number of lines.
    edit->document()->setTextWidth(textWidth);
    edit->setFixedWidth(static_cast<int>(textWidth) + frame);
    edit->setFixedHeight(static_cast<int>(std::ceil(edit->document()->size().height())) + frame);
    column->addWidget(edit, 0, Qt::AlignHCenter);
    auto *buttons = named(new QDialogButtonBox(QDialogButtonBox::Ok, Qt::Horizontal, dialog), "buttonBox");
    connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    column->addWidget(buttons);
    grid->addLayout(column, 0, 0);

    edit->setFocus(Qt::OtherFocusReason);
    // Selects the words ready for copying. It also comes before setAlignment(), which acts on the
    // selected paragraphs, so the whole text is centred.
    edit->selectAll();
    edit->setAlignment(Qt::AlignCenter);
    // The label wraps at the field's width, not at a width of its own.
    label->setFixedWidth(edit->width());
    // The dialog takes the size its layout asks for and cannot be resized, which fits the fixed
    // sizes of the field and the label.
    dialog->layout()->setSizeConstraint(QLayout::SetFixedSize);
    dialog->setModal(true);
    dialog->open();
}

void AccountSettings::forgetEncryptionOnDeviceForAccount(const AccountPtr &account)
{
    UserPrompt::Question question;
    question.title = tr("Forget the end-to-end encryption on this device");
    question.text = tr("Do you want to forget the end-to-end encryption settings for %1 on this device?")
                        .arg(Utility::escape(account->davUser()));
    question.informativeText = tr("Forgetting end-to-end encryption will remove the sensitive data and all the "
                                  "encrypted files from this device.<br>However, the encrypted files will remain on "
                                  "the server and all your other devices, if configured.");
    question.buttons = QMessageBox::Ok | QMessageBox::Cancel;
    question.defaultButton = QMessageBox::Ok;
    // This prompt waits for its answer, unlike the ones for folders, and anything but Ok leaves
    // the encryption as it is.
    if (UserPrompt::ask(question) != QMessageBox::Ok) {
        return;
    }
    // Once per forgetting, however often the user comes back here.
    connect(account->e2e(), &ClientSideEncryption::sensitiveDataForgotten, this, &AccountSettings::forgetE2eEncryption,
        Qt::UniqueConnection);
    // The signal is connected before this call, because the data may be reported as forgotten
    // while the call is still running.
    account->e2e()->forgetSensitiveData();
}

// Takes the page back to its state before the set-up. The old actions go first, then the set-up
// message is built, and the check at the end shows the panel that this message has hidden.
void AccountSettings::forgetE2eEncryption()
{
    removeAllEncryptionMessageActions();
    _ui->encryptionMessageLabel->clear();
    setEncryptionMessageIcon({});
    showEncryptionSetupMessage();
    checkClientSideEncryptionState();
    // The encrypted files are removed only if the identity is really gone; as long as one is still
    // loaded they stay.
    if (!account()->e2e()->isInitialized()) {
        _folders->removeE2eFiles(account());
    }
}

// Clears the buttons, starts the migration and then runs the interactive set-up. The buttons
// return through slotE2eEncryptionMnemonicReady() when that set-up ends with an identity.
void AccountSettings::migrateCertificateForAccount(const AccountPtr &account)
{
    removeAllEncryptionMessageActions();
    account->e2e()->migrateCertificate();
    slotE2eEncryptionGenerateKeys();
}

// Three checks in turn: the folder is known to the server, this device has an identity, and the
// local directory is empty. The first that fails explains itself and returns false. Since the
// prompts wait, the caller must check afterwards that the folder still exists.
bool AccountSettings::checkFolderCanBeEncrypted(Folder *folder, const QByteArray &fileId, const QString &path)
{
    // Without a file id the subfolder cannot be addressed on the server. The last sync result
    // picks the explanation, and any status other than a problem or an error asks the user to
    // wait.
    if (fileId.isEmpty()) {
        UserPrompt::Question question;
        switch (folder->syncResult().status()) {
        case SyncResult::Problem:
            question.text = tr("The folder has a minor sync problem. Encryption of this folder will be possible once "
                               "it has synced successfully");
            break;
        case SyncResult::Error:
            question.text = tr("The folder has a sync error. Encryption of this folder will be possible once it has "
                               "synced successfully");
            break;
        default:
            question.text = tr("Please wait for the folder to sync before trying to encrypt it.");
            break;
        }
        question.defaultButton = QMessageBox::Ok;
        UserPrompt::ask(question);
        return false;
    }

    auto *e2e = account()->e2e();
    if (!e2e || !e2e->isInitialized()) {
        UserPrompt::Question question;
        question.text = tr("You cannot encrypt this folder because the end-to-end encryption is not set-up yet on "
                           "this device.\nWould you like to do this now?");
        question.buttons = QMessageBox::Ok | QMessageBox::Cancel;
        question.defaultButton = QMessageBox::Ok;
        if (UserPrompt::ask(question) == QMessageBox::Ok) {
            // Starts the set-up but still refuses this attempt: it has not finished when the
            // method returns, so the user chooses Encrypt again afterwards.
            slotE2eEncryptionGenerateKeys();
        }
        return false;
    }

    // The two parts are joined without a separator, so the folder's path has to end in a slash:
    // "/data/Work/" and "Docs/" give "/data/Work/Docs/". A directory that does not exist locally
    // passes the check.
    const QDir local(folder->path() + path);
    if (local.exists() && !local.entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty()) {
        UserPrompt::Question question;
        question.text
            = tr("You cannot encrypt a folder with contents, please remove the files.\nWait for the new sync, "
                 "then encrypt it.");
        question.defaultButton = QMessageBox::Ok;
        UserPrompt::ask(question);
        return false;
    }
    return true;
}

// The way from the menu entry to the encryption. It gets a path and not a node, because the nodes
// may have been replaced while the menu was open, and it finds the node anew.
void AccountSettings::markSubfolderEncryptedAt(Folder *folder, const QString &path)
{
    if (!folder) {
        qCInfo(lcAccountSettings) << "Not encrypting" << path << ": its folder went while the menu was open";
        return;
    }
    const auto index = _model->indexForPath(folder, path);
    auto *info = _model->infoForIndex(index);
    // The path must still name a subfolder the menu would offer to encrypt; another node that took its row does
    // not count.
    if (!info || info->_path != path || info->_isEncrypted || _model->hasEncryptedAncestor(index)) {
        qCInfo(lcAccountSettings) << "Not encrypting" << path << "of" << folder->alias()
                                  << ": it is no longer listed as a plain subfolder";
        return;
    }
    slotMarkSubfolderEncrypted(info);
}

// Runs the checks, asks for confirmation and then starts the job. The node is only read at the
// beginning; after the first prompt everything works from copies of its id and path.
void AccountSettings::slotMarkSubfolderEncrypted(FolderStatusModel::SubFolderInfo *folderInfo)
{
    if (!folderInfo || !folderInfo->_folder) {
        return;
    }
    // The checks may ask the user, and the tree may be rebuilt meanwhile: what the encryption needs is taken
    // from the node now.
    QPointer<Folder> folder = folderInfo->_folder;
    const auto fileId = folderInfo->_fileId;
    const auto path = folderInfo->_path;
    // The folder is tested after the checks, since their prompts let events through in which it
    // can be removed.
    if (!checkFolderCanBeEncrypted(folder, fileId, path) || !folder) {
        return;
    }
    const auto alias = folder->alias();
    QPointer<AccountSettings> page = this;
    // Runs when the user confirms, possibly much later. The page is therefore held by a guarded
    // pointer and the folder by its alias, which is looked up again at that moment.
    const std::function<void()> encrypt = [page, fileId, path, alias, folders = _folders] {
        if (!page) {
            return;
        }
        auto *target = folders->folder(alias);
        if (!target) {
            qCWarning(lcAccountSettings) << "Could not encrypt folder because folder" << alias
                                         << "does not exist anymore";
            UserPrompt::warn(nullptr, tr("Encryption failed"),
                tr("Could not encrypt folder because the folder does not exist anymore"));
            return;
        }
        const auto jobPath = withoutTrailingSlash(path);
        auto *job = new EncryptFolderJob(
            page->account(), target->journalDb(), jobPath, jobPath, target->remotePath(), fileId);
        // As the page's child the job goes with the page if the account is removed while it runs;
        // in the normal case slotEncryptFolderFinished() deletes it.
        job->setParent(page);
        // The finished signal carries only a status, so the slot reads the folder and the path
        // back from these properties. The names must match there.
        job->setProperty("folder", QVariant::fromValue(target));
        job->setProperty("path", path);
        // Connected before start(), so that a job which fails at once is still noticed and
        // deleted.
        connect(job, &EncryptFolderJob::finished, page, &AccountSettings::slotEncryptFolderFinished);
        job->start();
    };
    // Only the Windows cloud files mode gets the text about virtual files; other folders,
    // including those in other virtual modes, get the general warning that it cannot be undone.
    if (folder->virtualFilesEnabled() && folder->vfs().mode() == Vfs::WindowsCfApi) {
        confirmFolderEncryptionWithVirtualFiles(this, encrypt);
    } else {
        confirmFolderEncryption(this, encrypt);
    }
}

// Reads the job from sender(), so it works only as a slot of the job's signal. Success and failure
// take the same way on: an error is shown first, and the tree is refreshed in either case.
void AccountSettings::slotEncryptFolderFinished(int status)
{
    qCInfo(lcAccountSettings) << "Current folder encryption status code:" << status;
    auto *job = qobject_cast<EncryptFolderJob *>(sender());
    if (!job) {
        return;
    }
    if (!job->errorString().isEmpty()) {
        UserPrompt::Question question;
        question.icon = QMessageBox::Warning;
        question.title = tr("Warning");
        question.text = job->errorString();
        // The error string is shown literally, so any markup characters in it stay visible
        // characters.
        question.textFormat = Qt::PlainText;
        UserPrompt::ask(question);
    }
    auto *folder = job->property("folder").value<Folder *>();
    const auto path = job->property("path").toString();
    const auto index = folder ? _model->indexForPath(folder, path) : QModelIndex();
    // Reloads the level that holds the subfolder, since the row's encrypted mark comes from the
    // data fetched for its parent.
    _model->resetAndFetch(index.parent());
    // The job is still emitting its signal while this slot runs, so it must not be deleted
    // directly.
    job->deleteLater();
}

// Frees the folders that were noted while the device had no identity. An attempt that ends without
// one returns before the disconnect, so the connection is still there for the next attempt; after
// a success it is cut, and slotE2eEncryptionGenerateKeys() makes it again when needed.
void AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync()
{
    auto *e2e = account()->e2e();
    if (!e2e->isInitialized()) {
        return;
    }
    disconnect(e2e, &ClientSideEncryption::initializationFinished, this,
        &AccountSettings::slotPossiblyUnblacklistE2EeFoldersAndRestartSync);
    // Every affected folder is handled: one that syncs has its run ended first, the others go at once.
    for (auto *folder : _folders->liveFolders()) {
        if (folder->accountState() != _accountState) {
            continue;
        }
        bool ok = false;
        const auto toUnblock = folder->journalDb()->getSelectiveSyncList(
            SyncJournalDb::SelectiveSyncE2eFoldersToRemoveFromBlacklist, &ok);
        if (toUnblock.isEmpty()) {
            continue;
        }
        // Folders that waited for the identity are on the list of noted folders only; others were also blocked.
        // Either way the next run lists them on the server again.
        auto blockList = folder->journalDb()->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
        // If the block list cannot be read the folder is left alone. Writing back an empty or
        // partial list would unblock folders that the user has chosen not to sync.
        if (!ok) {
            continue;
        }
        for (const auto &path : toUnblock) {
            // With "A/" and "B/" blocked and "B/" noted, "A/" stays blocked. A noted path that is
            // not on the block list changes nothing here but is still listed on the server again.
            blockList.removeAll(path);
        }
        // The journal lists must not change under a running sync, so such a folder takes the way
        // through its end. Either way leads to updateBlackListAndScheduleFolderSync().
        if (folder->isSyncRunning()) {
            folderTerminateSyncAndUpdateBlackList(blockList, folder, toUnblock);
        } else {
            updateBlackListAndScheduleFolderSync(blockList, folder, toUnblock);
        }
    }
}

// --- the mouse cursor over folder rows ------------------------------------------------------------------------------

MouseCursorChanger::MouseCursorChanger(QObject *parent)
    : QObject(parent)
{
}

MouseCursorChanger::~MouseCursorChanger() = default;

// Shows a pointing hand over the options button and the error list of a folder row, and an arrow
// elsewhere. The areas come from the same delegate functions that slotFolderListClicked() uses, so
// the cursor changes exactly where a click has its own meaning.
bool MouseCursorChanger::eventFilter(QObject *watched, QEvent *event)
{
    // Both pointers are filled in after construction, so events that arrive before that, or after
    // a target has gone, are let through untouched.
    if (event->type() == QEvent::HoverMove && folderList && model) {
        // The cursor position is mapped to the viewport, because the filter sits on the view while
        // indexAt() and visualRect() count in viewport coordinates.
        const auto pos = folderList->viewport()->mapFromGlobal(QCursor::pos());
        const auto index = folderList->indexAt(pos);
        auto shape = Qt::ArrowCursor;
        if (model->itemType(index) == FolderStatusModel::FolderRow) {
            const auto rect = folderList->visualRect(index);
            // If another delegate draws the row the cast gives null, and the error list then
            // simply counts as not hit.
            auto *delegate = qobject_cast<FolderStatusDelegate *>(folderList->itemDelegateForIndex(index));
            const bool onMessages = delegate && delegate->errorsListRect(rect).contains(pos);
            const bool onOptions
                = FolderStatusDelegate::optionsButtonRect(rect, folderList, folderList->layoutDirection())
                      .contains(pos);
            if (onMessages || onOptions) {
                shape = Qt::PointingHandCursor;
            }
        }
        folderList->setCursor(QCursor(shape));
    }
    // Hands the event on to the base class, which does not consume it, so the view still gets its
    // hover handling.
    return QObject::eventFilter(watched, event);
}

} // namespace Quarn
