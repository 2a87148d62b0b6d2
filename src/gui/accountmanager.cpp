/*
 * Keeps the client's list of accounts and carries them between memory, the "Accounts" settings
 * group, the system keychain and their cookie files. At startup, restore rebuilds accounts from
 * their settings groups, or imports an older client's configuration when nothing was saved here
 * yet. Accounts join the list through addAccountState, which also starts their sign-in; saving
 * runs through saveAccountHelper with the account's group already open. The account id doubles as
 * that group's name, so it must be unique, also against groups that restore skipped. Keychain work
 * runs in asynchronous jobs that finish after the calling method has returned.
 */
#include "accountmanager.h"

#include "abstractcredentials.h"
#include "clientproxy.h"
#include "clientsideencryption.h"
#include "configfile.h"
#include "cookiejar.h"
#include "creds/credentialsfactory.h"
#include "legacyaccountselectiondialog.h"
#include "proxyauthhandler.h"
#include "sslerrordialog.h"
#include "theme.h"
#include "updatechannel.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QSettings>
#include <QStandardPaths>

#include <qt6keychain/keychain.h>

namespace Quarn {

Q_LOGGING_CATEGORY(lcAccountManager, "brelmont.gui.account.manager", QtInfoMsg)

namespace {
// These names are the stored format. Settings written earlier are found by them, so a renamed key
// reads as missing and the account silently falls back to the default given where it is loaded.
const char accountsC[] = "Accounts";
const char versionC[] = "version";
const char urlC[] = "url";
const char authTypeC[] = "authType";
const char userC[] = "user";
const char httpUserC[] = "http_user";
const char davUserC[] = "dav_user";
const char displayNameC[] = "displayName";
const char serverVersionC[] = "serverVersion";
const char serverColorC[] = "serverColor";
const char serverTextColorC[] = "serverTextColor";
const char serverHasValidSubscriptionC[] = "serverHasValidSubscription";
const char desktopEnterpriseChannelC[] = "desktopEnterpriseChannel";
const char encryptionCertificateSha256FingerprintC[] = "encryptionCertificateSha256Fingerprint";
const char skipE2eeMetadataChecksumValidationC[] = "skipE2eeMetadataChecksumValidation";
const char networkProxyTypeC[] = "networkProxyType";
const char networkProxyHostNameC[] = "networkProxyHostName";
const char networkProxyPortC[] = "networkProxyPort";
const char networkProxyNeedsAuthC[] = "networkProxyNeedsAuth";
const char networkProxyUserC[] = "networkProxyUser";
const char networkUploadLimitSettingC[] = "networkUploadLimitSetting";
const char networkDownloadLimitSettingC[] = "networkDownloadLimitSetting";
const char networkUploadLimitC[] = "networkUploadLimit";
const char networkDownloadLimitC[] = "networkDownloadLimit";
const char generalC[] = "General";
const char caCertsKeyC[] = "CaCertificates";
const char proxyPasswordSuffixC[] = "_proxy_password";
// The kinds of secrets the account has read once under the keychain names all configurations shared.
const char keychainSecretsMovedC[] = "keychainSecretsMoved";
// A client certificate bundle holds a private key: it belongs in the keychain, never in the settings file.
const char clientCertBundleC[] = "clientCertPkcs12";

QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// Named by the configuration folder too (KeychainLayout::Configuration), or as every configuration named it.
QString proxyPasswordKey(const AccountPtr &account, KeychainLayout layout = KeychainLayout::Configuration)
{
    const auto shared = account->userIdAtHostWithPort() + key(proxyPasswordSuffixC);
    // The shared form is the account's user id and host followed by "_proxy_password"; the
    // configuration's own form appends ":" and the keychain tag. Two configurations with the same
    // account thus keep separate entries, while the shared form still finds an entry written
    // before the tag was used.
    return layout == KeychainLayout::Configuration ? shared + QLatin1Char(':') + ConfigFile::keychainTag() : shared;
}

// Matches the bare name and the name behind a credential prefix: "clientCertPkcs12" and
// "webflow_clientCertPkcs12" both count, "myclientCertPkcs12" does not, because the suffix must
// follow an underscore. Saving and loading both filter with this, so the bundle neither enters the
// settings file nor is taken from it.
bool isClientCertBundleKey(const QString &name)
{
    return name == key(clientCertBundleC) || name.endsWith(QLatin1Char('_') + key(clientCertBundleC));
}
} // namespace

AccountManager *AccountManager::instance()
{
    static AccountManager instance;
    return &instance;
}

AccountManager::AccountManager() = default;

AccountManager::~AccountManager() = default;

// The prompt's answer has two kinds of "nothing": an empty list means that no account is to be
// imported, while an empty optional leaves the caller's full list in place. Cancelling the dialog
// gives the empty list, so it imports nothing.
AccountManager::LegacyAccountsPrompt AccountManager::dialogLegacyAccountsPrompt()
{
    return [](const QList<QPair<QString, QString>> &accounts) -> std::optional<QStringList> {
        LegacyAccountSelectionDialog dialog(accounts);
        if (dialog.exec() != QDialog::Accepted) {
            return QStringList();
        }
        return dialog.selectedAccountIds();
    };
}

// ---- registry -------------------------------------------------------------------------------------------------

AccountStatePtr AccountManager::account(const QString &name) const
{
    for (const auto &state : _accounts) {
        if (state->account()->displayName() == name) {
            return state;
        }
    }
    return {};
}

// Finds an account by "user@host" or "user@host:port". The host is brought into its decoded form
// first, because the ids built from the accounts below use decoded hosts as well; an id in the
// encoded form would otherwise not match.
AccountStatePtr AccountManager::accountFromUserId(const QString &id) const
{
    auto normalised = id;
    // Split at the last '@', since a user name can be an e-mail address: "a@b@host" gives the user
    // "a@b" and the host "host". An id without '@' is compared as it stands.
    const auto at = id.lastIndexOf(QLatin1Char('@'));
    if (at >= 0) {
        const auto userPart = id.left(at);
        const auto rest = id.mid(at + 1);
        const auto colon = rest.lastIndexOf(QLatin1Char(':'));
        const auto host = colon >= 0 ? rest.left(colon) : rest;
        // Keeps its colon, so that it can be put back unchanged: "user@host:8443" splits into
        // "user", "host" and ":8443".
        const auto portPart = colon >= 0 ? rest.mid(colon) : QString();
        const auto decodedHost = QUrl::fromAce(host.toLatin1());
        if (!decodedHost.isEmpty()) {
            normalised = userPart + QLatin1Char('@') + decodedHost + portPart;
        }
    }
    // An id without a port matches on user and host alone, so the first such account wins whatever
    // its port is. With a port, an account at port 8443 is compared as "user@host:8443", while
    // ports 80 and 443 are left out of the account's side.
    const bool portCounts = id.contains(QLatin1Char(':'));

    const auto accounts = _accounts;
    for (const auto &state : accounts) {
        const auto account = state->account();
        const auto url = account->url();
        auto userId = QStringLiteral("%1@%2").arg(account->davUser(), url.host(QUrl::FullyDecoded));
        if (portCounts && url.port() > 0 && url.port() != 80 && url.port() != 443) {
            userId.append(QStringLiteral(":%1").arg(url.port()));
        }
        if (userId == normalised) {
            return state;
        }
    }
    return {};
}

// The common start of new and restored accounts. loadAccountHelper replaces the keychain marks set
// here with the stored ones, so the assumption that nothing is left under old names holds for
// accounts that are new.
AccountPtr AccountManager::createAccount()
{
    auto account = Account::create();
    // A new account's secrets have only ever been kept under this configuration's own names.
    account->setKeychainSecretsMoved(Account::allKeychainSecrets());
    account->setSslErrorHandler(new SslDialogErrorHandler);
    // The proxy and lock-file handlers are connected when the program runs a QApplication. Under a
    // plain QCoreApplication the signals stay unconnected, and nothing tries to show a window.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        connect(account.data(), &Account::proxyAuthenticationRequired, ProxyAuthHandler::instance(),
            &ProxyAuthHandler::handleProxyAuthenticationRequired);
        connect(account.data(), &Account::lockFileError, instance(), &AccountManager::lockFileErrorMessage);
    }
    return account;
}

