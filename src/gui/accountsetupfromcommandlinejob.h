#pragma once

#include "account.h"

#include <QObject>
#include <QString>
#include <QUrl>

namespace Quarn {

class AccountState;
class FolderMan;

// Sets one account and its first sync folder up without a dialog: checks the user and the server, registers and
// saves the account with its password in the keychain, creates and registers the local folder, then reports one
// line. By default the report ends the program (exit code 0 or 1); a running instance keeps going instead.
class AccountSetupFromCommandLineJob : public QObject
{
    Q_OBJECT
public:
    AccountSetupFromCommandLineJob(QString appPassword, QString userId, QUrl serverUrl, QString localDirPath,
        bool isVfsEnabled, QString remoteDirPath, FolderMan *folders, QObject *parent = nullptr);

    // How long the keychain may take to store the password.
    static int keychainTimeoutMs;

    // false: the result is logged and shown in the tray, and the event loop goes on.
    void setEndsProgram(bool endsProgram) { _endsProgram = endsProgram; }

Q_SIGNALS:
    // The report, once; the job is gone soon after.
    void finished(const QString &status, bool isFailure);

public Q_SLOTS:
    // False when the set-up ended at once (its failure already reported), true when it went on asynchronously.
    bool handleAccountSetupFromCommandLine();

private Q_SLOTS:
    void checkLastModifiedWithPropfind();
    void accountSetupFromCommandLinePropfindHandleSuccess();
    void accountSetupFromCommandLinePropfindHandleFailure();
    void setupLocalSyncFolder(Quarn::AccountState *accountState);
    void printAccountSetupFromCommandLineStatusAndExit(const QString &status, bool isFailure);
    void fetchUserName();

private:
    // The default folder when none was given; empty when none can be found.
    QString defaultLocalDirPath() const;
    // The account was registered and saved; the keychain's answer (an error text, empty: stored) decides on.
    void credentialsStored(Quarn::AccountState *accountState, const QString &keychainError);

    FolderMan *_folders;
    QString _appPassword;
    QString _userId;
    QUrl _serverUrl;
    QString _localDirPath;
    bool _isVfsEnabled = false;
    QString _remoteDirPath;
    AccountPtr _account;
    bool _endsProgram = true;
    bool _reported = false;
};

} // namespace Quarn
