/*
 * Shows and edits the proxy and bandwidth limits of one account. The constructor builds the form,
 * fills it from the account and connects the save slots only after that, because filling the
 * fields would otherwise count as editing them. From then on there is no apply step: a finished
 * edit or click writes the form to the account and has AccountManager save it. A proxy change also
 * forces a reconnect, while a changed limit is passed on through FolderCommands.
 */
#include "networksettings.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "foldercommands.h"
#include "settingspagestyle.h"
#include "settingsswitch.h"
#include "theme.h"

#include <QBoxLayout>
#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>

#include <algorithm>

namespace Quarn {

namespace {
using SettingsPageStyle::named;

using LimitSetting = Account::AccountNetworkTransferLimitSetting;

// What "Limit to" offers, in KBytes/s, while no limit of that direction was ever chosen.
constexpr int offeredDownloadLimit = 80;
constexpr int offeredUploadLimit = 10;
} // namespace

NetworkSettings::NetworkSettings(const AccountPtr &account, FolderCommands *commands, QWidget *parent)
    : QWidget(parent)
    , _account(account)
    , _commands(commands)
{
    // Comes first because everything below uses the widgets it creates.
    buildForm();
    setAutoFillBackground(false);

    // The toggled signals connected below report changes only, so the starting state is set by
    // hand. buildForm() checks "No proxy", which means the manual fields start hidden.
    _manualSettings->setVisible(_manualProxy->isChecked());
    _proxyGroupBox->setVisible(true);

    _hostLineEdit->setPlaceholderText(tr("Hostname of proxy server"));
    _userLineEdit->setPlaceholderText(tr("Username for proxy server"));
    _passwordLineEdit->setPlaceholderText(tr("Password for proxy server"));
    // The proxy type travels as item data: loadProxySettings() finds the row with findData() and
    // saveProxySettings() reads it back with currentData(). The translated text and the order of
    // the rows therefore carry no meaning.
    _typeComboBox->addItem(tr("HTTP(S) proxy"), QNetworkProxy::HttpProxy);
    _typeComboBox->addItem(tr("SOCKS5 proxy"), QNetworkProxy::Socks5Proxy);

    _authRequired->setEnabled(true);
    _userLineEdit->setEnabled(true);
    _passwordLineEdit->setEnabled(true);
    _authWidgets->setEnabled(_authRequired->isChecked());
    connect(_authRequired, &QAbstractButton::toggled, _authWidgets, &QWidget::setEnabled);
    connect(_manualProxy, &QAbstractButton::toggled, _manualSettings, &QWidget::setVisible);
    connect(_manualProxy, &QAbstractButton::toggled, this, &NetworkSettings::checkAccountLocalhost);

    // Has its place between two groups of connections. The ones above must exist already, so that
    // the manual and login fields follow the loaded state. The ones below must not, or loading
    // would save half-filled settings and force a reconnect.
    loadProxySettings();

    connect(_typeComboBox, &QComboBox::currentIndexChanged, this, &NetworkSettings::saveProxySettings);
    // buttonClicked answers the user's clicks and not setChecked(), so code that switches the
    // proxy choice has to call saveProxySettings() itself, as showEvent() does.
    connect(_proxyButtonGroup, &QButtonGroup::buttonClicked, this, &NetworkSettings::saveProxySettings);
    connect(_hostLineEdit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(_userLineEdit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(_passwordLineEdit, &QLineEdit::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(_portSpinBox, &QAbstractSpinBox::editingFinished, this, &NetworkSettings::saveProxySettings);
    connect(_authRequired, &QAbstractButton::toggled, this, &NetworkSettings::saveProxySettings);
    // The border follows each keystroke, while saving waits for editingFinished, that is for
    // Return or the loss of focus.
    connect(_hostLineEdit, &QLineEdit::textChanged, this, &NetworkSettings::checkEmptyProxyHost);

    // The host was filled in before textChanged was connected, so its border is worked out once
    // here.
    checkEmptyProxyHost();
    checkAccountLocalhost();
    loadBWLimitSettings();

    // An account without a limit leaves "Limit to" unchecked as buildForm() made it. Then no
    // toggled signal comes and nothing else would hide the value and its unit.
    _downloadSpinBox->setVisible(_downloadLimit->isChecked());
    _downloadSpinBoxLabel->setVisible(_downloadLimit->isChecked());
    _uploadSpinBox->setVisible(_uploadLimit->isChecked());
    _uploadSpinBoxLabel->setVisible(_uploadLimit->isChecked());

    for (auto *button : { _uploadLimit, _noUploadLimit, _downloadLimit, _noDownloadLimit }) {
        connect(button, &QAbstractButton::clicked, this, &NetworkSettings::saveBWLimitSettings);
    }
    // Connected after loadBWLimitSettings(), whose setValue() calls would otherwise save the
    // limits while they are still being loaded.
    connect(_downloadSpinBox, &QSpinBox::valueChanged, this, &NetworkSettings::saveBWLimitSettings);
    connect(_uploadSpinBox, &QSpinBox::valueChanged, this, &NetworkSettings::saveBWLimitSettings);
}

NetworkSettings::~NetworkSettings() = default;

// Creates the widgets with their object names and starting values. Nothing is read from the
// account here, so the load methods must run afterwards.
void NetworkSettings::buildForm()
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("Quarn__NetworkSettings"));
    }
    resize(524, 527);
    auto *pageLayout = new QVBoxLayout(this);
    // The last boxes end clear of the page's edge, their frames whole, as on the general page.
    pageLayout->setContentsMargins(0, 0, 0, 12);

    _proxyGroupBox = named(new QGroupBox(tr("Proxy Settings"), this), "proxyGroupBox");
    auto *grid = named(new QGridLayout(_proxyGroupBox), "gridLayout");
    _noProxy = named(new QRadioButton(tr("No proxy"), _proxyGroupBox), "noProxyRadioButton");
    // Keeps one choice selected even when the account's proxy type matches no case in
    // loadProxySettings().
    _noProxy->setChecked(true);
    _systemProxy = named(new QRadioButton(tr("Use system proxy"), _proxyGroupBox), "systemProxyRadioButton");
    _manualProxy = named(new QRadioButton(tr("Manually specify proxy"), _proxyGroupBox), "manualProxyRadioButton");
    _proxyButtonGroup = named(new QButtonGroup(this), "proxyButtonGroup");
    // A button group is exclusive by default, and it gives the three buttons a single
    // buttonClicked signal to save from.
    for (auto *button : { _noProxy, _systemProxy, _manualProxy }) {
        _proxyButtonGroup->addButton(button);
    }
    grid->addWidget(_noProxy, 0, 0);
    grid->addWidget(_systemProxy, 1, 0);
    grid->addWidget(_manualProxy, 2, 0);

    _manualSettings = named(new QWidget(_proxyGroupBox), "manualSettings");
    auto *manualLayout = named(new QVBoxLayout(_manualSettings), "verticalLayout");
    _typeComboBox = named(new QComboBox(_manualSettings), "typeComboBox");
    manualLayout->addWidget(_typeComboBox);
    auto *hostRow = new QHBoxLayout;
    hostRow->addWidget(named(new QLabel(tr("Host"), _manualSettings), "hostLabel"));
    _hostLineEdit = named(new QLineEdit(_manualSettings), "hostLineEdit");
    QSizePolicy hostPolicy = _hostLineEdit->sizePolicy();
    hostPolicy.setHorizontalStretch(1);
    _hostLineEdit->setSizePolicy(hostPolicy);
    hostRow->addWidget(_hostLineEdit);
    hostRow->addWidget(named(new QLabel(QStringLiteral(":"), _manualSettings), "label"));
    _portSpinBox = named(new QSpinBox(_manualSettings), "portSpinBox");
    // Port 0 cannot be entered. loadProxySettings() maps a stored 0 to 8080 before it reaches this
    // range.
    _portSpinBox->setRange(1, 65535);
    _portSpinBox->setValue(8080);
    hostRow->addWidget(_portSpinBox);
    manualLayout->addLayout(hostRow);
    auto *authRow = new QHBoxLayout;
    auto *authLabel
        = named(new QLabel(tr("Proxy server requires authentication"), _manualSettings), "authRequiredLabel");
    _authRequired = named(new SettingsSwitch(_manualSettings), "authRequiredcheckBox");
    _authRequired->setAccessibleName(authLabel->text());
    authLabel->setBuddy(_authRequired);
    authRow->addWidget(authLabel);
    authRow->addStretch(1);
    authRow->addWidget(_authRequired);
    manualLayout->addLayout(authRow);
    _authWidgets = named(new QWidget(_manualSettings), "authWidgets");
    auto *authLayout = new QHBoxLayout(_authWidgets);
    authLayout->setContentsMargins(0, 0, 0, 0);
    _userLineEdit = named(new QLineEdit(_authWidgets), "userLineEdit");
    _passwordLineEdit = named(new QLineEdit(_authWidgets), "passwordLineEdit");
    _passwordLineEdit->setEchoMode(QLineEdit::Password);
    authLayout->addWidget(_userLineEdit);
    authLayout->addWidget(_passwordLineEdit);
    manualLayout->addWidget(_authWidgets);
    grid->addWidget(_manualSettings, 3, 0);
    _labelLocalhost
        = named(new QLabel(tr("Note: proxy settings have no effects for accounts on localhost"), _proxyGroupBox),
            "labelLocalhost");
    _labelLocalhost->setWordWrap(true);
    grid->addWidget(_labelLocalhost, 4, 0);
    pageLayout->addWidget(_proxyGroupBox);

    // Builds the download and the upload box alike. The pointer-to-pointer parameters are the
    // addresses of members, so the new widgets end up in the fields the other methods use. The two
    // radio buttons exclude each other because they share the box as their parent, which is why no
    // button group is needed here.
    const auto makeBandwidthBox
        = [this](const QString &title, const char *boxName, QRadioButton **limit, const char *limitName,
              QRadioButton **noLimit, const char *noLimitName, QSpinBox **spinBox, const char *spinName,
              QLabel **spinLabel, const char *spinLabelName, int value) {
              auto *box = named(new QGroupBox(title, this), boxName);
              box->setAlignment(Qt::AlignLeft | Qt::AlignTop);
              auto *layout = new QGridLayout(box);
              *limit = named(new QRadioButton(tr("Limit to"), box), limitName);
              *noLimit = named(new QRadioButton(tr("No limit"), box), noLimitName);
              (*noLimit)->setChecked(true);
              *spinBox = named(new QSpinBox(box), spinName);
              // At least 1 KBytes/s: the box shows only while "Limit to" is chosen, and 0 would be no limit.
              (*spinBox)->setRange(1, 999999);
              (*spinBox)->setValue(value);
              *spinLabel = named(new QLabel(tr("KBytes/s"), box), spinLabelName);
              layout->addWidget(*limit, 0, 0);
              layout->addWidget(*spinBox, 0, 1);
              layout->addWidget(*spinLabel, 0, 2);
              layout->addWidget(*noLimit, 1, 0);
              layout->setColumnStretch(3, 1);
              layout->setRowStretch(2, 1);
              // Each limit's value shows only while its "Limit to" is chosen.
              connect(*limit, &QAbstractButton::toggled, *spinBox, &QWidget::setVisible);
              connect(*limit, &QAbstractButton::toggled, *spinLabel, &QWidget::setVisible);
              return box;
          };
    auto *bandwidthRow = new QHBoxLayout;
    bandwidthRow->addWidget(makeBandwidthBox(tr("Download Bandwidth"), "downloadBox", &_downloadLimit,
        "downloadLimitRadioButton", &_noDownloadLimit, "noDownloadLimitRadioButton", &_downloadSpinBox,
        "downloadSpinBox", &_downloadSpinBoxLabel, "downloadSpinBoxLabel", offeredDownloadLimit));
    bandwidthRow->addWidget(makeBandwidthBox(tr("Upload Bandwidth"), "uploadBox", &_uploadLimit,
        "uploadLimitRadioButton", &_noUploadLimit, "noUploadLimitRadioButton", &_uploadSpinBox, "uploadSpinBox",
        &_uploadSpinBoxLabel, "uploadSpinBoxLabel", offeredUploadLimit));
    pageLayout->addLayout(bandwidthRow);
    pageLayout->addStretch(1);
}

QSize NetworkSettings::sizeHint() const
{
    // The preferred width is fixed, and only the height follows from the layout.
    return { 720, QWidget::sizeHint().height() };
}

void NetworkSettings::loadProxySettings()
{
    // A forced system proxy locks the group and leaves the account's own values unloaded. The host
    // field is disabled along with its group, so checkEmptyProxyHost() draws no red border around
    // the empty text.
    if (Theme::instance()->forceSystemNetworkProxy()) {
        _systemProxy->setChecked(true);
        _proxyGroupBox->setEnabled(false);
        return;
    }
    const int type = _account->proxyType();
    switch (type) {
    case QNetworkProxy::DefaultProxy:
        _systemProxy->setChecked(true);
        break;
    case QNetworkProxy::Socks5Proxy:
    case QNetworkProxy::HttpProxy:
        // These two types are the ones the constructor put into the combo box, so the lookup finds
        // a row.
        _typeComboBox->setCurrentIndex(_typeComboBox->findData(type));
        _manualProxy->setChecked(true);
        break;
    case QNetworkProxy::NoProxy:
        _noProxy->setChecked(true);
        break;
    default:
        break;
    }
    _hostLineEdit->setText(_account->proxyHostName());
    const int port = _account->proxyPort();
    // A port of 0 stands for none stored: 0 shows as 8080, while 3128 stays 3128. Passed on
    // unchanged, 0 would be raised to 1 by the range of the box.
    _portSpinBox->setValue(port == 0 ? 8080 : port);
    _authRequired->setChecked(_account->proxyNeedsAuth());
    _userLineEdit->setText(_account->proxyUser());
    _passwordLineEdit->setText(_account->proxyPassword());
}

void NetworkSettings::loadBWLimitSettings()
{
    // A limit of 0 KBytes/s is none: the folders then transfer at full speed. So the page says "No limit" for it,
    // and its box offers the first limit a user would choose instead of a value that limits nothing.
    const auto show = [](LimitSetting setting, unsigned int limit, QRadioButton *limited, QRadioButton *unlimited,
                          QSpinBox *box, int offered) {
        // Both conditions must hold. A download setting of 1 with a limit of 0 shows "No limit",
        // with 80 waiting in the box. A setting of 0 with a limit of 300 shows "No limit" too, but
        // keeps 300 in the box for when the user picks "Limit to".
        const bool hasLimit = static_cast<int>(setting) >= 1 && limit > 0;
        limited->setChecked(hasLimit);
        unlimited->setChecked(!hasLimit);
        // The limit is capped while still unsigned, so 5000000 becomes 999999. Converting first
        // could turn a very large value into a negative one.
        box->setValue(
            limit > 0 ? static_cast<int>(std::min(limit, static_cast<unsigned int>(box->maximum()))) : offered);
    };
    show(_account->downloadLimitSetting(), _account->downloadLimit(), _downloadLimit, _noDownloadLimit,
        _downloadSpinBox, offeredDownloadLimit);
    show(_account->uploadLimitSetting(), _account->uploadLimit(), _uploadLimit, _noUploadLimit, _uploadSpinBox,
        offeredUploadLimit);
}

// One blank anywhere is enough to refuse the host, even at its start or end. An empty host is
// refused as well, but the callers treat it differently: checkEmptyProxyHost() marks both cases,
// while saveProxySettings() stops only for blanks.
bool NetworkSettings::hostIsUsable() const
{
    const QString host = _hostLineEdit->text();
    return !host.isEmpty() && std::none_of(host.cbegin(), host.cend(), [](QChar c) { return c.isSpace(); });
}

void NetworkSettings::saveProxySettings()
{
    // Run before the early return below, so a host that is not saved is still marked.
    checkEmptyProxyHost();
    const QString host = _hostLineEdit->text();
    if (_manualProxy->isChecked() && !host.isEmpty() && !hostIsUsable()) {
        // A host with blanks names no server: nothing is saved until it is corrected.
        return;
    }

    // Stands when "No proxy" is chosen, as neither branch below then applies.
    auto type = QNetworkProxy::NoProxy;
    if (_systemProxy->isChecked()) {
        type = QNetworkProxy::DefaultProxy;
    } else if (_manualProxy->isChecked()) {
        // Manual mode without a host is stored as no proxy, so the account is not given a proxy
        // type that lacks a server. showEvent() later moves the buttons to match.
        type = host.isEmpty() ? QNetworkProxy::NoProxy
                              : static_cast<QNetworkProxy::ProxyType>(_typeComboBox->currentData().toInt());
    }

    // Host, port and login are handed over whatever the type is, not only for a manual proxy.
    _account->setProxySettings(type, host, _portSpinBox->value(), _authRequired->isChecked(), _userLineEdit->text(),
        _passwordLineEdit->text());
    // There may be no state for this account; then nothing is reconnected, but the settings are
    // still saved below. The reconnect comes after setProxySettings(), so that it meets the new
    // values.
    if (const auto accountState = AccountManager::instance()->accountFromUserId(_account->userIdAtHostWithPort())) {
        accountState->forceReconnect();
    }
    AccountManager::instance()->saveAccount(_account);
}

// Writes both directions whichever control changed. The numbers are stored even under "No limit",
// which lets loadBWLimitSettings() offer them again. The boxes hold at least 1, so the conversion
// to unsigned cannot wrap.
void NetworkSettings::saveBWLimitSettings()
{
    const int downloadLimit = _downloadSpinBox->value();
    const int uploadLimit = _uploadSpinBox->value();
    _account->setDownloadLimitSetting(_downloadLimit->isChecked() ? LimitSetting::ManualLimit : LimitSetting::NoLimit);
    _account->setDownloadLimit(static_cast<unsigned int>(downloadLimit));
    _account->setUploadLimitSetting(_uploadLimit->isChecked() ? LimitSetting::ManualLimit : LimitSetting::NoLimit);
    _account->setUploadLimit(static_cast<unsigned int>(uploadLimit));
    AccountManager::instance()->saveAccount(_account);
    // Comes last, when the account passed along already holds the new limits.
    _commands->setAccountNetworkLimits(_account);
}

void NetworkSettings::checkEmptyProxyHost()
{
    // A widget counts as disabled when its parent is, so a locked proxy group gets no border.
    if (_hostLineEdit->isEnabled() && !hostIsUsable()) {
        _hostLineEdit->setStyleSheet(QStringLiteral("border: 1px solid red"));
    } else {
        // An empty style sheet takes the red border away again.
        _hostLineEdit->setStyleSheet(QString());
    }
}

// Shows the note only in manual mode, and then if at least one configured account is on this
// computer. It looks through the whole account list, not just the account of this page.
void NetworkSettings::checkAccountLocalhost()
{
    bool visible = false;
    if (_manualProxy->isChecked()) {
        const auto accounts = AccountManager::instance()->accounts();
        visible = std::any_of(accounts.cbegin(), accounts.cend(), [](const AccountStatePtr &state) {
            const QString host = state->account()->url().host();
            return host == QStringLiteral("localhost") || host.startsWith(QStringLiteral("127."))
                || host == QStringLiteral("[::1]") || host == QStringLiteral("::1");
        });
    }
    _labelLocalhost->setVisible(visible);
}

void NetworkSettings::showEvent(QShowEvent *event)
{
    // Spontaneous events come from the window system, for instance when a minimized window
    // returns, and must not change the choice. When the program shows the page, manual mode
    // without a host falls back to "No proxy", which is what saveProxySettings() stored for it.
    if (!event->spontaneous() && _manualProxy->isChecked() && _hostLineEdit->text().isEmpty()) {
        _noProxy->setChecked(true);
        checkEmptyProxyHost();
        // Called by hand after the switch, because setChecked() does not raise the group's
        // buttonClicked signal.
        saveProxySettings();
    }
    // Accounts may have been added or removed since the page was last shown, so the note is worked
    // out anew.
    checkAccountLocalhost();
    QWidget::showEvent(event);
}

} // namespace Quarn
