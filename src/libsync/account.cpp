/*
 * Holds the state of one account and derives from it the names, URLs, keychain ids and limits that
 * other code asks for. Most setters follow one pattern: return if nothing changed, store the
 * value, pass it to the network or bandwidth manager, then emit a signal. Server answers come in
 * through setServerVersion and setCapabilities, and the latter refreshes the derived fields before
 * it starts the services that depend on them. Keychain reads walk from the newest layout to the
 * oldest, with a list of finished kinds ending that search for good. Accounts must be made with
 * create(), since signals hand out the shared pointer it registers.
 */
#include "account.h"

#include "abstractcredentials.h"
#include "bandwidthmanager.h"
#include "clientstatusreporting.h"
#include "configfile.h"
#include "cookiejar.h"
#include "networkjobs.h"
#include "theme.h"
#include "utility.h"

#include <QHttpMultiPart>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QSettings>

namespace Quarn {

Q_LOGGING_CATEGORY(lcAccount, "brelmont.sync.account", QtInfoMsg)

namespace {
// The settings group of the accounts; each account has a sub-group named by its id.
const char accountsGroupC[] = "Accounts";

// 0 for white up to 1 for black.
double colorDarkness(const QColor &color)
{
    // The weights follow how bright the eye sees each channel and add up to 1. Pure red (255, 0,
    // 0) gives 1 - 0.299 = 0.701, which counts as dark.
    return 1.0 - (0.299 * color.red() + 0.587 * color.green() + 0.114 * color.blue()) / 255.0;
}
} // namespace

AbstractSslErrorHandler::~AbstractSslErrorHandler() = default;

Account::Account(QObject *parent)
    : QObject(parent)
    , _capabilities(QVariantMap())
    , _bandwidthManager(std::make_unique<BandwidthManager>())
{
    _serverColor = Theme::defaultColor();
    qRegisterMetaType<AccountPtr>("AccountPtr");
    qRegisterMetaType<Account *>("Account*");

    // Two minutes between attempts; this sets the interval without starting the timer.
    _pushNotificationsReconnectTimer.setInterval(120 * 1000);
    connect(&_pushNotificationsReconnectTimer, &QTimer::timeout, this, &Account::trySetupPushNotifications);
    connect(&_e2e, &ClientSideEncryption::userCertificateNeedsMigrationChanged, this,
        &Account::userCertificateNeedsMigrationChanged);
}

Account::~Account() = default;

AccountPtr Account::create()
{
    // The constructor cannot make a shared pointer to its own object, so the links that need one
    // are set here, once acc owns the account.
    AccountPtr acc(new Account);
    acc->setSharedThis(acc);
    acc->_e2e.setAccount(acc);
    return acc;
}

void Account::setSharedThis(const AccountPtr &sharedThis)
{
    // A weak reference, because a strong one held by the account itself would keep it alive
    // forever.
    _sharedThis = sharedThis.toWeakRef();
    setupUserStatusConnector();
}

AccountPtr Account::sharedFromThis()
{
    // Gives null once the last strong pointer is gone, so it cannot be used from the destructor.
    return _sharedThis.toStrongRef();
}

AccountPtr Account::sharedFromThis() const
{
    return _sharedThis.toStrongRef();
}

// The per-account services (user status, push, client status reporting, direct editors) are in
// accountservices.cpp.

// ---- identity -------------------------------------------------------------------------------------------------

QString Account::davUser() const
{
    // Until a DAV user has been stored, the login name of the credentials stands in for it.
    if (_davUser.isEmpty() && _credentials) {
        return _credentials->user();
    }
    return _davUser;
}

void Account::setDavUser(const QString &newDavUser)
{
    // The early return also avoids asking for a save when the same user is set again.
    if (_davUser == newDavUser) {
        return;
    }
    _davUser = newDavUser;
    Q_EMIT wantsAccountSaved(sharedFromThis());
    Q_EMIT prettyNameChanged();
}

void Account::setDavDisplayName(const QString &newDisplayName)
{
    // There is no check for an unchanged value here, so both signals go out on each call.
    _displayName = newDisplayName;
    Q_EMIT accountChangedDisplayName();
    Q_EMIT prettyNameChanged();
}

QString Account::prettyName() const
{
    // A public link shows a fixed label instead of a name; other accounts fall back from the
    // display name to davUser().
    auto name = _isPublicLink ? tr("Public Share Link") : davDisplayName();
    if (name.isEmpty()) {
        name = davUser();
    }
    return name;
}

namespace {
QString hostWithPort(const QUrl &url)
{
    auto host = url.host(QUrl::FullyDecoded);
    const auto port = url.port();
    // A URL without a port reports -1. Ports 80 and 443 are left out whatever the scheme, so 8443
    // gives "host:8443" but 443 gives plain "host".
    if (port > 0 && port != 80 && port != 443) {
        host += QLatin1Char(':') + QString::number(port);
    }
    return host;
}
} // namespace

QString Account::displayName() const
{
    // The reverse preference of davUser(): here a login name from the credentials wins over the
    // stored DAV user.
    auto user = _davUser;
    if (_credentials && !_credentials->user().isEmpty()) {
        user = _credentials->user();
    }
    return QStringLiteral("%1@%2").arg(user, hostWithPort(_url));
}

QString Account::userIdAtHostWithPort() const
{
    // Uses the stored field without the fallback of davUser(), so the text begins with "@" while
    // no DAV user is known.
    return QStringLiteral("%1@%2").arg(_davUser, hostWithPort(_url));
}

QString Account::shortcutName() const
{
    return QStringLiteral("%1 - %2").arg(hostWithPort(_url), prettyName());
}

QString Account::userFromCredentials() const
{
    return _credentials ? _credentials->user() : QString();
}

void Account::setAvatar(const QImage &img)
{
    _avatarImg = img;
    Q_EMIT accountChangedAvatar();
}

// ---- URLs ----------------------------------------------------------------------------------------------------

void Account::setUrl(const QUrl &url)
{
    // Group 1 is the scheme and host with any port, group 3 what follows the last "/s/". A share
    // link whose path is "/index.php/s/abc" leaves the bare server address in _url, with "abc" as
    // its user name and as the DAV user.
    static const QRegularExpression shareLink(QStringLiteral("((https|http)://[^/]*).*/s/([^/]*)$"));
    const auto match = shareLink.match(url.toString());
    if (match.hasMatch()) {
        _url = QUrl::fromUserInput(match.captured(1));
        _url.setUserName(match.captured(3));
        setDavUser(match.captured(3));
        _isPublicLink = true;
        _publicShareLinkUrl = url;
    } else {
        _url = url;
    }
    // Keeps the address as entered, even for a share link; setUserVisibleHost changes its host
    // without touching the _url that requests are built from.
    _userVisibleUrl = url;
}

void Account::setUserVisibleHost(const QString &host)
{
    _userVisibleUrl.setHost(host);
}

QString Account::davPathBase()
{
    return QStringLiteral("/remote.php/dav/files");
}

QString Account::davPathRoot() const
{
    // A share's path names no user, because the share token travels as the user name of _url.
    if (_isPublicLink) {
        return QStringLiteral("/public.php/webdav");
    }
    return davPathBase() + QLatin1Char('/') + davUser();
}

QString Account::davPath() const
{
    // The root comes without a trailing slash and this path with one; callers that append a
    // relative path rely on the difference.
    return davPathRoot() + QLatin1Char('/');
}

QUrl Account::davUrl() const
{
    return Utility::concatUrlPath(url(), davPath());
}

QUrl Account::deprecatedPrivateLinkUrl(const QByteArray &numericFileId) const
{
    // The id is percent-encoded so that a character such as "/" or "?" in it cannot change the
    // structure of the URL. The base is the user-visible address, since the link is meant for
    // people.
    return Utility::concatUrlPath(_userVisibleUrl,
        QLatin1String("/index.php/f/")
            + QString::fromLatin1(QUrl::toPercentEncoding(QString::fromLatin1(numericFileId))));
}

// ---- credential settings -------------------------------------------------------------------------------------

QString Account::keychainId(KeychainLayout layout) const
{
    // With id "3" and tag "t" the newest layout gives "3:t" and the middle one "3". An account
    // without an id gets an empty string rather than ":t", and the oldest layout has no id at all.
    switch (layout) {
    case KeychainLayout::Configuration:
        return _id.isEmpty() ? QString() : _id + QLatin1Char(':') + ConfigFile::keychainTag();
    case KeychainLayout::AccountId:
        return _id;
    case KeychainLayout::NoAccountId:
        break;
    }
    return {};
}

namespace {
QString keychainSecretName(KeychainSecret kind)
{
    // These names are what the list of moved secrets holds, so renaming one would make a finished
    // kind look unread and open its older entries again.
    switch (kind) {
    case KeychainSecret::Credentials:
        return QStringLiteral("credentials");
    case KeychainSecret::AppPassword:
        return QStringLiteral("appPassword");
    case KeychainSecret::ProxyPassword:
        return QStringLiteral("proxyPassword");
    case KeychainSecret::Encryption:
        return QStringLiteral("encryption");
    }
    return {};
}
} // namespace

QStringList Account::allKeychainSecrets()
{
    QStringList names;
    // The kinds are listed by hand: a new KeychainSecret must be added here as well as to the
    // switch above.
    for (const auto kind : { KeychainSecret::Credentials, KeychainSecret::AppPassword, KeychainSecret::ProxyPassword,
             KeychainSecret::Encryption }) {
        names.append(keychainSecretName(kind));
    }
    return names;
}

bool Account::mayReadOldKeychainEntries(KeychainSecret kind) const
{
    return !_keychainSecretsMoved.contains(keychainSecretName(kind));
}

void Account::setOldKeychainEntriesRead(KeychainSecret kind)
{
    // Keeps each kind in the list at most once when several reads of it end.
    if (!mayReadOldKeychainEntries(kind)) {
        return;
    }
    // Kept with the account's next save (at the latest when the program ends): until then, a read finds the
    // entries this configuration now has of its own first.
    _keychainSecretsMoved.append(keychainSecretName(kind));
}

QStringList Account::keychainSecretsMoved() const
{
    return _keychainSecretsMoved;
}

void Account::setKeychainSecretsMoved(const QStringList &kinds)
{
    _keychainSecretsMoved = kinds;
}

std::optional<KeychainLayout> Account::olderKeychainLayout(KeychainSecret kind, KeychainLayout layout) const
{
    switch (layout) {
    case KeychainLayout::Configuration:
        // The step out of the newest layout is the gate: once a kind is marked as moved, a search
        // that starts there ends there. From AccountId the next step does not look at the mark.
        if (mayReadOldKeychainEntries(kind)) {
            return KeychainLayout::AccountId;
        }
        return std::nullopt;
    case KeychainLayout::AccountId:
        return KeychainLayout::NoAccountId;
    case KeychainLayout::NoAccountId:
        break;
    }
    return std::nullopt;
}

std::optional<KeychainLayout> Account::keychainReadEnded(
    KeychainSecret kind, KeychainLayout layout, bool notFound, bool keychainAnswered)
{
    // A returned layout tells the caller to read again there; no value ends the search. For a kind
    // not yet moved, misses lead from Configuration to AccountId, then to NoAccountId, and a miss
    // there falls through to the mark below.
    if (notFound) {
        if (const auto older = olderKeychainLayout(kind, layout)) {
            return older;
        }
    }
    // A keychain that gave no answer proves nothing about its entries, so the kind stays unmarked
    // and a later read may look in the older places again.
    if (keychainAnswered) {
        // Read once where an older version kept them; from now on only this configuration's own entries count.
        setOldKeychainEntriesRead(kind);
    }
    return std::nullopt;
}

QVariant Account::credentialSetting(const QString &key) const
{
    if (!_credentials) {
        return {};
    }
    // The name filed under the credential type, such as "http_user", comes first; the plain "user"
    // is the fallback when that is missing or null.
    auto value = _settingsMap.value(_credentials->authType() + QLatin1Char('_') + key);
    if (value.isNull()) {
        value = _settingsMap.value(key);
    }
    return value;
}

void Account::setCredentialSetting(const QString &key, const QVariant &value)
{
    if (!_credentials) {
        return;
    }
    // Writes just the name with the type in front. An existing plain entry stays in the map but is
    // hidden from credentialSetting while this value is not null.
    _settingsMap.insert(_credentials->authType() + QLatin1Char('_') + key, value);
}

void Account::removeCredentialSetting(const QString &key)
{
    // The plain name, or a credential type (one word, such as "http" or "webflow") and "_" before it: the
    // registry files a setting under the type of the credentials that wrote it and copies it on a type change.
    const auto isThisSetting = [&key](const QString &name) {
        if (name == key) {
            return true;
        }
        // For key "user", the name "webflow_user" gives 12 - 4 - 1 = 7: position 7 holds "_" and
        // "webflow" has none, so it matches. "a_b_user" is kept because "a_b" contains one. Names
        // too short give 0 or less, and that test must come first to keep at() within range.
        const auto typeLength = name.size() - key.size() - 1;
        return typeLength > 0 && name.endsWith(key) && name.at(typeLength) == QLatin1Char('_')
            && !QStringView(name).left(typeLength).contains(QLatin1Char('_'));
    };
    for (auto it = _settingsMap.begin(); it != _settingsMap.end();) {
        // erase() returns the following entry, so the loop must not advance again after a removal.
        it = isThisSetting(it.key()) ? _settingsMap.erase(it) : std::next(it);
    }

    // An account that has no id yet has no sub-group of its own in the settings file.
    if (_id.isEmpty()) {
        return;
    }
    const auto settings = ConfigFile::settingsWithGroup(QLatin1String(accountsGroupC));
    settings->beginGroup(_id);
    bool removed = false;
    // The list of names is taken before the loop, so removing entries does not disturb the
    // iteration. It holds the direct keys of the account's group and none from nested groups.
    const auto keys = settings->childKeys();
    for (const auto &name : keys) {
        if (isThisSetting(name)) {
            settings->remove(name);
            removed = true;
        }
    }
    settings->endGroup();
    if (removed) {
        // Writes the removal out now instead of at some later time, so the status logged next
        // covers it.
        settings->sync();
        qCInfo(lcAccount) << "Removed the setting" << key << "of account" << _id
                          << "from the settings file, status:" << settings->status();
    }
}

// Network access, cookies and TLS are in accountnetwork.cpp; app password, locks and the placeholder
// listing in accountrequests.cpp.

// ---- server version and capabilities -------------------------------------------------------------------------

void Account::setServerVersion(const QString &version)
{
    if (version == _serverVersion) {
        return;
    }
    // Copied before the assignment because the signal reports both the new and the old version.
    const auto oldServerVersion = _serverVersion;
    _serverVersion = version;
    Q_EMIT serverVersionChanged(sharedFromThis(), version, oldServerVersion);
}

int Account::serverVersionInt() const
{
    const auto components = _serverVersion.split(QLatin1Char('.'));
    const auto part = [&components](int i) { return i < components.size() ? components.at(i).toInt() : 0; };
    return makeServerVersion(part(0), part(1), part(2));
}

bool Account::serverVersionUnsupported() const
{
    // An unknown version does not count as unsupported, so an account is not turned away before
    // the server has reported one.
    return serverVersionInt() != 0 && serverVersionInt() < makeServerVersion(20, 0, 0);
}

bool Account::bulkUploadNeedsLegacyChecksumHeader() const
{
    // An unknown version falls below 32 too, so the legacy header is sent until a newer server is
    // known.
    return serverVersionInt() < makeServerVersion(32, 0, 0);
}

bool Account::secureFileDropSupported() const
{
    // Here an unknown version counts as supported, unlike in the checks around it.
    return serverVersionInt() == 0 || serverVersionInt() >= makeServerVersion(26, 0, 0);
}

bool Account::serverHasMountRootProperty() const
{
    // The patch level matters: 28.0.2 does not qualify and 28.0.3 does.
    return serverVersionInt() != 0 && serverVersionInt() >= makeServerVersion(28, 0, 3);
}

bool Account::isChecksumRecalculateRequestSupported() const
{
    return serverVersionInt() >= makeServerVersion(checksumRecalculateServerVersionMinSupportedMajor(), 0, 0);
}

bool Account::isUsernamePrefillSupported() const
{
    return serverVersionInt() >= makeServerVersion(24, 0, 0);
}

void Account::setCapabilities(const QVariantMap &caps)
{
    // Must come first, since the four updates below read _capabilities. The signal follows them so
    // that receivers find the derived fields current, and the services are set up last. All of
    // this runs even when the same capabilities arrive again.
    _capabilities = Capabilities(caps);
    updateServerColors();
    updateServerSubcription();
    updateDesktopEnterpriseChannel();
    updateServerHasIntegration();
    Q_EMIT capabilitiesChanged();
    setupUserStatusConnector();
    trySetupPushNotifications();
    trySetupClientStatusReporting();
}

void Account::updateServerColors()
{
    // An absent colour keeps the previous one.
    if (const auto color = _capabilities.serverColor(); color.isValid()) {
        _serverColor = color;
    }
    if (const auto textColor = _capabilities.serverTextColor(); textColor.isValid()) {
        _serverTextColor = textColor;
    }
}

void Account::updateServerSubcription()
{
    ConfigFile currentConfig;
    const auto serverHasValidSubscription = _capabilities.serverHasValidSubscription();
    // The first server with a subscription switches the setting on; nothing here switches it off.
    if (serverHasValidSubscription != currentConfig.serverHasValidSubscription()
        && !currentConfig.serverHasValidSubscription()) {
        currentConfig.setServerHasValidSubscription(serverHasValidSubscription);
    }
    // The account's own flag follows its server in both directions, while the shared setting above
    // keeps a true once it has one.
    _serverHasValidSubscription = serverHasValidSubscription;
}

void Account::updateDesktopEnterpriseChannel()
{
    ConfigFile currentConfig;
    // The member takes the server's channel as it is, even when the configured one is higher and
    // therefore stays.
    _enterpriseUpdateChannel = UpdateChannel::fromString(_capabilities.desktopEnterpriseChannel());
    // The server can raise the configured channel, never lower it.
    if (_enterpriseUpdateChannel > UpdateChannel::fromString(currentConfig.desktopEnterpriseChannel())) {
        currentConfig.setDesktopEnterpriseChannel(_enterpriseUpdateChannel.toString());
    }
}

void Account::updateServerHasIntegration()
{
    _serverHasIntegration = _capabilities.serverHasClientIntegration();
}

QColor Account::accentColor() const
{
    const auto darkness = colorDarkness(_serverColor);
    if (darkness > 0.5) {
        return _serverColor;
    }
    // The lighter the colour, the more it is darkened. A darkness of 0.3 gives 0.7 * 8 = 5.6, cut
    // to 5, so darker(150); a darkness of 0.1 gives 7 and darker(174). At 0.5, the lightest factor
    // is 4, for darker(141).
    const auto factor = static_cast<int>((1.0 - darkness) * 8);
    return _serverColor.darker(factor * factor + 125);
}

// ---- proxy ---------------------------------------------------------------------------------------------------

void Account::changeManagerProxy(const std::function<void(QNetworkProxy &)> &change)
{
    // Before credentials exist there is no manager yet; the next one takes the proxy from the settings.
    if (!_networkAccessManager) {
        return;
    }
    // proxy() returns a copy, so the change takes effect only through the setProxy call that
    // follows.
    auto proxy = _networkAccessManager->proxy();
    change(proxy);
    _networkAccessManager->setProxy(proxy);
}

void Account::setProxyType(QNetworkProxy::ProxyType proxyType)
{
    if (_proxyType == proxyType) {
        return;
    }
    _proxyType = proxyType;
    // A new type rewrites the whole proxy from the stored fields, so the result does not depend on
    // what the manager held before. The other setters change their one field.
    changeManagerProxy([this](QNetworkProxy &proxy) {
        proxy.setType(_proxyType);
        proxy.setHostName(_proxyHostName);
        proxy.setPort(static_cast<quint16>(_proxyPort));
        proxy.setUser(_proxyUser);
        proxy.setPassword(_proxyPassword);
    });
    Q_EMIT proxyTypeChanged();
}

void Account::setProxyHostName(const QString &host)
{
    if (_proxyHostName == host) {
        return;
    }
    _proxyHostName = host;
    changeManagerProxy([&host](QNetworkProxy &proxy) { proxy.setHostName(host); });
    Q_EMIT proxyHostNameChanged();
}

void Account::setProxyPort(int port)
{
    if (_proxyPort == port) {
        return;
    }
    _proxyPort = port;
    changeManagerProxy([port](QNetworkProxy &proxy) { proxy.setPort(static_cast<quint16>(port)); });
    Q_EMIT proxyPortChanged();
}

void Account::setProxyNeedsAuth(bool needsAuth)
{
    if (_proxyNeedsAuth == needsAuth) {
        return;
    }
    _proxyNeedsAuth = needsAuth;
    // The flag is not passed to the manager, as QNetworkProxy has no such field; it is kept for
    // those who read the setting.
    Q_EMIT proxyNeedsAuthChanged();
}

void Account::setProxyUser(const QString &user)
{
    if (_proxyUser == user) {
        return;
    }
    _proxyUser = user;
    changeManagerProxy([&user](QNetworkProxy &proxy) { proxy.setUser(user); });
    Q_EMIT proxyUserChanged();
}

void Account::setProxyPassword(const QString &password)
{
    if (_proxyPassword == password) {
        return;
    }
    _proxyPassword = password;
    changeManagerProxy([&password](QNetworkProxy &proxy) { proxy.setPassword(password); });
    Q_EMIT proxyPasswordChanged();
}

void Account::setProxySettings(QNetworkProxy::ProxyType proxyType, const QString &host, int port, bool needsAuth,
    const QString &user, const QString &password)
{
    // Going through the single setters means that an unchanged value emits nothing and each
    // changed one reaches the manager on its own. Until the last call returns, the manager may
    // hold a mix of old and new values, and receivers of the signals run in between.
    setProxyType(proxyType);
    setProxyHostName(host);
    setProxyPort(port);
    setProxyNeedsAuth(needsAuth);
    setProxyUser(user);
    setProxyPassword(password);
}

// ---- transfer limits -----------------------------------------------------------------------------------------

void Account::setUploadLimitSetting(AccountNetworkTransferLimitSetting setting)
{
    // The comparison uses the requested value, before it is replaced below. Asking for the legacy
    // or auto limit on an account set to NoLimit therefore passes this check, stores NoLimit again
    // and still emits the signal.
    if (setting == _uploadLimitSetting) {
        return;
    }
    if (setting == AccountNetworkTransferLimitSetting::LegacyGlobalLimit) {
        qCInfo(lcAccount) << "Upload limit setting was requested to be set to the legacy global limit, falling back "
                             "to unlimited";
        setting = AccountNetworkTransferLimitSetting::NoLimit;
    } else if (setting == AccountNetworkTransferLimitSetting::AutoLimit) {
        qCInfo(lcAccount) << "Upload limit setting was requested to be set to the deprecated auto limit, falling "
                             "back to unlimited";
        setting = AccountNetworkTransferLimitSetting::NoLimit;
    }
    _uploadLimitSetting = setting;
    // Applied before the signal, so receivers find the bandwidth manager already using the new
    // setting.
    applyTransferLimits();
    Q_EMIT uploadLimitSettingChanged();
}

void Account::setDownloadLimitSetting(AccountNetworkTransferLimitSetting setting)
{
    // The same rules as for uploads: compare with the requested value, replace the two retired
    // settings with NoLimit, apply, then signal.
    if (setting == _downloadLimitSetting) {
        return;
    }
    if (setting == AccountNetworkTransferLimitSetting::LegacyGlobalLimit) {
        qCInfo(lcAccount) << "Download limit setting was requested to be set to the legacy global limit, falling "
                             "back to unlimited";
        setting = AccountNetworkTransferLimitSetting::NoLimit;
    } else if (setting == AccountNetworkTransferLimitSetting::AutoLimit) {
        qCInfo(lcAccount) << "Download limit setting was requested to be set to the deprecated auto limit, falling "
                             "back to unlimited";
        setting = AccountNetworkTransferLimitSetting::NoLimit;
    }
    _downloadLimitSetting = setting;
    applyTransferLimits();
    Q_EMIT downloadLimitSettingChanged();
}

void Account::setUploadLimit(unsigned int limit)
{
    if (_uploadLimit == limit) {
        return;
    }
    // The number is stored under any setting, but it has an effect just while the setting is
    // ManualLimit; until then the rate stays 0.
    _uploadLimit = limit;
    applyTransferLimits();
    Q_EMIT uploadLimitChanged();
}

void Account::setDownloadLimit(unsigned int limit)
{
    if (_downloadLimit == limit) {
        return;
    }
    _downloadLimit = limit;
    applyTransferLimits();
    Q_EMIT downloadLimitChanged();
}

namespace {
qint64 bytesPerSecond(Account::AccountNetworkTransferLimitSetting setting, unsigned int kbytes)
{
    // A kilobyte is 1000 bytes here, so 500 becomes 500000. Widening before the multiplication
    // matters: 5000000 gives 5000000000, which does not fit in 32 bits. Other settings give 0, and
    // so does a manual limit of 0, which therefore acts like NoLimit.
    return setting == Account::AccountNetworkTransferLimitSetting::ManualLimit ? qint64(kbytes) * 1000 : 0;
}
} // namespace

qint64 Account::uploadBytesPerSecond() const
{
    return bytesPerSecond(_uploadLimitSetting, _uploadLimit);
}

qint64 Account::downloadBytesPerSecond() const
{
    return bytesPerSecond(_downloadLimitSetting, _downloadLimit);
}

void Account::applyTransferLimits()
{
    // Both directions are set each time; the one that did not change just gets its current value
    // again.
    _bandwidthManager->setUploadLimit(uploadBytesPerSecond());
    _bandwidthManager->setDownloadLimit(downloadBytesPerSecond());
}

// ---- flags ---------------------------------------------------------------------------------------------------

void Account::setAskUserForMnemonic(bool ask)
{
    _e2eAskUserForMnemonic = ask;
    // Sent on each call, even when the value stays the same, so a repeated request to ask the user
    // is still noticed.
    Q_EMIT askUserForMnemonicChanged();
}

bool Account::enforceUseHardwareTokenEncryption() const
{
    // A fixed answer that depends on neither the capabilities nor the settings; the driver path
    // below is likewise empty for each account.
    return false;
}

QString Account::encryptionHardwareTokenDriverPath() const
{
    return {};
}

void Account::setEncryptionCertificateFingerprint(const QByteArray &fingerprint)
{
    if (_encryptionCertificateFingerprint == fingerprint) {
        return;
    }
    _encryptionCertificateFingerprint = fingerprint;
    // The token information keeps its own copy of the fingerprint, so it is updated before the
    // signals go out; the save is requested last, when both hold the same value.
    _e2e.usbTokenInformation()->setSha256Fingerprint(fingerprint);
    Q_EMIT encryptionCertificateFingerprintChanged();
    Q_EMIT wantsAccountSaved(sharedFromThis());
}

} // namespace Quarn
