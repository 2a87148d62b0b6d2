#include "accountsetupfromcommandlinejob.h"

#include "accountmanager.h"
#include "accountstate.h"
#include "applicationhost.h"
#include "configfile.h"
#include "creds/webflowcredentials.h"
#include "favlinks.h"
#include "filesystembase.h"
#include "folder.h"
#include "folderdefinition.h"
#include "folderman.h"
#include "jsonapijob.h"
#include "propfindjob.h"
#include "theme.h"
#include "utility.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTimer>
#include <QUuid>

#include <cstdio>
#include <memory>
#include <utility>

namespace Quarn {

Q_LOGGING_CATEGORY(lcAccountSetupCommandLineJob, "brelmont.gui.accountsetupcommandlinejob", QtInfoMsg)

int AccountSetupFromCommandLineJob::keychainTimeoutMs = 30000;

namespace {
// The folder manager writes the side bar's entries in one go half a second after a change.
constexpr int sideBarWriteDelayMs = 750;
} // namespace

AccountSetupFromCommandLineJob::AccountSetupFromCommandLineJob(QString appPassword, QString userId, QUrl serverUrl,
    QString localDirPath, bool isVfsEnabled, QString remoteDirPath, FolderMan *folders, QObject *parent)
    : QObject(parent)
    , _folders(folders)
    , _appPassword(std::move(appPassword))
    , _userId(std::move(userId))
    , _serverUrl(std::move(serverUrl))
    , _localDirPath(std::move(localDirPath))
    , _isVfsEnabled(isVfsEnabled)
    , _remoteDirPath(std::move(remoteDirPath))
{
}

QString AccountSetupFromCommandLineJob::defaultLocalDirPath() const
{
    const QString overrideLocalDir = ConfigFile().overrideLocalDir();
    QString base = overrideLocalDir.isEmpty() ? Theme::instance()->defaultClientFolder() : overrideLocalDir;
    if (base.isEmpty()) {
        return {};
    }
    if (QDir::isRelativePath(base)) {
        base = QDir::homePath() + QLatin1Char('/') + base;
    }
    QUrl accountUrl = _serverUrl;
    accountUrl.setUserName(_userId);
    return _folders->findGoodPathForNewSyncFolder(base, accountUrl,
        overrideLocalDir.isEmpty() ? FolderMan::NewFolderPathPolicy::OnlyNewPath
                                   : FolderMan::NewFolderPathPolicy::AllowExistingPath);
}

bool AccountSetupFromCommandLineJob::handleAccountSetupFromCommandLine()
{
    const QString accountKey = _userId + QLatin1Char('@') + _serverUrl.host();
    if (AccountManager::instance()->accountFromUserId(accountKey)) {
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Account %1 already exists!").arg(QDir::toNativeSeparators(_userId)), true);
        return false;
    }

    if (_localDirPath.isEmpty()) {
        _localDirPath = defaultLocalDirPath();
    }
    if (_localDirPath.isEmpty()) {
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Could not determine a local folder to sync into. Please pass one with --localdirpath."),
            true);
        return false;
    }
    const QDir localDir(_localDirPath);
    if (localDir.exists() && !localDir.isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot)) {
        printAccountSetupFromCommandLineStatusAndExit(QStringLiteral("Local folder %1 already exists and is non-empty!")
                                                          .arg(QDir::toNativeSeparators(_localDirPath)),
            true);
        return false;
    }

    auto *credentials = new WebFlowCredentials(_userId, _appPassword);
    _account = AccountManager::createAccount();
    _account->setCredentials(credentials);
    _account->setCredentialSetting(QStringLiteral("user"), _userId);
    _account->setUrl(_serverUrl);

    if (_appPassword.isEmpty()) {
        _account->setDavUser(_userId);
        QTimer::singleShot(0, this, &AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleSuccess);
    } else {
        fetchUserName();
    }
    return true;
}

void AccountSetupFromCommandLineJob::fetchUserName()
{
    auto *job = new JsonApiJob(_account, QStringLiteral("/ocs/v1.php/cloud/user"), this);
    connect(job, &JsonApiJob::jsonReceived, this, [this, job](const QJsonDocument &json, int statusCode) {
        job->deleteLater();
        if (statusCode != 100) {
            printAccountSetupFromCommandLineStatusAndExit(QStringLiteral("Could not fetch username."), true);
            return;
        }
        const QJsonObject data
            = json.object().value(QLatin1String("ocs")).toObject().value(QLatin1String("data")).toObject();
        _account->setDavUser(data.value(QLatin1String("id")).toString());
        _account->setDavDisplayName(data.value(QLatin1String("display-name")).toString());
        checkLastModifiedWithPropfind();
    });
    job->start();
}

