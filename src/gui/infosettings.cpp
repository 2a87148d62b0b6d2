/*
 * Builds the Info page and keeps its update box in step with the updater and the stored settings.
 * The constructor creates the widgets first, since the later steps use them without checks, then
 * fills the channel list and applies the style, which also brings in the update status. Choosing a
 * channel leads through a confirmation to the stored setting and from there to a new update check;
 * the updater's state changes lead back into slotUpdateInfo. Settings are read through a fresh
 * ConfigFile on each use, while the list of channels is remembered to avoid needless rebuilding.
 * Several slots run repeatedly, so signals are connected once only and blocked while code changes
 * a control.
 */
#include "infosettings.h"

#include "configfile.h"
#include "guiutility.h"
#include "kqupdater.h"
#include "legalnotice.h"
#include "settingspagestyle.h"
#include "settingsswitch.h"
#include "theme.h"
#include "updater.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace Quarn {

namespace {
using SettingsPageStyle::named;
} // namespace

InfoSettings::InfoSettings(QWidget *parent)
    : QWidget(parent)
{
    buildForm();

    _infoAndUpdatesLabel->setTextInteractionFlags(
        Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    _infoAndUpdatesLabel->setText(aboutText());
    _infoAndUpdatesLabel->setOpenExternalLinks(true);

    // With the Ignored policy a long status or label text does not widen the page; the label takes
    // the width the layout gives it.
    _updateStateLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _autoCheckForUpdatesLabel->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    _autoCheckForUpdatesLabel->setWordWrap(true);

    connect(_legalNoticeButton, &QPushButton::clicked, this, &InfoSettings::slotShowLegalNotice);
    connect(_usageDocumentationButton, &QPushButton::clicked, this,
        [] { Utility::openBrowser(QUrl(Theme::instance()->helpUrl()), nullptr); });

    loadUpdateChannelsList();
    customizeStyle();
}

InfoSettings::~InfoSettings() = default;

void InfoSettings::buildForm()
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("Quarn__InfoSettings"));
    }
    resize(667, 280);
    auto *pageLayout = named(new QVBoxLayout(this), "pageLayout");
    pageLayout->setSpacing(12);
    pageLayout->setContentsMargins(0, 0, 0, 0);

    auto *aboutBox = named(new QGroupBox(this), "aboutAndUpdatesGroupBox");
    auto *aboutLayout = named(new QHBoxLayout(aboutBox), "aboutLayout");
    _infoAndUpdatesLabel = named(new QLabel(tr("Desktop client x.x.x"), aboutBox), "infoAndUpdatesLabel");
    _infoAndUpdatesLabel->setWordWrap(true);
    QSizePolicy infoPolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    infoPolicy.setHorizontalStretch(1);
    _infoAndUpdatesLabel->setSizePolicy(infoPolicy);
    aboutLayout->addWidget(_infoAndUpdatesLabel);
    aboutLayout->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    _usageDocumentationButton = named(new QPushButton(tr("Usage Documentation"), aboutBox), "usageDocumentationButton");
    _legalNoticeButton = named(new QPushButton(tr("Legal Notice"), aboutBox), "legalNoticeButton");
    aboutLayout->addWidget(_usageDocumentationButton);
    aboutLayout->addWidget(_legalNoticeButton);
    pageLayout->addWidget(aboutBox);

    _updatesGroupBox = named(new QGroupBox(this), "updatesGroupBox");
    auto *groupLayout = named(new QVBoxLayout(_updatesGroupBox), "updatesGroupBoxLayout");
    groupLayout->setSpacing(0);
    _updatesContainer = named(new QWidget(_updatesGroupBox), "updatesContainer");
    auto *updatesLayout = named(new QVBoxLayout(_updatesContainer), "updatesLayout");
    updatesLayout->setSpacing(0);
    updatesLayout->setContentsMargins(0, 0, 0, 0);

    // Created without a parent; addLayout() below hands the row to updatesLayout, which then owns
    // it.
    auto *infoRow = named(new QHBoxLayout, "updateInfoRow");
    _updateStateLabel = named(new QLabel(_updatesContainer), "updateStateLabel");
    _updateStateLabel->setWordWrap(true);
    infoRow->addWidget(_updateStateLabel, 1);
    infoRow->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    _updateChannelLabel = named(new QLabel(tr("Update channel"), _updatesContainer), "updateChannelLabel");
    _updateChannel = named(new QComboBox(_updatesContainer), "updateChannel");
    _updateChannelLabel->setBuddy(_updateChannel);
    _restoreUpdateChannelButton
        = named(new QPushButton(tr("Restore &Default"), _updatesContainer), "restoreUpdateChannelButton");
    _restoreUpdateChannelButton->setEnabled(false);
    infoRow->addWidget(_updateChannelLabel);
    infoRow->addWidget(_updateChannel);
    infoRow->addWidget(_restoreUpdateChannelButton);
    updatesLayout->addLayout(infoRow);

    auto *separator = named(new QFrame(_updatesContainer), "updateControlsSeparator");
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Plain);
    updatesLayout->addWidget(separator);

    auto *controlsRow = named(new QHBoxLayout, "updateControlsRow");
    _autoCheckForUpdatesLabel
        = named(new QLabel(tr("&Automatically check for updates"), _updatesContainer), "autoCheckForUpdatesLabel");
    controlsRow->addWidget(_autoCheckForUpdatesLabel, 1);
    controlsRow->addItem(new QSpacerItem(0, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));
    _restartButton = named(new QPushButton(tr("&Restart && Update"), _updatesContainer), "restartButton");
    // Packages update through the system's package manager: this program never installs an update itself.
    _restartButton->setVisible(false);
    _updateButton = named(new QPushButton(tr("Check Now"), _updatesContainer), "updateButton");
    _autoCheckForUpdates = named(new SettingsSwitch(_updatesContainer), "autoCheckForUpdatesCheckBox");
    // Only a starting value: the toggled signal is connected later, in slotUpdateInfo, so this
    // does not write the setting.
    _autoCheckForUpdates->setChecked(true);
    _autoCheckForUpdates->setAccessibleName(tr("Automatically check for updates"));
    // The buddy makes the label's mnemonic move the focus to the switch, which carries no text of
    // its own and therefore also gets an accessible name above.
    _autoCheckForUpdatesLabel->setBuddy(_autoCheckForUpdates);
    controlsRow->addWidget(_restartButton);
    controlsRow->addWidget(_updateButton);
    controlsRow->addWidget(_autoCheckForUpdates);
    updatesLayout->addLayout(controlsRow);

    groupLayout->addWidget(_updatesContainer);
    pageLayout->addWidget(_updatesGroupBox);
    pageLayout->addItem(new QSpacerItem(20, 0, QSizePolicy::Minimum, QSizePolicy::MinimumExpanding));

    // Each call places its second widget right after its first, so the calls have to follow the
    // wanted order from start to end.
    setTabOrder(_usageDocumentationButton, _legalNoticeButton);
    setTabOrder(_legalNoticeButton, _updateChannel);
    setTabOrder(_updateChannel, _restoreUpdateChannelButton);
    setTabOrder(_restoreUpdateChannelButton, _restartButton);
    setTabOrder(_restartButton, _updateButton);
    setTabOrder(_updateButton, _autoCheckForUpdates);
}

