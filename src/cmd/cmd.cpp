#include "cmd.h"

#include "account.h"
#include "checkserverjob.h"
#include "commandlineoptions.h"
#include "configfile.h"
#include "excludedfiles.h"
#include "httpcredentialstext.h"
#include "jsonapijob.h"
#include "simplesslerrorhandler.h"
#include "syncengine.h"
#include "syncfileitem.h"
#include "syncjournaldb.h"
#include "syncoptions.h"
#include "syncrunstart.h"
#include "utility.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QSet>
#include <QThreadPool>

#include <algorithm>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <optional>

namespace Quarn {

Q_LOGGING_CATEGORY(lcCmd, "brelmont.cmd.sync", QtInfoMsg)

namespace {

// The engine takes 32-bit limits; a larger one means as much as it can express.
int engineLimit(qint64 bytesPerSecond)
{
    return int(std::clamp<qint64>(bytesPerSecond, 0, std::numeric_limits<int>::max()));
}

// The account holds every transfer of the run to these limits (bytes per second; 0 for none); the command line gives
// them in KBytes of 1000 bytes, as the account's own limits count.
void setAccountLimits(Account &account, qint64 uploadBytesPerSecond, qint64 downloadBytesPerSecond)
{
    const auto setting = [](qint64 bytesPerSecond) {
        return bytesPerSecond > 0 ? Account::AccountNetworkTransferLimitSetting::ManualLimit
                                  : Account::AccountNetworkTransferLimitSetting::NoLimit;
    };
    const auto kilobytes = [](qint64 bytesPerSecond) {
        return static_cast<unsigned int>(
            std::clamp<qint64>(bytesPerSecond / 1000, 0, std::numeric_limits<unsigned int>::max()));
    };
    account.setUploadLimitSetting(setting(uploadBytesPerSecond));
    account.setUploadLimit(kilobytes(uploadBytesPerSecond));
    account.setDownloadLimitSetting(setting(downloadBytesPerSecond));
    account.setDownloadLimit(kilobytes(downloadBytesPerSecond));
}

QJsonObject objectAt(const QJsonObject &object, std::initializer_list<const char *> keys)
{
    QJsonObject current = object;
    for (const char *key : keys) {
        current = current.value(QLatin1String(key)).toObject();
    }
    return current;
}

// status.php: false when the server cannot be reached (an answer that is no server status is not a failure).
bool probeStatus(const AccountPtr &account)
{
    QEventLoop loop;
    bool failed = true;
    auto job = new CheckServerJob(account);
    job->setIgnoreCredentialFailure(true);
    QObject::connect(job, &CheckServerJob::instanceFound, &loop, [&, job](const QUrl &, const QJsonObject &info) {
        const auto version = CheckServerJob::version(info);
        if (!version.isEmpty()) {
            account->setServerVersion(version);
        }
        // Whether the server answered over HTTP/2, for the sync run's start log.
        account->setHttp2Supported(
            job->reply() && job->reply()->attribute(QNetworkRequest::Http2WasUsedAttribute).toBool());
        failed = false;
        loop.quit();
    });
    QObject::connect(job, &CheckServerJob::instanceNotFound, &loop, [&](QNetworkReply *reply) {
        failed = reply && reply->error() != QNetworkReply::NoError;
        loop.quit();
    });
    // The job leaves its request running when it times out: that is a failure all the same.
    QObject::connect(job, &CheckServerJob::timeout, &loop, [&](const QUrl &) {
        failed = true;
        loop.quit();
    });
    // A job that goes without a verdict must not leave the loop waiting.
    QObject::connect(job, &QObject::destroyed, &loop, &QEventLoop::quit);
    job->start();
    loop.exec();
    return !failed;
}

// An OCS request whose JSON answer goes to handle; false when the request failed on the network.
bool probeJson(const AccountPtr &account, const QString &path, const std::function<void(const QJsonDocument &)> &handle)
{
    QEventLoop loop;
    bool failed = true;
    auto job = new JsonApiJob(account, path);
    QObject::connect(job, &JsonApiJob::jsonReceived, &loop, [&, job](const QJsonDocument &json, int) {
        failed = !job->reply() || job->reply()->error() != QNetworkReply::NoError;
        handle(json);
        loop.quit();
    });
    QObject::connect(job, &QObject::destroyed, &loop, &QEventLoop::quit);
    job->start();
    loop.exec();
    return !failed;
}

bool setUpProxy(const QString &value)
{
    QString host;
    quint16 port = 0;
    if (!parseHttpProxy(value, &host, &port)) {
        qCCritical(lcCmd) << "Could not read httpproxy. The proxy should have the format \"http://hostname:port\".";
        return false;
    }
    QNetworkProxyFactory::setUseSystemConfiguration(false);
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, host, port));
    return true;
}