// An id is also taken when it belongs to a settings group that restore left alone for being too
// new. Handing it out again would let the next save write over that group.
bool AccountManager::isAccountIdFree(const QString &id) const
{
    if (_additionalBlockedAccountIds.contains(id)) {
        return false;
    }
    return std::none_of(_accounts.cbegin(), _accounts.cend(),
        [&id](const AccountStatePtr &state) { return state->account()->id() == id; });
}

// Counts up from "0" to the first gap: with "0" and "2" in use the result is "1". The loop ends
// because the accounts and the blocked ids are finite in number.
QString AccountManager::nextFreeAccountId() const
{
    for (int i = 0;; ++i) {
        const auto id = QString::number(i);
        if (isAccountIdFree(id)) {
            return id;
        }
    }
}

// Takes in an account that has no place in the settings yet. An id it brings along is kept if it
// is free; an empty or taken one is replaced. Nothing is written here, so the caller has to save
// the account for it to survive a restart.
AccountState *AccountManager::addAccount(const AccountPtr &newAccount)
{
    auto id = newAccount->id();
    if (id.isEmpty() || !isAccountIdFree(id)) {
        id = nextFreeAccountId();
    }
    // Set before the account state is made, because from addAccountState on the account can ask to
    // be saved, and saveAccount uses the id as the name of the settings group.
    newAccount->_id = id;

    auto *newAccountState = new AccountState(newAccount, _remoteWipeMaker);
    addAccountState(newAccountState);
    // The first account turns an empty list into a usable one, which is announced the same way as
    // a finished restore.
    if (_accounts.size() == 1) {
        Q_EMIT accountListInitialized();
    }
    return newAccountState;
}

// The common last step for new and restored accounts. The list takes over the state, so the caller
// must not delete it. The account needs its id by now, and restored cookies have to be in the jar,
// since signing in starts here.
void AccountManager::addAccountState(AccountState *accountState)
{
    Q_ASSERT(accountState);
    Q_ASSERT(accountState->account());
    connect(accountState->account().data(), &Account::wantsAccountSaved, this, &AccountManager::saveAccount);
    connect(
        accountState->account().data(), &Account::capabilitiesChanged, this, &AccountManager::capabilitiesChanged);

    AccountStatePtr ptr(accountState);
    // Appended before the two update calls below, which look through the list: an account added
    // later would not count towards the subscription or the update channel. accountAdded comes
    // last, so its receivers find the account in the list.
    _accounts.append(ptr);
    ptr->trySignIn();
    updateSubscriptionSetting();
    updateEnterpriseChannelSetting();
    Q_EMIT accountAdded(accountState);
}

void AccountManager::deleteAccount(AccountState *account)
{
    removeAccountState(account, RemovalMode::DeleteFully);
}

void AccountManager::deleteWipedAccount(AccountState *account)
{
    removeAccountState(account, RemovalMode::DeleteWiped);
}

void AccountManager::removeAccountState(AccountState *account)
{
    removeAccountState(account, RemovalMode::Unregister);
}

// The common path of the three ways to remove an account. Each mode takes the account off the list
// and drops its settings group. The two deleting modes also forget its secrets, cookies and
// encryption data; Unregister leaves those where they are. An account that is not in the list is
// ignored, so a second removal does nothing.
void AccountManager::removeAccountState(AccountState *account, RemovalMode mode)
{
    const auto it = std::find(_accounts.begin(), _accounts.end(), account);
    if (it == _accounts.end()) {
        return;
    }
    // Holds the state through the rest of the method: the list entry is gone after the erase, yet
    // the raw pointer is still used for cleaning up and passed to the signals at the end.
    const AccountStatePtr copy = *it;
    _accounts.erase(it);
    // A removed account no longer talks to its server (what removal itself sends aside).
    account->stopConnecting();

    if (mode != RemovalMode::Unregister) {
        // Revoked with the password it holds; one the account no longer holds has nothing to revoke it with, and
        // a wiped account's was refused by the server, whose wipe report revokes it.
        if (const auto *creds = account->account()->credentials();
            mode == RemovalMode::DeleteFully && creds && !creds->password().isEmpty()) {
            account->account()->deleteAppToken();
        } else {
            qCInfo(lcAccountManager) << "No app password to revoke for" << account->account()->displayName();
        }
        // Has to follow the token revocation above, which depends on the password that is dropped
        // here.
        if (auto *creds = account->account()->credentials()) {
            creds->forgetAllSecrets();
        }
        QFile::remove(account->account()->cookieJarPath());
    }

    auto settings = ConfigFile::settingsWithGroup(key(accountsC));
    // Removes the group with everything in it, including the approved certificates in its
    // "General" subgroup. The id becomes free again for nextFreeAccountId.
    settings->remove(account->account()->id());

    if (mode != RemovalMode::Unregister) {
        account->account()->e2e()->forgetSensitiveData();
    }

    // Computed anew from the remaining accounts. If the removed account was the one with a valid
    // subscription, the stored flag turns false, and the update channel falls back to what the
    // others offer.
    updateSubscriptionSetting();
    updateEnterpriseChannelSetting();

    Q_EMIT accountSyncConnectionRemoved(account);
    Q_EMIT accountRemoved(account);
    settings.reset();
}