void AccountSetupFromCommandLineJob::checkLastModifiedWithPropfind()
{
    auto *job = new PropfindJob(_account, QStringLiteral("/"), this);
    job->setIgnoreCredentialFailure(true);
    job->setFollowRedirects(false);
    job->setProperties({ QByteArrayLiteral("getlastmodified") });
    connect(job, &PropfindJob::result, this,
        &AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleSuccess);
    connect(job, &PropfindJob::finishedWithError, this,
        &AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleFailure);
    job->start();
}

void AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleSuccess()
{
    auto *accountState = AccountManager::instance()->addAccount(_account);
    // Written now, so that the program does not end in the middle of the write the account's first answer starts.
    _account->writeAppPasswordOnce(_appPassword);
    auto *credentials = qobject_cast<WebFlowCredentials *>(_account->credentials());

    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(keychainTimeoutMs);
    const QPointer<AccountState> state(accountState);
    connect(credentials, &AbstractCredentials::credentialsPersisted, this, [this, timer, state, credentials] {
        if (!timer->isActive()) {
            return;
        }
        timer->stop();
        credentialsStored(state, credentials->persistError());
    });
    connect(timer, &QTimer::timeout, this, [this, state] {
        qCWarning(lcAccountSetupCommandLineJob)
            << "Timed out waiting for the credentials to be written to the keychain,"
            << "the account may have to be authenticated again";
        credentialsStored(state, tr("the keychain did not answer in time"));
    });
    timer->start();
    // Only this account: the others' secrets may not have been read from the keychain yet.
    AccountManager::instance()->saveAccountWithCredentials(_account);
}

void AccountSetupFromCommandLineJob::credentialsStored(AccountState *accountState, const QString &keychainError)
{
    if (!accountState) {
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("The account was removed during its set-up."), true);
        return;
    }
    // An account without its password in the keychain would ask for it at the next start: no silent success.
    if (!keychainError.isEmpty() && !_appPassword.isEmpty()) {
        AccountManager::instance()->removeAccountState(accountState);
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Account %1 setup from command line failed: the app password could not be stored in the "
                           "system keychain (%2).")
                .arg(_account->displayName(), keychainError),
            true);
        return;
    }
    setupLocalSyncFolder(accountState);
}

void AccountSetupFromCommandLineJob::accountSetupFromCommandLinePropfindHandleFailure()
{
    auto *job = qobject_cast<PropfindJob *>(sender());
    if (!job) {
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Cannot check for authed redirects. This slot should be invoked from PropfindJob!"), true);
        return;
    }
    QNetworkReply *reply = job->reply();
    QString errorMessage;
    const QUrl redirectTarget = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!redirectTarget.isEmpty()) {
        const QUrl target = reply->url().resolved(redirectTarget);
        qCInfo(lcAccountSetupCommandLineJob) << "Authed request was redirected to" << target.toString();
        // Followed only when the server moved its WebDAV root within the same server: the app password goes
        // nowhere else.
        const QUrl corrected = AbstractCredentials::movedServerUrl(_account->url(), target, _account->davPath());
        if (!corrected.isEmpty()) {
            qCInfo(lcAccountSetupCommandLineJob) << "Setting account url to" << corrected.toString();
            _account->setUrl(corrected);
            checkLastModifiedWithPropfind();
            return;
        }
        errorMessage = tr("The authenticated request to the server was redirected to \"%1\". The URL is bad, the "
                          "server is misconfigured.")
                           .arg(Utility::escape(target.toString()));
    } else if (reply->error() == QNetworkReply::ContentNotFoundError) {
        accountSetupFromCommandLinePropfindHandleSuccess();
        return;
    } else if (reply->error() != QNetworkReply::NoError) {
        if (_account->credentials()->stillValid(reply)) {
            errorMessage = job->errorStringParsingBody();
        } else {
            errorMessage = tr("Access forbidden by server. To verify that you have proper access, <a href=\"%1\">click "
                              "here</a> to access the service with your browser.")
                               .arg(Utility::escape(_account->url().toString()));
        }
    } else {
        errorMessage = tr("There was an invalid response to an authenticated WebDAV request");
    }
    printAccountSetupFromCommandLineStatusAndExit(
        QStringLiteral("Account %1 setup from command line failed with error: %2.")
            .arg(_account->displayName(), errorMessage),
        true);
}

