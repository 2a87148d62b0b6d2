#pragma once

#include "account.h"
#include "accountstate.h"

#include <QList>
#include <QObject>
#include <QPair>
#include <QSet>
#include <QStringList>

#include <functional>
#include <optional>

class QSettings;

namespace Quarn {

// The registry of all accounts of the GUI program: owns their states, hands out ids, creates GUI-ready accounts,
// keeps them in the "Accounts" group of the settings file (proxy passwords in the keychain), restores them at
// start-up and imports them once from an older client's configuration.
class AccountManager : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool forceLegacyImport READ forceLegacyImport WRITE setForceLegacyImport NOTIFY forceLegacyImportChanged)

public:
    enum AccountsRestoreResult {
        AccountsRestoreFailure,
        AccountsNotFound,
        AccountsRestoreSuccess,
        AccountsRestoreSuccessFromLegacyVersion,
        AccountsRestoreSuccessWithSkipped,
    };
    Q_ENUM(AccountsRestoreResult)

    // The accounts of a legacy configuration, as (id, label); the answer is the ids to import, or nothing to
    // import them all.
    using LegacyAccountsPrompt = std::function<std::optional<QStringList>(const QList<QPair<QString, QString>> &)>;

    static constexpr int maxAccountsVersion = 13;

    static AccountManager *instance();
    ~AccountManager() override;

    [[nodiscard]] QList<AccountStatePtr> accounts() const { return _accounts; }
    [[nodiscard]] AccountStatePtr account(const QString &name) const;
    [[nodiscard]] AccountStatePtr accountFromUserId(const QString &id) const;

    static AccountPtr createAccount();
    AccountState *addAccount(const AccountPtr &newAccount);
    void addAccountState(AccountState *accountState);

    [[nodiscard]] bool isAccountIdFree(const QString &id) const;
    [[nodiscard]] QString nextFreeAccountId() const;

    AccountsRestoreResult restore(bool alsoRestoreLegacySettings = true);
    static void backwardMigrationSettingsKeys(QStringList *deleteKeys, QStringList *ignoreKeys);

    [[nodiscard]] bool forceLegacyImport() const { return _forceLegacyImport; }

    // How the legacy import asks which accounts to take when the legacy configuration holds more than one. Unset,
    // a GUI program shows the selection dialog and any other program imports them all. A path that must not ask
    // (the account set-up from the command line) sets a prompt that answers nothing.
    void setLegacyAccountsPrompt(LegacyAccountsPrompt prompt) { _legacyAccountsPrompt = std::move(prompt); }
    static LegacyAccountsPrompt dialogLegacyAccountsPrompt();

    // How the states this manager makes (added and restored accounts) make their remote wipe; the program's
    // composition root hands it before the first account is made.
    void setRemoteWipeMaker(AccountState::RemoteWipeMaker maker) { _remoteWipeMaker = std::move(maker); }
    [[nodiscard]] bool hasRemoteWipeMaker() const { return bool(_remoteWipeMaker); }

Q_SIGNALS:
    void accountAdded(Quarn::AccountState *account);
    void accountRemoved(Quarn::AccountState *account);
    void accountSyncConnectionRemoved(Quarn::AccountState *account);
    void removeAccountFolders(Quarn::AccountState *account);
    void forceLegacyImportChanged();
    void capabilitiesChanged();
    void accountListInitialized();
    // A secret of the account could not go to the system keychain; the account is kept without it.
    void secretNotStored(const QString &message);
    // A file lock or unlock of some account failed; the tray shows the message.
    void lockFileErrorMessage(const QString &message);

public Q_SLOTS:
    void saveAccount(const Quarn::AccountPtr &newAccountData);
    // One account's settings and its secrets, as a new account is stored: every other account stays as it is
    // stored (one whose secrets are not read yet would otherwise be stored without them).
    void saveAccountWithCredentials(const Quarn::AccountPtr &account);
    void saveAccountState(Quarn::AccountState *a);
    void save(bool saveCredentials = true);
    void deleteAccount(Quarn::AccountState *account);
    // As deleteAccount, for an account whose device the server had wiped: its app password, which the server
    // refused and the wipe's report revokes, is not revoked once more.
    void deleteWipedAccount(Quarn::AccountState *account);
    void removeAccountState(Quarn::AccountState *account);
    void shutdown();
    void setForceLegacyImport(bool forceLegacyImport);

private:
    enum class RemovalMode {
        Unregister,
        DeleteFully,
        DeleteWiped,
    };

    AccountManager();

    void saveAccountHelper(const AccountPtr &account, QSettings &settings, bool saveCredentials = true);
    AccountPtr loadAccountHelper(QSettings &settings);
    // legacyAccount: the settings come from an older client, whose accounts had only the global limits.
    void migrateNetworkSettings(const AccountPtr &account, const QSettings &settings, bool legacyAccount = false);
    // Reads the account's proxy password from its entry of the layout, and moves one found under an older name.
    void readProxyPassword(const AccountPtr &account, const QString &serviceName, KeychainLayout layout);
    bool restoreFromLegacySettings();
    void removeAccountState(AccountState *account, RemovalMode mode);
    void updateSubscriptionSetting();
    void updateEnterpriseChannelSetting();

    QList<AccountStatePtr> _accounts;
    QSet<QString> _additionalBlockedAccountIds;
    bool _forceLegacyImport = false;
    LegacyAccountsPrompt _legacyAccountsPrompt;
    AccountState::RemoteWipeMaker _remoteWipeMaker;
};

} // namespace Quarn
