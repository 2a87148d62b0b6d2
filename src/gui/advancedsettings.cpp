#include "advancedsettings.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "capabilities.h"
#include "configfile.h"
#include "debugarchive.h"
#include "foldercommands.h"
#include "ignorelisteditor.h"
#include "settingspagestyle.h"
#include "settingsswitch.h"
#include "userprompt.h"

#include <QBoxLayout>
#include <QFileDialog>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QStandardPaths>

#include <chrono>

namespace Quarn {

namespace {
using SettingsPageStyle::named;
using SettingsPageStyle::separator;
using SettingsPageStyle::switchRow;

QSpacerItem *spacer()
{
    return SettingsPageStyle::rowSpacer();
}

QString defaultDestinationPrompt(QWidget *parent)
{
    const QUrl url = QFileDialog::getSaveFileUrl(parent, AdvancedSettings::tr("Create Debug Archive"),
        QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)),
        AdvancedSettings::tr("Zip Archives") + QStringLiteral(" (*.zip)"));
    return url.isLocalFile() ? url.toLocalFile() : QString();
}
} // namespace

AdvancedSettings::AdvancedSettings(FolderCommands *commands, QWidget *parent)
    : QWidget(parent)
    , _commands(commands)
    , _destinationPrompt(defaultDestinationPrompt)
{
    buildForm();

    for (auto *settingsSwitch : { _newFolderLimitCheckBox, _existingFolderLimitCheckBox,
             _stopExistingFolderNowBigSyncCheckBox, _newExternalStorage, _moveFilesToTrashCheckBox }) {
        connect(settingsSwitch, &QAbstractButton::toggled, this, &AdvancedSettings::saveMiscSettings);
    }
    connect(_newFolderLimitSpinBox, &QSpinBox::valueChanged, this, &AdvancedSettings::saveMiscSettings);
    connect(
        _showInSidebarCheckBox, &QAbstractButton::toggled, this, &AdvancedSettings::slotShowInExplorerNavigationPane);
    connect(
        _remotePollIntervalSpinBox, &QSpinBox::valueChanged, this, &AdvancedSettings::slotRemotePollIntervalChanged);
    connect(_ignoredFilesButton, &QPushButton::clicked, this, &AdvancedSettings::slotIgnoreFilesEditor);
    connect(_debugArchiveButton, &QPushButton::clicked, this, &AdvancedSettings::slotCreateDebugArchive);

    loadMiscSettings();

    auto *accounts = AccountManager::instance();
    connect(accounts, &AccountManager::accountAdded, this, &AdvancedSettings::loadMiscSettings);
    connect(accounts, &AccountManager::accountAdded, this, &AdvancedSettings::updatePollIntervalVisibility);
    connect(accounts, &AccountManager::accountRemoved, this, &AdvancedSettings::updatePollIntervalVisibility);
    connect(accounts, &AccountManager::capabilitiesChanged, this, &AdvancedSettings::updatePollIntervalVisibility);

    slotStyleChanged();
}

AdvancedSettings::~AdvancedSettings() = default;