// Registers the exclude lists with the engine and reads them; false when the run cannot go on.
bool loadExcludeLists(SyncEngine &engine, const QString &excludeListFile)
{
    const QString systemList = ConfigFile::excludeFileFromSystem();
    auto &excludes = engine.excludedFiles();
    if (excludeListFile.isEmpty()) {
        excludes.addExcludeFilePath(systemList);
    } else {
        if (!QFileInfo::exists(excludeListFile)) {
            qCCritical(
                lcCmd, "Exclude list file supplied via --exclude does not exist: %s", qUtf8Printable(excludeListFile));
            return false;
        }
        // The list applies to the whole folder of the run, whatever its name and wherever it lies.
        excludes.addExcludeFilePathForFolder(excludeListFile);
        if (QFileInfo::exists(systemList)) {
            excludes.addExcludeFilePath(systemList);
        }
    }
    if (!excludes.reloadExcludeFiles()) {
        qCCritical(lcCmd) << "Cannot load system exclude list or list supplied via --exclude";
        return false;
    }
    return true;
}

// Whether a finished item failed in a way the user has to hear of: the run went on without it. Besides the
// failed jobs, the names the run could not carry over.
bool isItemError(SyncFileItem::Status status)
{
    return SyncFileItem::isErrorStatus(status) || status == SyncFileItem::FileNameInvalid
        || status == SyncFileItem::FileNameInvalidOnServer || status == SyncFileItem::FileNameClash;
}

} // namespace

bool pathNamesDavFolder(const QString &path)
{
    const auto segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return std::any_of(segments.cbegin(), segments.cend(), [](const QString &segment) {
        return segment.compare(QLatin1String("dav"), Qt::CaseInsensitive) == 0
            || segment.compare(QLatin1String("webdav"), Qt::CaseInsensitive) == 0;
    });
}

bool parseHttpProxy(const QString &value, QString *host, quint16 *port)
{
    const auto parts = value.split(QLatin1Char(':'));
    if (parts.size() != 3) {
        return false;
    }
    QString hostPart = parts.at(1);
    if (hostPart.startsWith(QLatin1String("//"))) {
        hostPart.remove(0, 2);
    }
    bool ok = false;
    const uint number = parts.at(2).toUInt(&ok, 10);
    if (hostPart.isEmpty() || !ok || number == 0 || number > std::numeric_limits<quint16>::max()) {
        return false;
    }
    *host = hostPart;
    *port = quint16(number);
    return true;
}

QStringList readSelectiveSyncList(const QString &filePath, bool *ok)
{
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        *ok = false;
        return {};
    }
    *ok = true;
    QStringList list;
    const auto lines = QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'));
    for (QString line : lines) {
        const bool blank = std::all_of(line.cbegin(), line.cend(), [](QChar c) { return c.isSpace(); });
        if (blank || line.startsWith(QLatin1Char('#'))) {
            continue;
        }
        if (!line.endsWith(QLatin1Char('/'))) {
            line.append(QLatin1Char('/'));
        }
        list.append(line);
    }
    return list;
}

bool applySelectiveSyncList(SyncJournalDb *journal, const QStringList &list)
{
    bool ok = false;
    const auto oldList = journal->getSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, &ok);
    if (!ok) {
        return false;
    }
    const QSet<QString> oldSet(oldList.cbegin(), oldList.cend());
    const QSet<QString> newSet(list.cbegin(), list.cend());
    for (const auto &path : (oldSet - newSet) + (newSet - oldSet)) {
        journal->schedulePathForRemoteDiscovery(path);
    }
    journal->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, list);
    return true;
}