QSize InfoSettings::sizeHint() const
{
    // The width is a fixed preference; the height still follows the layout and so grows with the
    // content.
    return { 720, QWidget::sizeHint().height() };
}

// The link colour is written into the text itself to suit the current window background, so the
// text must be built again whenever the palette changes.
QString InfoSettings::aboutText() const
{
    QString about = Theme::instance()->about();
    Theme::replaceLinkColorStringBackgroundAware(about, palette().color(QPalette::Window));
    return about;
}

void InfoSettings::slotStyleChanged()
{
    customizeStyle();
}

// Runs at construction and on each style change. Both the about text and the update status hold
// link colours inside their markup, so both are rebuilt here.
void InfoSettings::customizeStyle()
{
    SettingsPageStyle::customizePage(this);
    _infoAndUpdatesLabel->setText(aboutText());
    slotUpdateInfo();
}

// Each name is passed to tr() as a literal because Qt's translation tools collect literals, not
// variables. An unknown channel gives an empty string, which channelEntryText takes as the sign to
// show the raw name.
QString InfoSettings::updateChannelToLocalized(const QString &channel) const
{
    if (channel == QStringLiteral("stable")) {
        return tr("stable");
    }
    if (channel == QStringLiteral("beta")) {
        return tr("beta");
    }
    if (channel == QStringLiteral("daily")) {
        return tr("daily");
    }
    if (channel == QStringLiteral("enterprise")) {
        return tr("enterprise");
    }
    return {};
}