void AdvancedSettings::buildForm()
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("Quarn__AdvancedSettings"));
    }
    resize(667, 360);
    setWindowTitle(QStringLiteral("Form"));
    auto *pageLayout = named(new QVBoxLayout(this), "pageLayout");
    pageLayout->setSpacing(12);
    pageLayout->setContentsMargins(0, 0, 0, 0);

    auto *advancedBox = named(new QGroupBox(this), "advancedGroupBox");
    auto *largeFolders = named(new QVBoxLayout(advancedBox), "largeFoldersLayout");
    largeFolders->setSpacing(0);
    auto *limitRow = named(new QHBoxLayout, "newFolderLimitRow");
    _newFolderLimitLabel
        = named(new QLabel(tr("Ask for confirmation before synchronizing new folders larger than"), advancedBox),
            "newFolderLimitLabel");
    _newFolderLimitLabel->setWordWrap(true);
    _newFolderLimitSpinBox = named(new QSpinBox(advancedBox), "newFolderLimitSpinBox");
    _newFolderLimitSpinBox->setRange(0, 999999);
    _newFolderLimitSpinBox->setValue(99);
    _newFolderLimitCheckBox = named(new SettingsSwitch(advancedBox), "newFolderLimitCheckBox");
    _newFolderLimitCheckBox->setChecked(true);
    _newFolderLimitCheckBox->setAccessibleName(_newFolderLimitLabel->text());
    _newFolderLimitLabel->setBuddy(_newFolderLimitCheckBox);
    connect(_newFolderLimitCheckBox, &QAbstractButton::toggled, _newFolderLimitSpinBox, &QWidget::setEnabled);
    limitRow->addWidget(_newFolderLimitLabel, 1);
    limitRow->addWidget(_newFolderLimitSpinBox);
    limitRow->addWidget(named(new QLabel(tr("MB"), advancedBox), "label"));
    limitRow->addItem(spacer());
    limitRow->addWidget(_newFolderLimitCheckBox);
    largeFolders->addLayout(limitRow);
    largeFolders->addWidget(separator(advancedBox, "existingFolderLimitSeparator"));
    largeFolders->addLayout(switchRow(advancedBox,
        { "existingFolderLimitRow", tr("Notify when synchronised folders grow larger than specified limit"),
            "existingFolderLimitLabel", "existingFolderLimitCheckBox", {}, true },
        &_existingFolderLimitCheckBox, &_existingFolderLimitLabel));
    largeFolders->addWidget(separator(advancedBox, "stopExistingFolderNowBigSyncSeparator"));
    largeFolders->addLayout(switchRow(advancedBox,
        { "stopExistingFolderNowBigSyncRow", tr("Automatically disable synchronisation of folders that overcome limit"),
            "stopExistingFolderNowBigSyncLabel", "stopExistingFolderNowBigSyncCheckBox", {}, true },
        &_stopExistingFolderNowBigSyncCheckBox, &_stopExistingFolderNowBigSyncLabel));
    _remotePollIntervalSeparator = separator(advancedBox, "remotePollIntervalSeparator");
    largeFolders->addWidget(_remotePollIntervalSeparator);
    _remotePollIntervalWidget = named(new QWidget(advancedBox), "horizontalLayoutWidget_remotePollInterval");
    auto *pollRow = named(new QHBoxLayout(_remotePollIntervalWidget), "remotePollIntervalRow");
    pollRow->setContentsMargins(0, 0, 0, 0);
    auto *pollLabel
        = named(new QLabel(tr("Server poll interval"), _remotePollIntervalWidget), "remotePollIntervalLabel");
    _remotePollIntervalSpinBox = named(new QSpinBox(_remotePollIntervalWidget), "remotePollIntervalSpinBox");
    _remotePollIntervalSpinBox->setRange(5, 999999);
    pollLabel->setBuddy(_remotePollIntervalSpinBox);
    _labelInterval = named(new QLabel(_remotePollIntervalWidget), "labelInterval");
    _labelInterval->setTextFormat(Qt::RichText);
    _labelInterval->setOpenExternalLinks(true);
    _labelInterval->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    _labelInterval->setWordWrap(true);
    _labelInterval->setText(tr("seconds (if <a href=\"https://brelmont.com/tidewire\">Tidewire</a> is unavailable)"));
    pollRow->addWidget(pollLabel);
    pollRow->addWidget(_remotePollIntervalSpinBox);
    pollRow->addWidget(_labelInterval, 1);
    pollRow->addItem(spacer());
    largeFolders->addWidget(_remotePollIntervalWidget);
    pageLayout->addWidget(advancedBox);

    auto *behaviorBox = named(new QGroupBox(this), "syncBehaviorGroupBox");
    auto *behavior = named(new QVBoxLayout(behaviorBox), "syncBehaviorLayout");
    behavior->setSpacing(0);
    behavior->addLayout(switchRow(behaviorBox,
        { "newExternalStorageRow", tr("Ask for confirmation before synchronizing external storages"),
            "newExternalStorageLabel", "newExternalStorage", {}, true },
        &_newExternalStorage));
    behavior->addWidget(separator(behaviorBox, "moveFilesToTrashSeparator"));
    behavior->addLayout(switchRow(behaviorBox,
        { "moveFilesToTrashRow", tr("Move removed files to trash"), "moveFilesToTrashLabel", "moveFilesToTrashCheckBox",
            {}, true },
        &_moveFilesToTrashCheckBox));
    behavior->addWidget(separator(behaviorBox, "showInExplorerNavigationPaneSeparator"));
    auto *sidebarWidget = named(new QWidget(behaviorBox), "showInExplorerNavigationPaneRowWidget");
    auto *sidebarRow = switchRow(sidebarWidget,
        { "showInExplorerNavigationPaneRow", tr("Show sync folders in the file manager's &side bar"),
            "showInExplorerNavigationPaneLabel", "showInExplorerNavigationPaneCheckBox", {}, true },
        &_showInSidebarCheckBox);
    sidebarRow->setContentsMargins(0, 0, 0, 0);
    sidebarWidget->setLayout(sidebarRow);
    behavior->addWidget(sidebarWidget);
    pageLayout->addWidget(behaviorBox);

    auto *actionsBox = named(new QGroupBox(this), "advancedActionsGroupBox");
    auto *actions = named(new QHBoxLayout(actionsBox), "advancedActionsLayout");
    actions->addItem(spacer());
    _ignoredFilesButton = named(new QPushButton(tr("Edit &Ignored Files"), actionsBox), "ignoredFilesButton");
    _debugArchiveButton = named(new QPushButton(tr("Create Debug Archive"), actionsBox), "debugArchiveButton");
    actions->addWidget(_ignoredFilesButton);
    actions->addWidget(_debugArchiveButton);
    actions->insertWidget(0, named(new QLabel(tr("Advanced"), actionsBox), "advancedActionsLabel"));
    pageLayout->addWidget(actionsBox);
    pageLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));

    QWidget *order[] = { _newFolderLimitCheckBox, _newFolderLimitSpinBox, _existingFolderLimitCheckBox,
        _stopExistingFolderNowBigSyncCheckBox, _remotePollIntervalSpinBox, _newExternalStorage,
        _moveFilesToTrashCheckBox, _showInSidebarCheckBox, _ignoredFilesButton, _debugArchiveButton };
    for (size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }
}