// Empties the list without touching settings, keychain or cookies, so the accounts return at the
// next start. The list is cleared before the signals, so receivers that look at it find no
// accounts; the local copy keeps the states alive until the loop is done.
void AccountManager::shutdown()
{
    const auto accountsCopy = _accounts;
    _accounts.clear();
    for (const auto &state : accountsCopy) {
        Q_EMIT accountRemoved(state.data());
        Q_EMIT removeAccountFolders(state.data());
    }
}

void AccountManager::setForceLegacyImport(bool forceLegacyImport)
{
    if (_forceLegacyImport == forceLegacyImport) {
        return;
    }
    _forceLegacyImport = forceLegacyImport;
    Q_EMIT forceLegacyImportChanged();
}

// Stores whether at least one account has a valid subscription; with no accounts that is false.
// The value is written when it differs from the stored one.
void AccountManager::updateSubscriptionSetting()
{
    const bool valid = std::any_of(_accounts.cbegin(), _accounts.cend(),
        [](const AccountStatePtr &state) { return state->account()->serverHasValidSubscription(); });
    ConfigFile config;
    if (valid != config.serverHasValidSubscription()) {
        config.setServerHasValidSubscription(valid);
    }
}

// Picks the highest channel among accounts with a valid subscription; a channel without a
// subscription is passed over. Starting from Invalid means that Invalid is stored when no account
// qualifies, which also clears a channel left by an account that has since been removed.
void AccountManager::updateEnterpriseChannelSetting()
{
    UpdateChannel channel = UpdateChannel::Invalid;
    for (const auto &state : _accounts) {
        const auto account = state->account();
        if (account->serverHasValidSubscription() && account->enterpriseUpdateChannel() > channel) {
            channel = account->enterpriseUpdateChannel();
        }
    }
    ConfigFile().setDesktopEnterpriseChannel(channel.toString());
}

// ---- the "Accounts" settings group ----------------------------------------------------------------------------

void AccountManager::save(bool saveCredentials)
{
    auto settings = ConfigFile::settingsWithGroup(key(accountsC));
    // The version beside the account groups does two jobs in restore: a higher one than this
    // program knows makes it ignore the whole group, and its mere presence stops an import from an
    // older client.
    settings->setValue(key(versionC), maxAccountsVersion);
    for (const auto &state : std::as_const(_accounts)) {
        settings->beginGroup(state->account()->id());
        saveAccountHelper(state->account(), *settings, saveCredentials);
        settings->endGroup();
    }
    // Forces the write to disk now, so that the status logged next tells of this save and not of
    // an earlier state.
    settings->sync();
    qCInfo(lcAccountManager) << "Saved all account settings, status:" << settings->status();
}

// Runs whenever an account asks to be saved. The credentials are not persisted, which keeps
// routine saves from rewriting them; their plain settings are still written. The version of the
// whole "Accounts" group is left alone.
void AccountManager::saveAccount(const AccountPtr &newAccountData)
{
    qCDebug(lcAccountManager) << "Saving account" << newAccountData->url().toString();
    auto settings = ConfigFile::settingsWithGroup(key(accountsC));
    settings->beginGroup(newAccountData->id());
    saveAccountHelper(newAccountData, *settings, false);
    settings->endGroup();
    settings->sync();
    qCDebug(lcAccountManager) << "Saved account settings, status:" << settings->status();
}

// Saves one account with its credentials and also writes the version of the whole group, so a
// first account saved this way leaves the same marks as a full save. Other accounts' groups are
// not touched.
void AccountManager::saveAccountWithCredentials(const AccountPtr &account)
{
    auto settings = ConfigFile::settingsWithGroup(key(accountsC));
    settings->setValue(key(versionC), maxAccountsVersion);
    settings->beginGroup(account->id());
    saveAccountHelper(account, *settings, true);
    settings->endGroup();
    settings->sync();
    qCInfo(lcAccountManager) << "Saved the account settings of" << account->id() << ", status:" << settings->status();
}

void AccountManager::saveAccountState(AccountState *a)
{
    qCDebug(lcAccountManager) << "Saving account state" << a->account()->url().toString();
    auto settings = ConfigFile::settingsWithGroup(key(accountsC));
    settings->beginGroup(a->account()->id());
    settings->endGroup();
    settings->sync();
    qCDebug(lcAccountManager) << "Saved account state settings, status:" << settings->status();
}