QString InfoSettings::channelEntryText(const QString &channel) const
{
    const QString localized = updateChannelToLocalized(channel);
    return localized.isEmpty() ? channel : localized;
}

// Falls back to the first entry when the channel is not in the list. The callers block the combo
// box's signals around this call, so a selection made by code is not taken for the user's choice.
void InfoSettings::selectChannel(const QString &channel)
{
    // Entries carry their channel name, so a selection never depends on how a translation names it.
    const int index = _updateChannel->findData(channel);
    _updateChannel->setCurrentIndex(index >= 0 ? index : 0);
}

void InfoSettings::loadUpdateChannelsList()
{
    ConfigFile config;
    // With a valid subscription the channel cannot be changed here, so its controls are hidden and
    // the list is left alone; slotUpdateInfo names the channel in the status text instead.
    if (config.serverHasValidSubscription()) {
        _updateChannel->hide();
        _updateChannelLabel->hide();
        _restoreUpdateChannelButton->hide();
        return;
    }
    _updateChannel->show();
    _updateChannelLabel->show();
    _restoreUpdateChannelButton->show();

    const QStringList validChannels = config.validUpdateChannels();
    const QString currentChannel = config.currentUpdateChannel();
    // The entries are rebuilt only when the valid channels differ from those loaded last, so
    // calling this again with the same channels does not disturb the combo box.
    if (_updateChannelsList.isEmpty() || _updateChannelsList != validChannels) {
        _updateChannelsList = validChannels;
        // Clearing and filling the box changes its current text. Unblocked, a repeated load would
        // run slotUpdateChannelChanged and could open the confirmation without any action by the
        // user.
        const QSignalBlocker blocker(_updateChannel);
        _updateChannel->clear();
        for (const auto &channel : validChannels) {
            _updateChannel->addItem(channelEntryText(channel), channel);
        }
        selectChannel(currentChannel);
        // This method can run many times; a second connection would make one change run the slot
        // twice. The restore button has its own flag for the same reason.
        if (!_channelListConnected) {
            connect(_updateChannel, &QComboBox::currentTextChanged, this, &InfoSettings::slotUpdateChannelChanged);
            _channelListConnected = true;
        }
    }

    const QString defaultChannel = config.defaultUpdateChannel();
    // The ampersand makes the first letter of the channel name the mnemonic: for "stable" the
    // button shows "Restore to stable" with the s as its key.
    _restoreUpdateChannelButton->setText(tr("Restore to &%1").arg(channelEntryText(defaultChannel)));
    _restoreUpdateChannelButton->setEnabled(currentChannel != defaultChannel);
    if (!_restoreButtonConnected) {
        connect(_restoreUpdateChannelButton, &QPushButton::clicked, this, &InfoSettings::slotRestoreUpdateChannel);
        _restoreButtonConnected = true;
    }
}