QSize AdvancedSettings::sizeHint() const
{
    return { 720, QWidget::sizeHint().height() };
}

void AdvancedSettings::slotStyleChanged()
{
    SettingsPageStyle::customizePage(this);
}

void AdvancedSettings::loadMiscSettings()
{
    const bool wasLoading = _loading;
    _loading = true;
    ConfigFile config;
    _newExternalStorage->setChecked(config.confirmExternalStorage());
    _moveFilesToTrashCheckBox->setChecked(config.moveToTrash());
    _showInSidebarCheckBox->setChecked(config.showInExplorerNavigationPane());

    const auto [limitEnabled, limitMegabytes] = config.newBigFolderSizeLimit();
    _newFolderLimitCheckBox->setChecked(limitEnabled);
    _newFolderLimitSpinBox->setValue(static_cast<int>(std::min<qint64>(limitMegabytes, 999999)));
    _newFolderLimitSpinBox->setEnabled(limitEnabled);

    const bool limit = _newFolderLimitCheckBox->isChecked();
    _existingFolderLimitCheckBox->setEnabled(limit);
    _existingFolderLimitLabel->setEnabled(limit);
    _existingFolderLimitCheckBox->setChecked(limit && config.notifyExistingFoldersOverLimit());
    const bool notify = _existingFolderLimitCheckBox->isChecked();
    _stopExistingFolderNowBigSyncCheckBox->setEnabled(notify);
    _stopExistingFolderNowBigSyncLabel->setEnabled(notify);
    _stopExistingFolderNowBigSyncCheckBox->setChecked(notify && config.stopSyncingExistingFoldersOverLimit());

    const auto interval = std::chrono::duration_cast<std::chrono::seconds>(config.remotePollInterval(QString()));
    _remotePollIntervalSpinBox->setValue(static_cast<int>(interval.count()));
    updatePollIntervalVisibility();
    _loading = wasLoading;
}