// Writes one account into the group the caller has opened, and must leave that group open for the
// caller to end. Besides the settings it updates the proxy password in the keychain and the cookie
// file. The keychain job has only been started when this returns, so a failure there does not show
// in the settings status.
void AccountManager::saveAccountHelper(const AccountPtr &account, QSettings &settings, bool saveCredentials)
{
    qCDebug(lcAccountManager) << "Saving settings to" << settings.fileName();
    // The account carries its own version as well, so that restore can skip a single account that
    // is too new and still load its neighbours.
    settings.setValue(key(versionC), maxAccountsVersion);
    // Must be written with the account: without the list, the next start would take the secrets
    // for not yet moved and consult the shared keychain entries again.
    settings.setValue(key(keychainSecretsMovedC), account->keychainSecretsMoved());
    settings.setValue(key(urlC),
        account->isPublicShareLink() ? account->publicShareLinkUrl().toString() : account->url().toString());
    settings.setValue(key(davUserC), account->_davUser);
    settings.setValue(key(displayNameC), account->davDisplayName());
    settings.setValue(key(serverVersionC), account->_serverVersion);
    settings.setValue(key(serverColorC), account->_serverColor);
    settings.setValue(key(serverTextColorC), account->_serverTextColor);
    settings.setValue(key(serverHasValidSubscriptionC), account->serverHasValidSubscription());
    settings.setValue(key(desktopEnterpriseChannelC), account->enterpriseUpdateChannel().toString());
    settings.setValue(key(encryptionCertificateSha256FingerprintC), account->encryptionCertificateFingerprint());
    // Stored only while it is on. Removing the key otherwise matters, because a true value from an
    // earlier save would come back at the next load.
    if (account->shouldSkipE2eeMetadataChecksumValidation()) {
        settings.setValue(key(skipE2eeMetadataChecksumValidationC), true);
    } else {
        settings.remove(key(skipE2eeMetadataChecksumValidationC));
    }
    settings.setValue(key(networkProxyTypeC), static_cast<int>(account->proxyType()));
    settings.setValue(key(networkProxyHostNameC), account->proxyHostName());
    settings.setValue(key(networkProxyPortC), account->proxyPort());
    settings.setValue(key(networkProxyNeedsAuthC), account->proxyNeedsAuth());
    settings.setValue(key(networkProxyUserC), account->proxyUser());
    settings.setValue(key(networkUploadLimitSettingC), static_cast<int>(account->uploadLimitSetting()));
    settings.setValue(key(networkDownloadLimitSettingC), static_cast<int>(account->downloadLimitSetting()));
    settings.setValue(key(networkUploadLimitC), account->uploadLimit());
    settings.setValue(key(networkDownloadLimitC), account->downloadLimit());

    const auto appName = Theme::instance()->appName();
    const auto passwordKey = proxyPasswordKey(account);
    // An empty password deletes the entry instead of storing an empty one, so a password the user
    // has cleared does not return at the next start. Most accounts have no entry to delete, hence
    // the quiet log line for a missing one.
    if (account->proxyPassword().isEmpty()) {
        auto *job = new QKeychain::DeletePasswordJob(appName, this);
        job->setInsecureFallback(false);
        job->setKey(passwordKey);
        connect(job, &QKeychain::Job::finished, this, [](QKeychain::Job *incoming) {
            if (incoming->error() == QKeychain::NoError) {
                qCInfo(lcAccountManager) << "Deleted proxy password from keychain";
            } else if (incoming->error() == QKeychain::EntryNotFound) {
                qCDebug(lcAccountManager) << "Proxy password not found in keychain, can't delete";
            } else {
                qCWarning(lcAccountManager) << "Failed to delete proxy password to keychain" << incoming->errorString();
            }
        });
        job->start();
    } else {
        auto *job = new QKeychain::WritePasswordJob(appName, this);
        // Without the insecure fallback the job fails where no keychain is available, instead of
        // keeping the password unencrypted. The failure is then reported through secretNotStored.
        job->setInsecureFallback(false);
        job->setKey(passwordKey);
        job->setBinaryData(account->proxyPassword().toUtf8());
        connect(job, &QKeychain::Job::finished, this, [this](QKeychain::Job *incoming) {
            if (incoming->error() == QKeychain::NoError) {
                qCInfo(lcAccountManager) << "Saved proxy password to keychain";
            } else {
                qCWarning(lcAccountManager) << "Failed to save proxy password to keychain" << incoming->errorString();
                Q_EMIT secretNotStored(tr("The proxy password could not be stored in the system keychain: %1")
                                           .arg(incoming->errorString()));
            }
        });
        job->start();
    }

    // An account without credentials keeps the auth type and credential settings already in its
    // group. With credentials, the secrets go through persist, and the settings map goes into the
    // file without the certificate bundle.
    if (auto *creds = account->credentials()) {
        if (saveCredentials) {
            creds->persist();
        }
        const auto credentialSettings = account->settingsMap();
        const auto keys = credentialSettings.keys();
        for (const auto &name : keys) {
            if (isClientCertBundleKey(name)) {
                continue;
            }
            // An invalid value is skipped, so a key the credentials cannot fill at the moment
            // keeps what an earlier save stored.
            const auto value = credentialSettings.value(name);
            if (value.isValid()) {
                settings.setValue(name, value);
            }
        }
        // Left by an older program, the bundle must not stay beside the account's other settings either.
        for (const auto &name : settings.childKeys()) {
            if (isClientCertBundleKey(name)) {
                settings.remove(name);
            }
        }
        settings.setValue(key(authTypeC), creds->authType());
        const auto httpUser = credentialSettings.value(key(httpUserC));
        if (httpUser.isValid()) {
            // The "http_user" value is stored a second time as "user", a name that
            // loadAccountHelper reads whatever the auth type is.
            settings.setValue(key(userC), httpUser);
        }
    }

    // The approved certificates are stored as one block of PEM texts joined by line breaks; the
    // loader splits the block into separate certificates again.
    settings.beginGroup(key(generalC));
    const auto approved = account->approvedCerts();
    qCInfo(lcAccountManager) << "Saving " << approved.count() << " unknown certs.";
    QByteArray certs;
    for (const auto &cert : approved) {
        certs += cert.toPem() + '\n';
    }
    if (!certs.isEmpty()) {
        settings.setValue(key(caCertsKeyC), certs);
    }
    settings.endGroup();

    if (auto *manager = account->networkAccessManager()) {
        // The cast gives null when the access manager uses another kind of jar, and then no
        // cookies are written. A failed write is logged and does not stop the save.
        if (auto *jar = qobject_cast<CookieJar *>(manager->cookieJar())) {
            const auto path = account->cookieJarPath();
            qCInfo(lcAccountManager) << "Saving cookies." << path;
            if (!jar->save(path)) {
                qCWarning(lcAccountManager) << "Failed to save cookies to" << path;
            }
        }
    }
}