// Asks before leaving for a channel other than the default. Until the user accepts, only the combo
// box shows the new channel; the stored setting is untouched.
void InfoSettings::slotUpdateChannelChanged()
{
    const QString channel = _updateChannel->currentData().toString();
    ConfigFile config;
    const QString currentChannel = config.currentUpdateChannel();
    // The data is empty when the box has no current entry. Choosing the channel already stored
    // needs neither a question nor a new check.
    if (channel.isEmpty() || channel == currentChannel) {
        return;
    }
    // Going back to the default takes the same path as the restore button and asks nothing.
    if (channel == config.defaultUpdateChannel()) {
        restoreUpdateChannel();
        return;
    }
    _restoreUpdateChannelButton->setEnabled(true);

    // The second argument of tr() is a note for translators and is not shown.
    QString text = tr("The channel determines which upgrades will be offered to install:\n"
                      "- stable: contains tested versions considered reliable\n",
        "starts list of available update channels, stable is always available");
    // The explanation follows the loaded list: with "enterprise" in it the text describes that
    // channel, otherwise beta and daily.
    if (_updateChannelsList.contains(QStringLiteral("enterprise"))) {
        text += tr("- enterprise: contains stable versions for customers.\n\nDowngrading versions is not possible "
                   "immediately: changing from stable to enterprise means waiting for the new enterprise version.",
            "list of available update channels to enterprise users and downgrading warning");
    } else {
        text += tr("- beta: contains versions with new features that may not be tested thoroughly\n"
                   "- daily: contains versions created daily only for testing and development\n\n"
                   "Downgrading versions is not possible immediately: changing from beta to stable means waiting "
                   "for the new stable version.",
            "list of available update channels to non enterprise users and downgrading warning");
    }

    auto *box
        = new QMessageBox(QMessageBox::Warning, tr("Changing update channel?"), text, QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("changeUpdateChannelBox"));
    auto *acceptButton = box->addButton(tr("Change update channel"), QMessageBox::AcceptRole);
    box->addButton(tr("Cancel"), QMessageBox::RejectRole);
    // open() returns at once, so the answer is handled here. The lambda keeps copies of both
    // channels: the new one to store on acceptance, the previous one to go back to otherwise.
    connect(box, &QMessageBox::finished, this, [this, box, acceptButton, channel, currentChannel] {
        // The deletion waits for the event loop, so the clicked button can still be asked for on
        // the next line.
        box->deleteLater();
        if (box->clickedButton() == acceptButton) {
            setAndCheckNewUpdateChannel(channel);
        } else {
            // Any other way of closing the box counts as a refusal. If the default "stable" was
            // stored and "beta" was picked, the box returns to "stable" and the restore button,
            // enabled before the question, is disabled again.
            const QSignalBlocker blocker(_updateChannel);
            selectChannel(currentChannel);
            _restoreUpdateChannelButton->setEnabled(currentChannel != ConfigFile().defaultUpdateChannel());
        }
    });
    box->open();
}

// Stores the channel before the update address is requested, so the address and the check come
// after the change. If the updater is absent or of another type, the cast gives null and only the
// setting is saved.
void InfoSettings::setAndCheckNewUpdateChannel(const QString &newChannel)
{
    ConfigFile().setUpdateChannel(newChannel);
    if (auto *updater = qobject_cast<KQUpdater *>(Updater::instance())) {
        updater->setUpdateUrl(Updater::updateUrl());
        updater->checkForUpdate();
    }
}

void InfoSettings::restoreUpdateChannel()
{
    const QString defaultChannel = ConfigFile().defaultUpdateChannel();
    _restoreUpdateChannelButton->setEnabled(false);
    {
        // The inner scope ends the blocking right after the selection. Without the blocker,
        // changing the entry would enter slotUpdateChannelChanged while the old channel is still
        // stored, and that would call this method again.
        const QSignalBlocker blocker(_updateChannel);
        selectChannel(defaultChannel);
    }
    setAndCheckNewUpdateChannel(defaultChannel);
}

void InfoSettings::slotRestoreUpdateChannel()
{
    restoreUpdateChannel();
}