void AdvancedSettings::saveMiscSettings()
{
    if (_loading) {
        return;
    }
    const bool limit = _newFolderLimitCheckBox->isChecked();
    const bool notify = limit && _existingFolderLimitCheckBox->isChecked();
    const bool stop = notify && _stopExistingFolderNowBigSyncCheckBox->isChecked();
    ConfigFile config;
    config.setMoveToTrash(_moveFilesToTrashCheckBox->isChecked());
    config.setNewBigFolderSizeLimit(limit, _newFolderLimitSpinBox->value());
    config.setConfirmExternalStorage(_newExternalStorage->isChecked());
    config.setNotifyExistingFoldersOverLimit(notify);
    config.setStopSyncingExistingFoldersOverLimit(stop);
    _existingFolderLimitCheckBox->setEnabled(limit);
    _existingFolderLimitLabel->setEnabled(limit);
    _stopExistingFolderNowBigSyncCheckBox->setEnabled(notify);
    _stopExistingFolderNowBigSyncLabel->setEnabled(notify);
}

void AdvancedSettings::slotRemotePollIntervalChanged(int seconds)
{
    if (_loading) {
        return;
    }
    ConfigFile().setRemotePollInterval(std::chrono::seconds(seconds), QString());
}

void AdvancedSettings::slotShowInExplorerNavigationPane(bool checked)
{
    // Showing the stored value is no change of it.
    if (_loading) {
        return;
    }
    ConfigFile().setShowInExplorerNavigationPane(checked);
    _commands->setShowInFileManagerSidebar(checked);
}

void AdvancedSettings::updatePollIntervalVisibility()
{
    const auto accounts = AccountManager::instance()->accounts();
    const bool pushed = std::any_of(accounts.cbegin(), accounts.cend(), [](const AccountStatePtr &state) {
        return state->account()->capabilities().availablePushNotifications().testFlag(PushNotificationType::Files);
    });
    _remotePollIntervalWidget->setVisible(!pushed);
    _remotePollIntervalSeparator->setVisible(!pushed);
}

void AdvancedSettings::slotIgnoreFilesEditor()
{
    if (_ignoreEditor) {
        _ignoreEditor->raise();
        _ignoreEditor->activateWindow();
        return;
    }
    _ignoreEditor = new IgnoreListEditor(_commands, this);
    _ignoreEditor->setAttribute(Qt::WA_DeleteOnClose);
    _ignoreEditor->open();
}

void AdvancedSettings::slotCreateDebugArchive()
{
    const QString destination = _destinationPrompt ? _destinationPrompt(this) : QString();
    if (destination.isEmpty()) {
        return;
    }
    if (!createDebugArchive(*_commands->folders(), destination)) {
        return;
    }
    UserPrompt::Question question;
    question.icon = QMessageBox::Information;
    question.title = tr("Debug Archive Created");
    question.text
        = tr("Redact information deemed sensitive before sharing! Debug archive created at %1").arg(destination)
        + QStringLiteral("\n\n")
        + tr("The archive holds the sync journals of your folders, which name every synchronized file and "
             "folder.");
    question.parent = this;
    UserPrompt::ask(question);
}

} // namespace Quarn