void AccountSetupFromCommandLineJob::setupLocalSyncFolder(AccountState *accountState)
{
    auto *folders = _folders;
    if (!QDir(_localDirPath).exists()) {
        qCInfo(lcAccountSetupCommandLineJob) << "Creating folder" << _localDirPath;
        if (!QDir().mkpath(_localDirPath)) {
            AccountManager::instance()->removeAccountState(accountState);
            printAccountSetupFromCommandLineStatusAndExit(
                QStringLiteral("Folder creation failed. Could not create local folder %1")
                    .arg(QDir::toNativeSeparators(_localDirPath)),
                true);
            return;
        }
    }
    FileSystem::setFolderMinimumPermissions(_localDirPath);
    Utility::setupFavLink(_localDirPath);

    FolderDefinition definition;
    // Stored with exactly one trailing "/", as every folder definition is.
    definition.localPath = FolderDefinition::prepareLocalPath(QDir::cleanPath(_localDirPath));
    definition.targetPath
        = FolderDefinition::prepareTargetPath(_remoteDirPath.isEmpty() ? QStringLiteral("/") : _remoteDirPath);
    definition.virtualFilesMode = _isVfsEnabled ? bestAvailableVfsMode() : Vfs::Off;
    definition.ignoreHiddenFiles = _folders->ignoreHiddenFiles();
    definition.alias = QString::number(folders->folders().size());
    if (_folders->showsInFileManagerSidebar()) {
        definition.navigationPaneClsid = QUuid::createUuid();
    }

    _folders->setSyncEnabled(false);
    Folder *folder = folders->addFolder(accountState, definition);
    if (!_endsProgram) {
        _folders->setSyncEnabled(true);
    }
    if (!folder) {
        AccountManager::instance()->removeAccountState(accountState);
        printAccountSetupFromCommandLineStatusAndExit(
            QStringLiteral("Account %1 setup from command line failed, due to folder creation failure.")
                .arg(_account->displayName()),
            true);
        return;
    }
    if (definition.virtualFilesMode != Vfs::Off) {
        folder->setRootPinState(PinState::OnlineOnly);
    }
    folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncWhiteList, { QStringLiteral("/") });
    qCInfo(lcAccountSetupCommandLineJob).noquote()
        << QStringLiteral("Folder %1 setup from command line success.").arg(definition.localPath);
    printAccountSetupFromCommandLineStatusAndExit(
        QStringLiteral("Account %1 setup from command line success.").arg(_account->displayName()), false);
}

void AccountSetupFromCommandLineJob::printAccountSetupFromCommandLineStatusAndExit(
    const QString &status, bool isFailure)
{
    if (_reported) {
        return;
    }
    _reported = true;
    // the server's display name and the paths given are in it
    const QString printable = Utility::visibleControlCharacters(status);
    const QByteArray line = printable.toUtf8() + '\n';
    if (isFailure) {
        qCWarning(lcAccountSetupCommandLineJob).noquote() << printable;
    } else {
        qCInfo(lcAccountSetupCommandLineJob).noquote() << printable;
    }
    if (_endsProgram) {
        std::FILE *stream = isFailure ? stderr : stdout;
        std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream);
        std::fflush(stream);
    } else {
        ApplicationHost::instance()->showTrayMessage(tr("Account set-up"), status, isFailure);
    }
    Q_EMIT finished(status, isFailure);
    if (!_endsProgram) {
        deleteLater();
        return;
    }
    // What still runs in the background for the new account is let finish before the program ends: the keychain
    // write of its app password, and the side-bar entry of its folder, which the folder manager writes shortly
    // after a folder was added.
    auto pending = std::make_shared<int>(1);
    auto done = [this, isFailure, pending] {
        if (--*pending != 0) {
            return;
        }
        deleteLater();
        QCoreApplication::exit(isFailure ? 1 : 0);
    };
    if (_account && _account->isWritingAppPassword()) {
        ++*pending;
        connect(_account.data(), &Account::appPasswordWriteFinished, this, done, Qt::SingleShotConnection);
    }
    if (!isFailure && _folders->showsInFileManagerSidebar()) {
        ++*pending;
        QTimer::singleShot(sideBarWriteDelayMs, this, done);
    }
    QTimer::singleShot(keychainTimeoutMs, this, [pending, done] {
        if (*pending > 0) {
            *pending = 1;
            done();
        }
    });
    QTimer::singleShot(0, this, done);
}

} // namespace Quarn