// Builds an account from the group the caller has opened, and returns null if the group holds no
// URL. The id, the cookies and the proxy settings are not set here: the caller sets or assigns the
// id, and migrateNetworkSettings, which both callers run afterwards, reads the proxy.
AccountPtr AccountManager::loadAccountHelper(QSettings &settings)
{
    const auto urlValue = settings.value(key(urlC));
    if (!urlValue.isValid()) {
        qCWarning(lcAccountManager) << "No URL for account " << settings.group();
        return {};
    }

    auto account = createAccount();
    // Written by an older version, the account's secrets may still be where every configuration kept them.
    account->setKeychainSecretsMoved(settings.value(key(keychainSecretsMovedC)).toStringList());

    auto authType = settings.value(key(authTypeC)).toString();
    // When the stored type says nothing, it is worked out from the user key that is present, with
    // "http_user" tried first. A group with just "webflow_user" becomes "webflow". If none of the
    // three keys exists, the type stays as it was read and goes to the factory like that.
    if (authType.isEmpty() || authType == QLatin1String("dummy")) {
        if (settings.contains(key(httpUserC))) {
            authType = QStringLiteral("http");
        } else if (settings.contains(QStringLiteral("shibboleth_shib_user"))) {
            authType = QStringLiteral("shibboleth");
        } else if (settings.contains(QStringLiteral("webflow_user"))) {
            authType = QStringLiteral("webflow");
        }
    }

    account->setUrl(urlValue.toUrl());
    // "http" stays "http": those are user-and-password accounts (possibly with a client certificate), and
    // turning them into browser-login accounts would leave them unable to take a password again.
    qCInfo(lcAccountManager) << "Account for" << account->url() << "using auth type" << authType;

    account->_serverVersion = settings.value(key(serverVersionC)).toString();
    account->_serverColor = settings.value(key(serverColorC)).value<QColor>();
    account->_serverTextColor = settings.value(key(serverTextColorC)).value<QColor>();
    account->setServerHasValidSubscription(settings.value(key(serverHasValidSubscriptionC), false).toBool());
    account->setEnterpriseUpdateChannel(UpdateChannel::fromString(
        settings.value(key(desktopEnterpriseChannelC), UpdateChannel::Invalid.toString()).toString()));
    account->setShouldSkipE2eeMetadataChecksumValidation(
        settings.value(key(skipE2eeMetadataChecksumValidationC), false).toBool());
    account->_davUser = settings.value(key(davUserC)).toString();
    account->setDavDisplayName(settings.value(key(displayNameC), QString()).toString());

    // The credentials' own settings, under the names they are stored with ("webflow_user", or "user" of an older
    // program): in place before the credentials are made, which read their user as they join the account.
    QVariantMap credentialSettings;
    if (settings.contains(key(userC))) {
        credentialSettings.insert(key(userC), settings.value(key(userC)));
    }
    // The prefix selects the settings of the account's own auth type: with "webflow" the key
    // "webflow_user" is taken and "http_user" is left out. A certificate bundle in the file is
    // skipped here and removed from the file by the next save that has credentials.
    const auto prefix = authType + QLatin1Char('_');
    for (const auto &name : settings.childKeys()) {
        if (name.startsWith(prefix) && !isClientCertBundleKey(name)) {
            credentialSettings.insert(name, settings.value(name));
        }
    }
    account->setSettingsMap(credentialSettings);
    account->setCredentials(CredentialsFactory::create(authType));

    // Reads a transfer limit mode and retires the automatic one: the stored value is overwritten
    // at once, and the account gets NoLimit. A missing key gives NoLimit too. The settings must
    // therefore be writable while an account is loaded.
    const auto readLimitSetting = [&settings](const char *name, const char *message) {
        auto value = settings.value(key(name), static_cast<int>(Account::AccountNetworkTransferLimitSetting::NoLimit))
                         .toInt();
        if (value == static_cast<int>(Account::AccountNetworkTransferLimitSetting::AutoLimit)) {
            qCInfo(lcAccountManager) << message;
            settings.setValue(key(name), 0);
            value = static_cast<int>(Account::AccountNetworkTransferLimitSetting::NoLimit);
        }
        return static_cast<Account::AccountNetworkTransferLimitSetting>(value);
    };
    account->setUploadLimitSetting(readLimitSetting(networkUploadLimitSettingC,
        "Upload limit setting was set to deprecated auto limit, falling back to unlimited"));
    account->setDownloadLimitSetting(readLimitSetting(networkDownloadLimitSettingC,
        "Download limit setting was set to deprecated auto limit, falling back to unlimited"));
    account->setUploadLimit(settings.value(key(networkUploadLimitC)).toUInt());
    account->setDownloadLimit(settings.value(key(networkDownloadLimitC)).toUInt());

    const ConfigFile config;
    // While settings move from the unbranded to the branded client, the password is still filed
    // under the unbranded service name, so the read has to ask for that one. Writing uses the
    // current name.
    const auto serviceName = config.isUnbrandedToBrandedMigrationInProgress()
        ? QString::fromLatin1(ConfigFile::unbrandedAppName)
        : Theme::instance()->appName();
    // Starts a job and returns at once: the account is handed back without its proxy password,
    // which is set when the keychain answers.
    readProxyPassword(account, serviceName, KeychainLayout::Configuration);

    account->setEncryptionCertificateFingerprint(settings.value(key(encryptionCertificateSha256FingerprintC)).toByteArray());

    settings.beginGroup(key(generalC));
    // Splits the stored PEM block into its certificates. A missing or empty value gives an empty
    // list, so the account starts without approved exceptions.
    const auto certs = QSslCertificate::fromData(settings.value(key(caCertsKeyC)).toByteArray(), QSsl::Pem);
    qCInfo(lcAccountManager) << "Restored: " << certs.count() << " unknown certs.";
    account->setApprovedCerts(certs);
    settings.endGroup();

    return account;
}

// Reads the proxy password in up to two rounds: first under this configuration's own name, then,
// if nothing is there and the account may still look, under the shared name. The job's callback
// starts the second round by calling this method with the other layout, which the check on the
// layout keeps from happening a third time.
void AccountManager::readProxyPassword(const AccountPtr &account, const QString &serviceName, KeychainLayout layout)
{
    auto *job = new QKeychain::ReadPasswordJob(serviceName, this);
    job->setInsecureFallback(false);
    job->setKey(proxyPasswordKey(account, layout));
    // The callback holds a shared pointer to the account, so the account outlives a keychain that
    // is slow to answer, even if it is removed from the list meanwhile.
    connect(job, &QKeychain::Job::finished, this, [this, account, serviceName, layout](QKeychain::Job *incoming) {
        auto *readJob = qobject_cast<QKeychain::ReadPasswordJob *>(incoming);
        if (incoming->error() == QKeychain::EntryNotFound && layout == KeychainLayout::Configuration
            && account->mayReadOldKeychainEntries(KeychainSecret::ProxyPassword)) {
            // Kept by an older version where every configuration with this account kept it.
            readProxyPassword(account, serviceName, KeychainLayout::AccountId);
            return;
        }
        if (incoming->error() == QKeychain::EntryNotFound) {
            // Reached when the last name to be tried holds nothing. Marking the secret as read
            // keeps later starts from asking for the old entry again. The method still returns
            // below, without setting a password.
            account->setOldKeychainEntriesRead(KeychainSecret::ProxyPassword);
        }
        // Other errors, such as a locked or unavailable keychain, leave the mark unset, because
        // they do not tell whether an old entry exists; the next start can try again.
        if (incoming->error() != QKeychain::NoError) {
            qCWarning(lcAccountManager) << "Failed to read proxy password to keychain" << incoming->errorString();
            return;
        }
        qCInfo(lcAccountManager) << "Read proxy password to keychain for" << account->userIdAtHostWithPort();
        const auto password = QString::fromUtf8(readJob->binaryData());
        account->setProxyPassword(password);
        // A password found under the shared name is copied to this configuration's name. An empty
        // one is not worth a copy and goes straight to the mark at the end.
        if (layout != KeychainLayout::Configuration && !password.isEmpty()) {
            // This configuration's own copy; the shared entry stays, as it may be another configuration's.
            auto *write = new QKeychain::WritePasswordJob(Theme::instance()->appName(), this);
            write->setInsecureFallback(false);
            write->setKey(proxyPasswordKey(account));
            write->setBinaryData(readJob->binaryData());
            connect(write, &QKeychain::Job::finished, this, [account](QKeychain::Job *written) {
                if (written->error() == QKeychain::NoError) {
                    // Marked only once the copy is stored. If the write fails, the shared entry is
                    // still the one place holding the password, and the next start must be allowed
                    // to read it.
                    account->setOldKeychainEntriesRead(KeychainSecret::ProxyPassword);
                } else {
                    qCWarning(lcAccountManager) << "Failed to save proxy password to keychain" << written->errorString();
                }
            });
            write->start();
            return;
        }
        account->setOldKeychainEntriesRead(KeychainSecret::ProxyPassword);
    });
    job->start();
}