namespace {

// The server URL the options give, without a trailing slash; nothing when it names a WebDAV folder, which is told.
std::optional<QUrl> serverUrlOf(const CommandLineOptions &options)
{
    QString serverUrlText = options.serverUrl;
    if (serverUrlText.endsWith(QLatin1Char('/')) || serverUrlText.endsWith(QLatin1Char('\\'))) {
        serverUrlText.chop(1);
    }
    const QUrl serverUrl = QUrl::fromUserInput(serverUrlText);
    if (pathNamesDavFolder(serverUrl.path(QUrl::FullyDecoded))) {
        qCWarning(lcCmd) << "Dav or webdav in server URL.";
        std::cerr << "Error! Please specify only the base URL of your host with username and password. Example:"
                  << std::endl
                  << "https://username:password@cloud.example.com" << std::endl;
        return std::nullopt;
    }
    return serverUrl;
}

// The account's URL, which requests and logs show and which names the journal: the credentials hold user and
// password by now, so it carries neither.
QUrl accountUrlOf(QUrl serverUrl)
{
    if (serverUrl.scheme().contains(QLatin1String("corvel"))) {
        serverUrl.setScheme(serverUrl.scheme().replace(QLatin1String("corvel"), QLatin1String("http")));
    }
    serverUrl.setUserInfo(QString());
    return serverUrl;
}

// The proxy and the certificate trust of the options; false when the run cannot go on.
bool setUpNetwork(const CommandLineOptions &options)
{
    if (!options.httpProxy.isNull() && !setUpProxy(options.httpProxy)) {
        return false;
    }
    if (options.trustCertificates) {
        // On standard error, so that "--silent" does not hide it; nothing of it is stored for later runs.
        std::cerr << "WARNING: --trust is given: every server certificate is accepted without a check, also one "
                     "that an attacker presents. Use it only for a server you reach over a network you trust."
                  << std::endl;
    }
    return true;
}

AccountPtr setUpAccount(const QUrl &accountUrl, const ConsoleCredentials &credentials, bool trustCertificates)
{
    const auto account = Account::create();
    if (!account) {
        qCCritical(lcCmd) << "Could not initialize account!";
        return {};
    }
    auto sslErrorHandler = new SimpleSslErrorHandler;
    auto httpCredentials = new HttpCredentialsText(credentials.user, credentials.password);
    account->setCredentials(httpCredentials);
    if (trustCertificates) {
        httpCredentials->setSslTrustFlag(true);
    }
    account->setUrl(accountUrl);
    account->setSslErrorHandler(sslErrorHandler);
    account->setTrustCertificates(trustCertificates);
    return account;
}

// Asks the server about itself, its capabilities and the user, as the run needs them; false when it cannot be
// reached, which is told.
bool askServer(const AccountPtr &account)
{
    if (!probeStatus(account)) {
        std::cout << "Error connecting to server for status" << std::endl;
        return false;
    }
    const bool capabilitiesRead
        = probeJson(account, QStringLiteral("ocs/v1.php/cloud/capabilities"), [&account](const QJsonDocument &json) {
              const auto capabilities = objectAt(json.object(), { "ocs", "data", "capabilities" });
              qCDebug(lcCmd) << "Server capabilities" << capabilities;
              account->setCapabilities(capabilities.toVariantMap());
              const auto version
                  = objectAt(capabilities, { "core", "status" }).value(QLatin1String("version")).toString();
              if (!version.isEmpty()) {
                  account->setServerVersion(version);
              }
          });
    if (!capabilitiesRead) {
        std::cout << "Error connecting to server" << std::endl;
        return false;
    }
    // A failed user request leaves the WebDAV user to the credentials' user name.
    probeJson(account, QStringLiteral("ocs/v1.php/cloud/user"), [&account](const QJsonDocument &json) {
        const auto data = objectAt(json.object(), { "ocs", "data" });
        account->setDavUser(data.value(QLatin1String("id")).toString());
        account->setDavDisplayName(data.value(QLatin1String("display-name")).toString());
    });
    return true;
}

// The list of unsynced folders the options name, read anew for each run (empty without one); false when the file
// cannot be read, which is told: a run without the list would fetch the very folders the user keeps out.
bool readUnsyncedFolders(const CommandLineOptions &options, QStringList *list)
{
    if (options.unsyncedFoldersFile.isEmpty()) {
        return true;
    }
    bool readable = false;
    *list = readSelectiveSyncList(options.unsyncedFoldersFile, &readable);
    if (!readable) {
        qCCritical(lcCmd).nospace().noquote()
            << "Could not open file containing the list of unsynced folders: " << options.unsyncedFoldersFile;
    }
    return readable;
}

// Tells the run's end and what it left out through cmd; a run that left a file out for a reason the user has to
// act on (a name the drive cannot hold, one with a line break, a failed transfer) ends with a failure as well, as
// a script expects; what the user excluded does not count.
void reportRunTo(Cmd &cmd, SyncEngine &engine)
{
    auto leftFilesOut = std::make_shared<bool>(false);
    QObject::connect(&engine, &SyncEngine::finished, &cmd,
        [leftFilesOut](bool success) { QCoreApplication::exit(success && !*leftFilesOut ? 0 : 1); });
    QObject::connect(&engine, &SyncEngine::transmissionProgress, &cmd, &Cmd::transmissionProgressSlot);
    QObject::connect(&engine, &SyncEngine::syncError, &cmd,
        [](const QString &message, ErrorCategory) { qCWarning(lcCmd) << "Sync error:" << message; });
    // A name the run could not carry over is told by name, also when the run as a whole succeeds.
    QObject::connect(
        &engine, &SyncEngine::itemCompleted, &cmd, [leftFilesOut](const SyncFileItemPtr &item, ErrorCategory) {
            if (isItemError(item->_status)) {
                *leftFilesOut = true;
                // the name and the text come from the server, or name what it sent
                qCWarning(lcCmd).noquote() << "Item error:" << Utility::visibleControlCharacters(item->destination())
                                           << "-" << Utility::visibleControlCharacters(item->_errorString);
            }
        });
}

struct RunEnd
{
    int exitCode = 1;
    bool anotherSyncNeeded = false;
};

// One run of the engine over the folder, started through start; nothing when it could not start, which is told.
std::optional<RunEnd> runOnce(const CommandLineOptions &options, const AccountPtr &account, SyncJournalDb &journal,
    SyncRunStart &start, const QStringList &selectiveSyncList)
{
    Cmd cmd;
    SyncOptions syncOptions;
    syncOptions.fillFromEnvironmentVariables();
    syncOptions.verifyChunkSizes();
    syncOptions.setIsCmd(true);

    // The journal may still be opening: the engine is set up meanwhile.
    SyncEngine engine(account, options.sourceDir, syncOptions, options.remoteFolder, &journal);
    engine.setIgnoreHiddenFiles(options.ignoreHiddenFiles);
    setAccountLimits(*account, options.uploadLimit, options.downloadLimit);
    engine.setNetworkLimits(engineLimit(options.uploadLimit), engineLimit(options.downloadLimit));
    reportRunTo(cmd, engine);
    if (!loadExcludeLists(engine, options.excludeListFile)) {
        return std::nullopt;
    }
    // The server lists the sync folder while the journal is still being opened and checked.
    start.sendAhead(engine);
    start.waitForJournalServingRequests();
    if (!selectiveSyncList.isEmpty() && !applySelectiveSyncList(&journal, selectiveSyncList)) {
        qCCritical(lcCmd).noquote() << "Could not store the list of unsynced folders in the journal"
                                    << journal.databaseFilePath();
        return std::nullopt;
    }

    QMetaObject::invokeMethod(&engine, &SyncEngine::startSync, Qt::QueuedConnection);
    RunEnd end;
    end.exitCode = QCoreApplication::exec();
    // A run that ended early may leave local listings running on the thread pool; they use the engine's
    // virtual-file backend and folder, so they end before the engine and its options go. The pool's idle
    // threads are not waited for: the wait would end them one after the other.
    if (QThreadPool::globalInstance()->activeThreadCount() > 0) {
        QThreadPool::globalInstance()->waitForDone();
    }
    end.anotherSyncNeeded = engine.isAnotherSyncNeeded() != NoFollowUp;
    return end;
}

} // namespace

