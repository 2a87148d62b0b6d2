#pragma once

#include "account.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>

class QNetworkReply;

namespace Quarn {

class AccountState;

/**
 * Lets the server order the client to remove an account and its local data.
 *
 * Every account state is handed one for its account when it is made. Whenever the account hands over its stored
 * app password (it does so when the server refused its credentials), the server is asked whether a wipe is pending
 * for that password. If one is, the folder manager removes the account's sync folders (the GUI root hands it authorized
 * and hands the end back to slotWipeDone), the account is deleted and the server is told that the wipe succeeded. If
 * none is, nothing changes: the account state asked the user to log in again when the server refused the credentials,
 * and a second question for the same refusal would open a second login window, or ask once more after the user has
 * logged in.
 *
 * Both requests go through the account's access manager (to the account's server only), without the account's
 * credentials or cookies and outside its jobs, so they bound their answers themselves: a few KiB as they arrive
 * (decoded, when compressed), read no further than that, and one deadline for the whole request; an answer past
 * either is no answer. Where it can, the transfer library carries them. A wipe that is done also removes what the program keeps of the account beside its folders,
 * and says so to whoever holds the computer.
 */
class RemoteWipe : public QObject
{
    Q_OBJECT
public:
    // Drops what was cached of the answers of a server (a URL at or below the one given); returns how many went.
    using ForgetCachedAnswers = std::function<int(const QUrl &server)>;

    // Made for the account state of the account; a wipe acts on that state. A done wipe also drops, through
    // forgetCachedAnswers, what the program cached of the account's server. The object ends itself once the
    // state has gone and the report of a done wipe is out.
    RemoteWipe(const AccountPtr &account, AccountState *accountState, ForgetCachedAnswers forgetCachedAnswers);

    // How long after a wipe that left files behind it is tried again (tests shorten it).
    static void setRetryInterval(std::chrono::milliseconds interval);
    // How long either request may take in all, its whole answer read (tests shorten it).
    static void setRequestDeadline(std::chrono::milliseconds deadline);

    [[nodiscard]] bool isWipeRequested() const { return _wipeRequested; }
    // The server ordered the wipe and files of the account remain: an attempt left them, the next is to come.
    [[nodiscard]] bool isWipeIncomplete() const { return _wipeRequested && !_wipeSucceeded && _attemptFailed; }

    // The server refused the account's credentials: the account is reading its app password, and the server is
    // asked with it. Until the answer, nobody asks the user to log in: an account the server wants wiped is not
    // logged in again. checked() tells the answer; a password that never comes counts as no wipe after a while.
    void expectCheck();
    // A check is expected or under way.
    [[nodiscard]] bool isChecking() const { return _checkExpected || _networkReplyCheck; }

Q_SIGNALS:
    // The server ordered the wipe: the account's folders are to be removed, and slotWipeDone told the end.
    void authorized(Quarn::AccountState *accountState);
    // The answer of the check expectCheck() announced (also of one that failed: no wipe).
    void checked(bool wipe);
    // isWipeRequested() or isWipeIncomplete() changed.
    void wipeStateChanged();

public Q_SLOTS:
    void startCheckJobWithAppPassword(const QString &appPassword);
    // The folders of an account were removed (whole when dataWiped); an end of another account's wipe changes
    // nothing.
    void slotWipeDone(Quarn::AccountState *accountState, bool dataWiped);

private Q_SLOTS:
    void slotCheckJob();
    void notifyServerSuccess();
    void slotNotifyServerSuccessFinished();
    void slotRetryWipe();
    void slotAccountStateGone();
    void slotCheckExpiredUnanswered();

private:
    QNetworkReply *post(const QString &path);
    void endCheck(bool wipe);
    // Asks for the account's folders to be removed; slotWipeDone hears the end.
    void wipeFolders(AccountState *accountState);
    // Removes what the program keeps of the account beside its folders and its settings.
    void forgetAccountData();

    AccountPtr _account;
    QPointer<AccountState> _accountState;
    ForgetCachedAnswers _forgetCachedAnswers;
    QString _appPassword;
    QPointer<QNetworkReply> _networkReplyCheck;
    QPointer<QNetworkReply> _networkReplySuccess;
    QTimer _retryTimer;
    // Ends the wait for an app password that the account does not hand over.
    QTimer _expectedCheckTimer;
    bool _checkExpected = false;
    bool _wipeRequested = false;
    // Every folder's files are gone: only then may the server hear that the wipe is done.
    bool _wipeSucceeded = false;
    bool _attemptFailed = false;
    bool _accountStateGone = false;
};

} // namespace Quarn
