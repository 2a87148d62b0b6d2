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
#include "utility.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QFutureWatcher>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcCmd, "brelmont.cmd.sync", QtInfoMsg)

namespace {

// The engine takes 32-bit limits; a larger one means as much as it can express.
int engineLimit(qint64 bytesPerSecond)
{
    return int(std::clamp<qint64>(bytesPerSecond, 0, std::numeric_limits<int>::max()));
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

// Waits for the journal's opening while the event loop goes on serving the requests under way.
void waitServingRequests(const QFuture<void> &opening)
{
    if (opening.isFinished()) {
        return;
    }
    QEventLoop loop;
    QFutureWatcher<void> watcher;
    QObject::connect(&watcher, &QFutureWatcher<void>::finished, &loop, &QEventLoop::quit);
    // a future that is finished by now still reports it
    watcher.setFuture(opening);
    loop.exec();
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

int syncFromCommandLine(const CommandLineOptions &options)
{
    QString serverUrlText = options.serverUrl;
    if (serverUrlText.endsWith(QLatin1Char('/')) || serverUrlText.endsWith(QLatin1Char('\\'))) {
        serverUrlText.chop(1);
    }
    QUrl serverUrl = QUrl::fromUserInput(serverUrlText);

    if (pathNamesDavFolder(serverUrl.path(QUrl::FullyDecoded))) {
        qCWarning(lcCmd) << "Dav or webdav in server URL.";
        std::cerr << "Error! Please specify only the base URL of your host with username and password. Example:"
                  << std::endl
                  << "https://username:password@cloud.example.com" << std::endl;
        return 1;
    }

    const auto credentials = resolveCredentials(options, serverUrl);

    if (serverUrl.scheme().contains(QLatin1String("corvel"))) {
        serverUrl.setScheme(serverUrl.scheme().replace(QLatin1String("corvel"), QLatin1String("http")));
    }
    // The credentials hold user and password now. The account's URL, which requests and logs show and which
    // names the journal, carries neither.
    serverUrl.setUserInfo(QString());
    const QUrl journalUrl = serverUrl;

    if (!options.httpProxy.isNull() && !setUpProxy(options.httpProxy)) {
        return 1;
    }

    if (options.trustCertificates) {
        // On standard error, so that "--silent" does not hide it; nothing of it is stored for later runs.
        std::cerr << "WARNING: --trust is given: every server certificate is accepted without a check, also one "
                     "that an attacker presents. Use it only for a server you reach over a network you trust."
                  << std::endl;
    }

    // A journal of earlier runs is opened, and checked, on another thread while the account is set up, the server is
    // asked about itself and the first run's listing of the sync folder is sent; a new one is made by the first run
    // only once the server answered. The opening, the longest of these, starts as soon as the journal's name is
    // known.
    const QString journalPath = options.sourceDir
        + SyncJournalDb::makeDbName(options.sourceDir, journalUrl, options.remoteFolder, credentials.user);
    auto firstJournal = std::make_unique<SyncJournalDb>(journalPath);
    QFuture<void> journalOpening;
    if (QFileInfo::exists(journalPath)) {
        journalOpening = QtConcurrent::run([journal = firstJournal.get()] { journal->open(); });
    }
    // The opening ends before the journal can go, however this function ends.
    const auto openingDone = qScopeGuard([&journalOpening] { journalOpening.waitForFinished(); });
#ifdef Q_OS_UNIX
    // So is the system's list of file locks that the first run's local listings go by.
    const auto lockListAhead = SyncEngine::readLockListAhead(options.sourceDir);
#endif

    const auto account = Account::create();
    if (!account) {
        qCCritical(lcCmd) << "Could not initialize account!";
        return 1;
    }
    auto sslErrorHandler = new SimpleSslErrorHandler;
    auto httpCredentials = new HttpCredentialsText(credentials.user, credentials.password);
    account->setCredentials(httpCredentials);
    if (options.trustCertificates) {
        httpCredentials->setSslTrustFlag(true);
    }
    account->setUrl(serverUrl);
    account->setSslErrorHandler(sslErrorHandler);
    account->setTrustCertificates(options.trustCertificates);

    if (!probeStatus(account)) {
        std::cout << "Error connecting to server for status" << std::endl;
        return 1;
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
        return 1;
    }
    // A failed user request leaves the WebDAV user to the credentials' user name.
    probeJson(account, QStringLiteral("ocs/v1.php/cloud/user"), [&account](const QJsonDocument &json) {
        const auto data = objectAt(json.object(), { "ocs", "data" });
        account->setDavUser(data.value(QLatin1String("id")).toString());
        account->setDavDisplayName(data.value(QLatin1String("display-name")).toString());
    });

    SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);

    int restartCount = 0;
    int exitCode = 0;
    for (;;) {
        QStringList selectiveSyncList;
        if (!options.unsyncedFoldersFile.isEmpty()) {
            bool readable = false;
            selectiveSyncList = readSelectiveSyncList(options.unsyncedFoldersFile, &readable);
            if (!readable) {
                // A run without the list would fetch the very folders the user keeps out.
                qCCritical(lcCmd).nospace().noquote()
                    << "Could not open file containing the list of unsynced folders: " << options.unsyncedFoldersFile;
                return 1;
            }
        }

        Cmd cmd;
        const auto journalOfRun = firstJournal ? std::move(firstJournal) : std::make_unique<SyncJournalDb>(journalPath);
        // The first run's journal may still be opening: the engine is set up meanwhile, and the opening ends before
        // the journal can go.
        const auto journalOpened = qScopeGuard([&journalOpening] { journalOpening.waitForFinished(); });
        SyncJournalDb &journal = *journalOfRun;

        SyncOptions syncOptions;
        syncOptions.fillFromEnvironmentVariables();
        syncOptions.verifyChunkSizes();
        syncOptions.setIsCmd(true);

        SyncEngine engine(account, options.sourceDir, syncOptions, options.remoteFolder, &journal);
        engine.setIgnoreHiddenFiles(options.ignoreHiddenFiles);
        engine.setNetworkLimits(engineLimit(options.uploadLimit), engineLimit(options.downloadLimit));
        // A run that left a file out for a reason the user has to act on (a name the drive cannot hold, one with a
        // line break, a failed transfer) ends with a failure as well, as a script expects; what the user excluded
        // does not count.
        bool leftFilesOut = false;
        QObject::connect(&engine, &SyncEngine::finished, &cmd,
            [&leftFilesOut](bool success) { QCoreApplication::exit(success && !leftFilesOut ? 0 : 1); });
        QObject::connect(&engine, &SyncEngine::transmissionProgress, &cmd, &Cmd::transmissionProgressSlot);
        QObject::connect(&engine, &SyncEngine::syncError, &cmd,
            [](const QString &message, ErrorCategory) { qCWarning(lcCmd) << "Sync error:" << message; });
        // A name the run could not carry over is told by name, also when the run as a whole succeeds.
        QObject::connect(
            &engine, &SyncEngine::itemCompleted, &cmd, [&leftFilesOut](const SyncFileItemPtr &item, ErrorCategory) {
                if (isItemError(item->_status)) {
                    leftFilesOut = true;
                    // the name and the text come from the server, or name what it sent
                    qCWarning(lcCmd).noquote()
                        << "Item error:" << Utility::visibleControlCharacters(item->destination()) << "-"
                        << Utility::visibleControlCharacters(item->_errorString);
                }
            });

        if (!loadExcludeLists(engine, options.excludeListFile)) {
            return 1;
        }
        if (restartCount == 0) {
            // The server lists the sync folder while the journal is still being opened and checked.
            engine.listRootAhead();
#ifdef Q_OS_UNIX
            engine.setLockListAhead(lockListAhead);
#endif
        }
        waitServingRequests(journalOpening);
        if (!selectiveSyncList.isEmpty() && !applySelectiveSyncList(&journal, selectiveSyncList)) {
            qCCritical(lcCmd).noquote() << "Could not store the list of unsynced folders in the journal" << journalPath;
            return 1;
        }

        QMetaObject::invokeMethod(&engine, &SyncEngine::startSync, Qt::QueuedConnection);
        exitCode = QCoreApplication::exec();
        // A run that ended early may leave local listings running on the thread pool; they use the engine's
        // virtual-file backend and folder, so they end before the engine and its options go. The pool's idle
        // threads are not waited for: the wait would end them one after the other.
        if (QThreadPool::globalInstance()->activeThreadCount() > 0) {
            QThreadPool::globalInstance()->waitForDone();
        }

        if (engine.isAnotherSyncNeeded() == NoFollowUp) {
            break;
        }
        if (restartCount >= options.maxSyncRetries) {
            qCWarning(lcCmd) << "Another sync is needed, but not done because restart count is exceeded"
                             << restartCount;
            break;
        }
        ++restartCount;
        qCDebug(lcCmd) << "Restarting Sync, because another sync is needed" << restartCount;
    }
    return exitCode;
}

} // namespace Quarn