int syncFromCommandLine(const CommandLineOptions &options)
{
    const auto serverUrl = serverUrlOf(options);
    if (!serverUrl) {
        return 1;
    }
    const auto credentials = resolveCredentials(options, *serverUrl);
    const QUrl accountUrl = accountUrlOf(*serverUrl);
    if (!setUpNetwork(options)) {
        return 1;
    }

    // A journal of earlier runs is opened, and checked, on another thread while the account is set up, the server is
    // asked about itself and the first run's listing of the sync folder is sent; a new one is made by the first run
    // only once the server answered. The opening, the longest of these, starts as soon as the journal's name is
    // known; so does the reading of the system's list of file locks that the run's local listings go by.
    const QString journalPath = options.sourceDir
        + SyncJournalDb::makeDbName(options.sourceDir, accountUrl, options.remoteFolder, credentials.user);
    auto firstJournal = std::make_unique<SyncJournalDb>(journalPath);
    auto firstStart = std::make_unique<SyncRunStart>(*firstJournal, options.sourceDir);

    const auto account = setUpAccount(accountUrl, credentials, options.trustCertificates);
    if (!account || !askServer(account)) {
        return 1;
    }

    SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);

    int restartCount = 0;
    for (;;) {
        QStringList selectiveSyncList;
        if (!readUnsyncedFolders(options, &selectiveSyncList)) {
            return 1;
        }
        const auto journal = firstJournal ? std::move(firstJournal) : std::make_unique<SyncJournalDb>(journalPath);
        // Each run starts as the first does; the start goes before its journal.
        const auto start
            = firstStart ? std::move(firstStart) : std::make_unique<SyncRunStart>(*journal, options.sourceDir);
        const auto end = runOnce(options, account, *journal, *start, selectiveSyncList);
        if (!end) {
            return 1;
        }
        if (!end->anotherSyncNeeded) {
            return end->exitCode;
        }
        if (restartCount >= options.maxSyncRetries) {
            qCWarning(lcCmd) << "Another sync is needed, but not done because restart count is exceeded"
                             << restartCount;
            return end->exitCode;
        }
        ++restartCount;
        qCDebug(lcCmd) << "Restarting Sync, because another sync is needed" << restartCount;
    }
}

} // namespace Quarn