// Sets the account's proxy and, where needed, its transfer limits, taking over client-wide values
// that older versions kept in place of per-account ones. The account's group must still be open in
// the settings, and loadAccountHelper must have run, as its limits serve as defaults here. The
// global values have to be in the configuration still; both callers clean them up afterwards.
void AccountManager::migrateNetworkSettings(const AccountPtr &account, const QSettings &settings, bool legacyAccount)
{
    auto proxyType = static_cast<QNetworkProxy::ProxyType>(
        settings.value(key(networkProxyTypeC), static_cast<int>(QNetworkProxy::DefaultProxy)).toInt());
    auto host = settings.value(key(networkProxyHostNameC)).toString();
    auto port = settings.value(key(networkProxyPortC)).toInt();
    auto needsAuth = settings.value(key(networkProxyNeedsAuthC)).toBool();
    auto user = settings.value(key(networkProxyUserC)).toString();

    const ConfigFile config;
    // DefaultProxy is also the value of a missing key, so it means that the account has no proxy
    // choice of its own. During a migration the global proxy is then copied field by field;
    // outside one the account stays on DefaultProxy.
    if (proxyType == QNetworkProxy::DefaultProxy && config.isMigrationInProgress()) {
        proxyType = static_cast<QNetworkProxy::ProxyType>(config.proxyType());
        host = config.proxyHostName();
        port = config.proxyPort();
        needsAuth = config.proxyNeedsAuth();
        user = config.proxyUser();
        qCInfo(lcAccountManager) << "Account is using global settings:" << proxyType;
    }
    account->setProxyType(proxyType);
    account->setProxyHostName(host);
    account->setProxyPort(port);
    account->setProxyNeedsAuth(needsAuth);
    account->setProxyUser(user);

    const auto globalUploadSetting = config.useUploadLimit();
    const auto globalDownloadSetting = config.useDownloadLimit();
    constexpr auto legacyGlobal = static_cast<int>(Account::AccountNetworkTransferLimitSetting::LegacyGlobalLimit);
    // For a missing key the default decides: an imported account is sent to the global limit,
    // while a restored one keeps what was loaded. A mode that is stored wins in both cases.
    auto uploadSetting = settings
                             .value(key(networkUploadLimitSettingC),
                                 legacyAccount ? legacyGlobal : static_cast<int>(account->uploadLimitSetting()))
                             .toInt();
    auto downloadSetting = settings
                               .value(key(networkDownloadLimitSettingC),
                                   legacyAccount ? legacyGlobal : static_cast<int>(account->downloadLimitSetting()))
                               .toInt();
    auto uploadLimit = settings.value(key(networkUploadLimitC), account->uploadLimit()).toInt();
    auto downloadLimit = settings.value(key(networkDownloadLimitC), account->downloadLimit()).toInt();

    // Replaces the marker for "use the global limit" with the global mode and value. An import
    // without limits of its own, with the global mode 1 and limit 80, ends up with mode 1 and
    // limit 80 on the account.
    if (uploadSetting == legacyGlobal) {
        uploadLimit = config.uploadLimit();
        uploadSetting = globalUploadSetting;
        qCDebug(lcAccountManager) << "Overriding upload limit with global setting:" << globalUploadSetting
                                  << "- upload limit:" << uploadLimit;
    }
    if (downloadSetting == legacyGlobal) {
        downloadLimit = config.downloadLimit();
        downloadSetting = globalDownloadSetting;
        qCDebug(lcAccountManager) << "Overriding download limit with global setting" << globalDownloadSetting
                                  << "- download limit:" << downloadLimit;
    }
    // A mode of 0 changes nothing: an imported account without a stored mode then keeps the
    // NoLimit it got when it was loaded. Upload and download are decided separately, so one can be
    // taken over without the other.
    if (uploadSetting != 0) {
        account->setUploadLimitSetting(static_cast<Account::AccountNetworkTransferLimitSetting>(uploadSetting));
        account->setUploadLimit(static_cast<unsigned int>(uploadLimit));
    }
    if (downloadSetting != 0) {
        account->setDownloadLimitSetting(static_cast<Account::AccountNetworkTransferLimitSetting>(downloadSetting));
        account->setDownloadLimit(static_cast<unsigned int>(downloadLimit));
    }
}

// ---- restore and legacy import --------------------------------------------------------------------------------

void AccountManager::backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys)
{
    auto settings = ConfigFile::settingsWithGroup(key(accountsC));
    const auto accountsVersion = settings->value(key(versionC)).toInt();
    qCInfo(lcAccountManager) << "Checking for accounts versions.";
    qCInfo(lcAccountManager) << "Config accounts version:" << accountsVersion;
    qCInfo(lcAccountManager) << "Max accounts Version is set to:" << maxAccountsVersion;
    if (accountsVersion > maxAccountsVersion) {
        deleteKeys->append(settings->group());
        // With the whole group too new, the layout of the accounts inside cannot be relied on, so
        // they are not examined one by one.
        return;
    }
    for (const auto &accountId : settings->childGroups()) {
        settings->beginGroup(accountId);
        const auto accountVersion = settings->value(key(versionC), 1).toInt();
        if (accountVersion > maxAccountsVersion) {
            ignoreKeys->append(settings->group());
            qCInfo(lcAccountManager) << "Ignoring account" << accountId << "because of version" << accountVersion;
        }
        settings->endGroup();
    }
}