void InfoSettings::slotShowLegalNotice()
{
    // The dialog has to be on the heap because open() returns while it is still showing. It
    // deletes itself on closing, so each click creates a new one.
    auto *notice = new LegalNotice(this);
    notice->setAttribute(Qt::WA_DeleteOnClose);
    notice->open();
}

// Brings the update box up to date. It is called on construction, on style changes and on each
// state change of the updater, so every step has to be repeatable.
void InfoSettings::slotUpdateInfo()
{
    auto *updater = Updater::instance();
    ConfigFile config;
    if (!updater || config.skipUpdateCheck()) {
        _updatesContainer->hide();
        _updatesGroupBox->hide();
        return;
    }
    _updatesGroupBox->show();
    _updatesContainer->show();

    // Qt::UniqueConnection turns the repeated connects of later calls into no-ops; otherwise each
    // refresh would add one more check per click.
    connect(_updateButton, &QPushButton::clicked, this, &InfoSettings::slotUpdateCheckNow, Qt::UniqueConnection);
    connect(_autoCheckForUpdates, &QAbstractButton::toggled, this, &InfoSettings::slotToggleAutoUpdateCheck,
        Qt::UniqueConnection);
    {
        // Showing the stored value must not count as a toggle, or slotToggleAutoUpdateCheck would
        // write the setting back on a mere refresh.
        const QSignalBlocker blocker(_autoCheckForUpdates);
        _autoCheckForUpdates->setChecked(config.autoUpdateCheck());
    }

    auto *checker = qobject_cast<KQUpdater *>(updater);
    // Another kind of updater offers no status or download state here, so the refresh ends with
    // the switch.
    if (!checker) {
        return;
    }
    connect(checker, &KQUpdater::downloadStateChanged, this, &InfoSettings::slotUpdateInfo, Qt::UniqueConnection);

    QString status = checker->statusString(KQUpdater::Html);
    if (config.serverHasValidSubscription()) {
        // The status was requested as HTML, so the added sentence is separated by a break tag and
        // not by a newline.
        status += QStringLiteral("<br/>")
            + tr("Connected to an enterprise system. Update channel (%1) cannot be changed.")
                  .arg(channelEntryText(config.currentUpdateChannel()));
    }
    Theme::replaceLinkColorStringBackgroundAware(status, palette().color(QPalette::Window));
    // QLabel emits linkActivated only while it does not open links itself, so this must stay off
    // for the handler below to run.
    _updateStateLabel->setOpenExternalLinks(false);
    // Qt::UniqueConnection does not work with lambdas, so a flag keeps repeated refreshes from
    // opening a link several times.
    if (!_linksRouted) {
        connect(_updateStateLabel, &QLabel::linkActivated, this,
            [](const QString &link) { Utility::openBrowser(QUrl(link), nullptr); });
        _linksRouted = true;
    }
    _updateStateLabel->setText(status);

    const int state = checker->downloadState();
    _restartButton->setVisible(false);
    // A new check is refused while one is running, while a download is under way and once an
    // update has been downloaded; in the other states the button is usable.
    _updateButton->setEnabled(
        state != KQUpdater::Checking && state != KQUpdater::Downloading && state != KQUpdater::Downloaded);
}

void InfoSettings::slotUpdateCheckNow()
{
    auto *checker = qobject_cast<KQUpdater *>(Updater::instance());
    // The setting is read again at the click, since it may have changed after the box was last
    // refreshed.
    if (checker && !ConfigFile().skipUpdateCheck()) {
        // Disabled before the check starts, so a second click cannot start another. The next state
        // change runs slotUpdateInfo, which decides about the button anew.
        _updateButton->setEnabled(false);
        checker->checkForUpdate();
    }
}

void InfoSettings::slotToggleAutoUpdateCheck()
{
    // Takes the value from the switch itself. The refresh in slotUpdateInfo blocks the signal, so
    // it does not end up here.
    ConfigFile().setAutoUpdateCheck(_autoCheckForUpdates->isChecked());
}

} // namespace Quarn