// Fills the list at startup and tells through its result what was found. Accounts that are too new
// are left in the file and lower the result to "with skipped", while a group without a URL is
// passed over and does not change it.
AccountManager::AccountsRestoreResult AccountManager::restore(bool alsoRestoreLegacySettings)
{
    QStringList skipSettingsKeys;
    // Both lists end up in one, since restore treats them alike: it skips what is named there and
    // deletes nothing.
    backwardMigrationSettingsKeys(&skipSettingsKeys, &skipSettingsKeys);

    auto settings = ConfigFile::settingsWithGroup(key(accountsC));
    if (settings->status() != QSettings::NoError || !settings->isWritable()) {
        qCWarning(lcAccountManager) << "Could not read settings from" << settings->fileName() << settings->status();
        // Unreadable or read-only settings end the restore without accountListInitialized, so a
        // caller has to act on the result and not wait for the signal.
        return AccountsRestoreFailure;
    }

    if (skipSettingsKeys.contains(settings->group())) {
        qCWarning(lcAccountManager) << "Accounts structure is too new, ignoring";
        Q_EMIT accountListInitialized();
        return AccountsRestoreSuccessWithSkipped;
    }

    const auto childGroups = settings->childGroups();
    // An import from an older client needs all three: no account groups, no version key and the
    // caller's consent. The version key remains after the last account has been removed, so a user
    // who deleted every account does not get the old ones back at the next start.
    if (childGroups.isEmpty() && !settings->contains(key(versionC)) && alsoRestoreLegacySettings) {
        settings.reset();
        if (restoreFromLegacySettings()) {
            Q_EMIT accountListInitialized();
            return AccountsRestoreSuccessFromLegacyVersion;
        }
        return AccountsNotFound;
    }
    if (childGroups.isEmpty()) {
        Q_EMIT accountListInitialized();
        return AccountsNotFound;
    }

    auto result = AccountsRestoreSuccess;
    for (const auto &accountId : childGroups) {
        settings->beginGroup(accountId);
        if (skipSettingsKeys.contains(settings->group())) {
            qCInfo(lcAccountManager) << "Account" << accountId << "is too new, ignoring";
            // Keeps the id of the skipped group from being reused. With "0" loaded and "1" too
            // new, the next new account becomes "2" and leaves the newer version's data alone.
            _additionalBlockedAccountIds.insert(accountId);
            result = AccountsRestoreSuccessWithSkipped;
        } else if (const auto acc = loadAccountHelper(*settings)) {
            // The group's name has to become the id again: saving and removing address the group
            // by the id, and any other value would leave a second copy of the account in the file.
            acc->_id = accountId;
            auto *accState = new AccountState(acc, _remoteWipeMaker);
            // Done before addAccountState, which starts signing in, so that the stored session
            // cookies are in place by then.
            if (auto *jar = qobject_cast<CookieJar *>(acc->networkAccessManager()->cookieJar())) {
                jar->restore(acc->cookieJarPath());
            }
            addAccountState(accState);
            migrateNetworkSettings(acc, *settings);
        }
        settings->endGroup();
    }

    Q_EMIT accountListInitialized();
    // The global proxy and limit values go only after the loop, because migrateNetworkSettings
    // reads them for each account. Cleaning up earlier would leave the later accounts without
    // them.
    ConfigFile().cleanupGlobalNetworkConfiguration();
    ClientProxy().cleanupGlobalNetworkConfiguration();
    return result;
}

// Imports general settings and accounts from an older client. The program's own group is used if
// it has keys; otherwise the first readable file among the known places takes its role. Returns
// true when at least one account was loaded. The general settings are carried over before that is
// known, so they are kept even if no account follows.
bool AccountManager::restoreFromLegacySettings()
{
    const auto appName = Theme::instance()->appName();
    qCInfo(lcAccountManager) << "Migrate: restoreFromLegacySettings, checking settings group" << appName;

    std::unique_ptr<QSettings> settings = ConfigFile::settingsWithGroup(appName);
    QStringList legacyAccountIds;

    if (settings->childKeys().isEmpty()) {
        const auto ownFile = QDir::fromNativeSeparators(settings->fileName());
        // Takes the folder and its parent by cutting at the last slash: "/a/b/client.cfg" gives
        // "/a/b" and "/a", so "/a/corvel/corvel.cfg" is one of the places tried. The conversion to
        // forward slashes before it makes this work for Windows paths too.
        const auto ownFolder = ownFile.left(ownFile.lastIndexOf(QLatin1Char('/')));
        const auto ownParent = ownFolder.left(ownFolder.lastIndexOf(QLatin1Char('/')));
        const auto appData = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        QStringList candidates {
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/corvel/corvel.cfg"),
            appData.left(appData.lastIndexOf(QLatin1Char('/'))) + QStringLiteral("/corvel/corvel.cfg"),
            ownFolder + QStringLiteral("/corvel.cfg"),
            ownParent + QStringLiteral("/corvel/corvel.cfg"),
        };
        // A branded client can also follow an unbranded one, whose file is looked for after the
        // others. The order of the list decides which file wins when several exist.
        if (Theme::instance()->isBranded()) {
            candidates << ownFolder + QStringLiteral("/brelmont.cfg")
                       << ownParent + QStringLiteral("/Brelmont/brelmont.cfg");
        }

        for (const auto &candidate : std::as_const(candidates)) {
            auto legacy = std::make_unique<QSettings>(candidate, QSettings::IniFormat);
            if (legacy->status() != QSettings::NoError) {
                qCInfo(lcAccountManager) << "Error reading legacy configuration file" << legacy->status();
                break;
            }
            legacy->beginGroup(key(accountsC));
            const auto ids = legacy->childGroups();
            legacy->endGroup();

            const QFileInfo info(candidate);
            // QSettings reports no error for a file that does not exist, so existence and
            // readability need this test of their own before the file is accepted.
            if (info.exists() && info.isReadable()) {
                qCInfo(lcAccountManager) << "Migrate: checking old config " << candidate;
                legacyAccountIds = ids;
                const auto previousVersion = legacy->value(key(ConfigFile::clientVersionC)).toString();
                ConfigFile().setClientPreviousVersionString(previousVersion);
                qCInfo(lcAccountManager) << "Migrating from" << previousVersion;
                qCInfo(lcAccountManager) << "Copy settings" << legacy->allKeys().join(QStringLiteral(", "));
                // From here on the reads below go to the old file, from its top level. The
                // program's own configuration is still written through ConfigFile, so the two stay
                // apart.
                settings = std::move(legacy);
                ConfigFile::setDiscoveredLegacyConfigPath(info.canonicalPath());
                break;
            }
            qCInfo(lcAccountManager) << "Migrate: could not read old config " << candidate;
        }
    }

    ConfigFile config;
    // Here and in the lines below, the current value is the default of the read: a key the old
    // settings lack writes back what is already there, and the import changes only what the older
    // client had stored.
    config.setVfsEnabled(settings->value(key(ConfigFile::isVfsEnabledC), config.isVfsEnabled()).toBool());
    config.setLaunchOnSystemStartup(
        settings->value(key(ConfigFile::launchOnSystemStartupC), config.launchOnSystemStartup()).toBool());
    const auto monoIcons = settings->value(key(ConfigFile::monoIconsC), config.monoIcons()).toBool();
    Theme::instance()->setSystrayUseMonoIcons(monoIcons);
    config.setMonoIcons(monoIcons);
    config.setOptionalServerNotifications(
        settings->value(key(ConfigFile::optionalServerNotificationsC), config.optionalServerNotifications()).toBool());
    config.setPromptDeleteFiles(settings->value(key(ConfigFile::promptDeleteC), config.promptDeleteFiles()).toBool());
    config.setShowCallNotifications(
        settings->value(key(ConfigFile::showCallNotificationsC), config.showCallNotifications()).toBool());
    config.setShowChatNotifications(
        settings->value(key(ConfigFile::showChatNotificationsC), config.showChatNotifications()).toBool());
    config.setShowInExplorerNavigationPane(
        settings->value(key(ConfigFile::showInExplorerNavigationPaneC), config.showInExplorerNavigationPane()).toBool());
    // The folder size limit is a pair: first whether it applies, second the size. Both are carried
    // over together, each with its own default.
    const auto bigFolder = config.newBigFolderSizeLimit();
    config.setNewBigFolderSizeLimit(settings->value(key(ConfigFile::useNewBigFolderSizeLimitC), bigFolder.first).toBool(),
        settings->value(key(ConfigFile::newBigFolderSizeLimitC), bigFolder.second).toLongLong());
    config.setNotifyExistingFoldersOverLimit(
        settings->value(key(ConfigFile::notifyExistingFoldersOverLimitC), config.notifyExistingFoldersOverLimit()).toBool());
    config.setStopSyncingExistingFoldersOverLimit(settings
            ->value(key(ConfigFile::stopSyncingExistingFoldersOverLimitC), config.stopSyncingExistingFoldersOverLimit())
            .toBool());
    config.setConfirmExternalStorage(
        settings->value(key(ConfigFile::confirmExternalStorageC), config.confirmExternalStorage()).toBool());
    config.setMoveToTrash(settings->value(key(ConfigFile::moveToTrashC), config.moveToTrash()).toBool());
    config.setUpdateChannel(settings->value(key(ConfigFile::updateChannelC), config.currentUpdateChannel()).toString());
    const auto updateGroup = settings->contains(key(ConfigFile::legacyAppName)) ? key(ConfigFile::legacyAppName)
                                                                                 : key(ConfigFile::unbrandedAppName);
    config.setAutoUpdateCheck(
        settings->value(updateGroup + QLatin1Char('/') + key(ConfigFile::autoUpdateCheckC), config.autoUpdateCheck())
            .toBool());
    ClientProxy().saveProxyConfigurationFromSettings(*settings);
    // The global limits are put into the configuration before the accounts are loaded, because
    // migrateNetworkSettings takes them from there and not from the old file.
    config.setUseUploadLimit(settings->value(key(ConfigFile::useUploadLimitC), config.useUploadLimit()).toInt());
    config.setUploadLimit(settings->value(key(ConfigFile::uploadLimitC), config.uploadLimit()).toInt());
    config.setUseDownloadLimit(settings->value(key(ConfigFile::useDownloadLimitC), config.useDownloadLimit()).toInt());
    config.setDownloadLimit(settings->value(key(ConfigFile::downloadLimitC), config.downloadLimit()).toInt());

    // Must precede the account loop: loadAccountHelper and migrateNetworkSettings ask the
    // configuration whether a migration is in progress, and choose the keychain service name and
    // the proxy by the answer.
    config.setMigrationPhase(ConfigFile::AccountsMigration);

    // No keys means that neither the program's own group nor an old file had anything to offer.
    // The caller then reports that no accounts were found.
    if (settings->childKeys().isEmpty()) {
        return false;
    }

    settings->beginGroup(key(accountsC));
    // The ids noted from an old file are used if there are any; otherwise the groups under
    // "Accounts" are listed from the settings in use.
    auto idsToImport = legacyAccountIds.isEmpty() ? settings->childGroups() : legacyAccountIds;

    // More than one account: the user chooses, where a prompt is there to ask.
    const auto prompt = _legacyAccountsPrompt ? _legacyAccountsPrompt
        : qobject_cast<QApplication *>(QCoreApplication::instance()) ? dialogLegacyAccountsPrompt()
                                                                     : LegacyAccountsPrompt();
    if (idsToImport.size() > 1 && prompt) {
        QList<QPair<QString, QString>> choices;
        for (const auto &id : std::as_const(idsToImport)) {
            settings->beginGroup(id);
            const auto name = settings->value(key(displayNameC)).toString();
            const auto url = settings->value(key(urlC)).toString();
            // The label shows the display name with the URL behind it in brackets, or the URL
            // alone for an account without a name, so that two accounts of the same name can be
            // told apart.
            choices.append({ id, name.isEmpty() ? url : QStringLiteral("%1 (%2)").arg(name, url) });
            settings->endGroup();
        }
        // No answer leaves the full list in place. An answer replaces it, and an empty one means
        // that the loop below has nothing to do and the import reports false.
        if (const auto chosen = prompt(choices)) {
            idsToImport = *chosen;
        }
    }

    bool imported = false;
    for (const auto &accountId : std::as_const(idsToImport)) {
        settings->beginGroup(accountId);
        if (const auto acc = loadAccountHelper(*settings)) {
            // Unlike in restore, the old group's name is not taken over as the id; addAccount sees
            // to a free one in this configuration. Old cookies are not restored either.
            addAccount(acc);
            imported = true;
            // An older client knew only the global limits, which are removed below: an account without limits of
            // its own takes them over instead of losing them.
            migrateNetworkSettings(acc, *settings, true);
        }
        settings->endGroup();
    }
    settings->endGroup();

    // Follows the loop for the same reason as in restore: the accounts have to take over the
    // global values first.
    ConfigFile().cleanupGlobalNetworkConfiguration();
    ClientProxy().cleanupGlobalNetworkConfiguration();
    return imported;
}

} // namespace Quarn
