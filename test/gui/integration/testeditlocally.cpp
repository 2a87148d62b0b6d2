// Editing a server file locally from a link: how the link is taken apart, what is refused before any request,
// the server's verdict on the token, which sync folder serves a file, and the whole road against the test server
// with real sync folders (sync of the one file, lock, open), with what the user sees: the loading window, tray
// messages and message boxes through the tray's interface and the prompt seam, the open through a URL handler.
#include "accountmanager.h"
#include "accountstate.h"
#include "configfile.h"
#include "editlocallyjob.h"
#include "editlocallymanager.h"
#include "editlocallyverificationjob.h"
#include "folder.h"
#include "folderman.h"
#include "logger.h"
#include "syncjournaldb.h"
#include "userprompt.h"

#include "accountstatetestutils.h"
#include "davjobtestutils.h"
#include "fakeapplicationhost.h"
#include "faketrayhost.h"

#include <QApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMutex>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

#include <memory>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace DavJobTest;

namespace {

constexpr int waitMs = 30000;

const QString genericMessage = u"Could not validate the request to open a file from server."_s;
const QString genericInformative = u"Please try again."_s;

// The message boxes shown, answered at once.
struct Boxes
{
    QList<UserPrompt::Question> shown;
};

// What the desktop was asked to open; the open runs on a worker thread.
class Opened : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls() const
    {
        QMutexLocker lock(&_mutex);
        return _urls;
    }
    void clear()
    {
        QMutexLocker lock(&_mutex);
        _urls.clear();
    }
public Q_SLOTS:
    void open(const QUrl &url)
    {
        QMutexLocker lock(&_mutex);
        _urls << url;
    }

private:
    mutable QMutex _mutex;
    QList<QUrl> _urls;
};

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The logged requests as "METHOD decoded-path", oldest first, of those whose path holds part.
QStringList requestLines(BrelmontTestServer &server, const QString &part)
{
    QStringList lines;
    for (const auto &entry : requestsTo(server)) {
        const auto path = entry.value(u"decoded_path"_s).toString();
        if (path.contains(part)) {
            lines << entry.value(u"method"_s).toString() + u' ' + path;
        }
    }
    return lines;
}

QString token(QChar fill = u'a')
{
    return QString(128, fill);
}

} // namespace

class TestEditLocally : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    // The GUI root, for the tray messages a test does not look at itself.
    FakeApplicationHost _root;
    std::unique_ptr<BrelmontTestServer> _server;
    // The tray: what the loading window and the balloon messages went through, in order.
    FakeTrayHost _host;
    Boxes _boxes;
    QExplicitlySharedDataPointer<ManualAccountState> _state;
    QExplicitlySharedDataPointer<ManualAccountState> _bob;
    QTemporaryDir _dirs;
    FolderMan *_fm = nullptr;
    std::unique_ptr<EditLocallyManager> _manager;
    Opened _opened;

    // An account known to the registry, with an id of its own, that counts as connected.
    QExplicitlySharedDataPointer<ManualAccountState> addAccount(const QString &user, const QString &password)
    {
        auto account = makeAccount(_server->url(), user, password);
        account->setCapabilities(lockingCapabilities());
        auto *plain = AccountManager::instance()->addAccount(account);
        AccountManager::instance()->removeAccountState(plain);
        QExplicitlySharedDataPointer<ManualAccountState> state(new ManualAccountState(account));
        AccountManager::instance()->addAccountState(state.data());
        state->set(AccountState::Connected);
        return state;
    }

    // A sync folder of the account for the server folder, in a fresh local folder.
    Folder *addFolder(const QString &alias, const QString &target, AccountState *state = nullptr)
    {
        FolderDefinition def;
        def.alias = alias;
        const auto local = _dirs.filePath(alias + u'-' + QString::number(QDateTime::currentMSecsSinceEpoch()));
        QDir().mkpath(local);
        def.localPath = FolderDefinition::prepareLocalPath(local);
        def.targetPath = FolderDefinition::prepareTargetPath(target);
        return _fm->addFolder(state ? state : _state.data(), def);
    }

    // Server files; folders end in "/".
    void makeRemote(const QStringList &paths, const QByteArray &content = "v1")
    {
        for (const auto &path : paths) {
            const bool folder = path.endsWith(u'/');
            const auto reply = _server->request(folder ? "MKCOL" : "PUT",
                _server->url(u"remote.php/dav/files/alice/"_s + path), folder ? QByteArray() : content);
            QVERIFY2(reply.status == 201 || reply.status == 204, qPrintable(path));
        }
    }

    // Opens the file through a link with a token the server issued for it.
    void openThroughLink(const QString &relPath)
    {
        const auto issued = issue(u'/' + relPath);
        QCOMPARE(issued.size(), 128);
        _manager->handleRequest(link(userId(), relPath, issued));
    }

    // A token the server issued for alice and the path.
    QString issue(const QString &path, const QString &user = u"alice"_s)
    {
        const auto reply = _server->request("POST", _server->url(u"__control/openlocaleditor"_s),
            QJsonDocument(QJsonObject { { u"user"_s, user }, { u"path"_s, path } }).toJson());
        return QJsonDocument::fromJson(reply.body).object().value(u"token"_s).toString();
    }

    // The token checks the server answered, and how.
    QList<QJsonObject> tokenChecks() { return requestsTo(*_server, u"openlocaleditor"_s); }

    QUrl link(const QString &userId, const QString &path, const std::optional<QString> &linkToken)
    {
        QUrl url(u"brelmont://open"_s);
        url.setPath(u"/"_s + userId + u"/"_s + path);
        if (linkToken) {
            QUrlQuery query;
            query.addQueryItem(u"token"_s, *linkToken);
            url.setQuery(query);
        }
        return url;
    }

    QString userId() const { return _state->account()->userIdAtHostWithPort(); }

    // Waits for the generic refusal: once as a critical tray message, once as a box; the window opened and closed.
    void expectGenericRefusal()
    {
        QTRY_COMPARE_WITH_TIMEOUT(_boxes.shown.size(), 1, waitMs);
        QCOMPARE(_boxes.shown.first().text, genericMessage);
        QCOMPARE(_boxes.shown.first().informativeText, genericInformative);
        QCOMPARE(_boxes.shown.first().icon, QMessageBox::Warning);
        QCOMPARE(_boxes.shown.first().textFormat, Qt::PlainText);
        QCOMPARE(_host.messages.size(), 1);
        QCOMPARE(_host.messages.first().title, genericMessage);
        QCOMPARE(_host.messages.first().text, genericInformative);
        QCOMPARE(_host.messages.first().icon, QSystemTrayIcon::Critical);
        QCOMPARE(_host.loadingDialog, (QStringList { u"open "_s, u"close"_s }));
    }

private Q_SLOTS:
    void initTestCase()
    {
        handAccountManagerTheRemoteWipe();
        QVERIFY(_config.isValid());
        ConfigFile::setConfDir(_config.path());
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        UserPrompt::setAnswerer([this](const UserPrompt::Question &question) {
            _boxes.shown << question;
            return QMessageBox::Ok;
        });
        QVERIFY(_dirs.isValid());
        _state = addAccount(u"alice"_s, u"secret"_s);
        _bob = addAccount(u"bob"_s, u"pw"_s);
        _fm = FolderMan::createInstance();
        _manager = std::make_unique<EditLocallyManager>(_fm, _fm, &_host);
        QDesktopServices::setUrlHandler(u"file"_s, &_opened, "open");
    }

    void cleanupTestCase()
    {
        QDesktopServices::unsetUrlHandler(u"file"_s);
        _manager.reset();
        delete _fm;
        UserPrompt::setAnswerer({});
    }

    void init()
    {
        QVERIFY(_server->reset());
        _host.reset();
        _boxes.shown.clear();
        _opened.clear();
        _fm->setSyncEnabled(true);
    }

    void cleanup()
    {
        _fm->unloadAndDeleteAllFolders();
        EditLocallyJob::setWaitLimit(std::chrono::seconds(60));
    }

    // --- the link -----------------------------------------------------------------------------------------

    void parseLink_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("userId");
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<QString>("token");
        QTest::newRow("user, nested path, token")
            << u"brelmont://open/alice@h.example/Documents/Reports/q3.odt?token=abc"_s << u"alice@h.example"_s
            << u"Documents/Reports/q3.odt"_s << u"abc"_s;
        QTest::newRow("runs of / and a trailing / vanish")
            << u"brelmont://open/alice@h.example:8080//Documents/a.odt/?token=t"_s << u"alice@h.example:8080"_s
            << u"Documents/a.odt"_s << u"t"_s;
        QTest::newRow("an encoded / is decoded first")
            << u"brelmont://open/alice@h/Documents%2Fa.odt?token=t"_s << u"alice@h"_s << u"Documents/a.odt"_s
            << u"t"_s;
        QTest::newRow("blanks and letters decoded, dot segments kept for the check")
            << u"brelmont://open/alice@h/Caf%C3%A9%20x/../b.odt?token=t%2Bu"_s << u"alice@h"_s
            << u"Café x/../b.odt"_s << u"t+u"_s;
        QTest::newRow("no token: user and path kept")
            << u"brelmont://open/alice@h/a.odt"_s << u"alice@h"_s << u"a.odt"_s << QString();
        QTest::newRow("an empty token") << u"brelmont://open/alice@h/a.odt?token="_s << u"alice@h"_s << u"a.odt"_s
                                        << QString();
        QTest::newRow("only the user: nothing") << u"brelmont://open/alice@h?token=t"_s << QString() << QString()
                                                << QString();
    }

    void parseLink()
    {
        QFETCH(QString, link);
        QFETCH(QString, userId);
        QFETCH(QString, relPath);
        QFETCH(QString, token);
        const auto data = EditLocallyManager::parseEditLocallyUrl(QUrl(link));
        QCOMPARE(data.userId, userId);
        QCOMPARE(data.relPath, relPath);
        QCOMPARE(data.token, token);
    }

    // --- the verification ---------------------------------------------------------------------------------

    // Refused before any request: the first failing check speaks.
    void verificationRefusesLocally_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<bool>("withAccount");
        QTest::addColumn<QString>("message");
        const auto badToken = u"Invalid token received."_s;
        const auto badPath = u"Invalid file path was provided."_s;
        const auto noAccount = u"Could not find an account for local editing."_s;
        const auto fine = u"Documents/report.odt"_s;
        QTest::newRow("empty token") << QString() << fine << true << badToken;
        QTest::newRow("127 characters") << QString(127, u'a') << fine << true << badToken;
        QTest::newRow("129 characters") << QString(129, u'a') << fine << true << badToken;
        QTest::newRow("a hyphen") << QString(127, u'a') + u'-' << fine << true << badToken;
        QTest::newRow("an underscore") << u'_' + QString(127, u'a') << fine << true << badToken;
        QTest::newRow("a non-ASCII letter") << u'é' + QString(127, u'a') << fine << true << badToken;
        QTest::newRow("token and path bad: the token") << QString(3, u'a') << u"../x"_s << true << badToken;
        QTest::newRow("empty path") << token() << QString() << true << badPath;
        QTest::newRow("double slash") << token() << u"Documents//report.odt"_s << true << badPath;
        QTest::newRow("trailing slash") << token() << u"Documents/report.odt/"_s << true << badPath;
        QTest::newRow("dot segment") << token() << u"./report.odt"_s << true << badPath;
        QTest::newRow("dot-dot segment") << token() << u"Documents/../report.odt"_s << true << badPath;
        QTest::newRow("only dot-dot") << token() << u".."_s << true << badPath;
        QTest::newRow("backslash") << token() << u"Documents\\report.odt"_s << true << badPath;
        QTest::newRow("no account") << token() << fine << false << noAccount;
    }

    void verificationRefusesLocally()
    {
        QFETCH(QString, token);
        QFETCH(QString, relPath);
        QFETCH(bool, withAccount);
        QFETCH(QString, message);
        EditLocallyVerificationJob job(withAccount ? AccountStatePtr(_state.data()) : AccountStatePtr(), relPath, token);
        QSignalSpy errors(&job, &EditLocallyVerificationJob::error);
        QSignalSpy finished(&job, &EditLocallyVerificationJob::finished);
        job.start();
        // Before start returns.
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().at(0).toString(), message);
        QCOMPARE(errors.first().at(1).toString(), u"Please try again."_s);
        QCOMPARE(finished.size(), 0);
        QVERIFY(tokenChecks().isEmpty());
    }

    // The server accepts only the token it issued for this user and file; the path reaches it with every "/"
    // encoded, and exactly 200 counts.
    void verificationAsksTheServer_data()
    {
        QTest::addColumn<QString>("issuedFor");
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<int>("faultStatus"); // 0: none
        QTest::addColumn<bool>("accepted");
        QTest::newRow("issued for the file") << u"/Documents/report.odt"_s << u"Documents/report.odt"_s << 0 << true;
        QTest::newRow("blanks and letters") << u"/Café docs/q 3.odt"_s << u"Café docs/q 3.odt"_s << 0 << true;
        QTest::newRow("the leading / of the link's path") << u"/a.odt"_s << u"/a.odt"_s << 0 << true;
        QTest::newRow("issued for another file") << u"/Documents/other.odt"_s << u"Documents/report.odt"_s << 0
                                                 << false;
        QTest::newRow("issued for another user") << u"bob:/a.odt"_s << u"a.odt"_s << 0 << false;
        for (const int status : { 201, 204, 401, 403, 500 }) {
            QTest::addRow("answer %d", status) << u"/a.odt"_s << u"a.odt"_s << status << false;
        }
    }

    void verificationAsksTheServer()
    {
        QFETCH(QString, issuedFor);
        QFETCH(QString, relPath);
        QFETCH(int, faultStatus);
        QFETCH(bool, accepted);
        const bool forBob = issuedFor.startsWith(u"bob:"_s);
        const auto issued = forBob ? issue(issuedFor.mid(4), u"bob"_s) : issue(issuedFor);
        QCOMPARE(issued.size(), 128);
        if (faultStatus) {
            QVERIFY(_server->addFault(QJsonObject { { u"path"_s, u"openlocaleditor"_s }, { u"action"_s, u"status"_s },
                { u"status"_s, faultStatus }, { u"body"_s, QString() } }));
        }
        // An account of its own: a 401 makes an account forget its credentials.
        AccountStatePtr state(new ManualAccountState(makeAccount(_server->url())));
        EditLocallyVerificationJob job(state, relPath, issued);
        QSignalSpy errors(&job, &EditLocallyVerificationJob::error);
        QSignalSpy finished(&job, &EditLocallyVerificationJob::finished);
        job.start();
        QTRY_COMPARE_WITH_TIMEOUT(errors.size() + finished.size(), 1, waitMs);
        QCOMPARE(finished.size(), accepted ? 1 : 0);
        if (!accepted) {
            QCOMPARE(errors.first().at(0).toString(), u"Could not start editing locally."_s);
            QCOMPARE(errors.first().at(1).toString(),
                u"An error occurred trying to verify the request to edit locally."_s);
        }
        const auto checks = tokenChecks();
        QCOMPARE(checks.size(), 1);
        const auto check = checks.first();
        QCOMPARE(check.value(u"method"_s).toString(), u"POST"_s);
        QVERIFY(check.value(u"path"_s).toString().endsWith(u"/ocs/v2.php/apps/files/api/v1/openlocaleditor/"_s + issued));
        // "/" then the path with every byte but letters, digits and "-._~" encoded, "/" too.
        const auto withoutRoot = relPath.startsWith(u'/') ? relPath.mid(1) : relPath;
        QCOMPARE(check.value(u"query"_s).toString(),
            u"path=/"_s + QString::fromLatin1(QUrl::toPercentEncoding(withoutRoot)));
    }

    // --- the manager ----------------------------------------------------------------------------------------

    // Every link refused before the job starts looks the same to the user; nothing reaches the server that the
    // link's own checks refuse.
    void refusedLinksShowOneGenericError_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("requestSent");
        QTest::newRow("only the user id") << u"short"_s << false;
        QTest::newRow("no token item") << u"no token"_s << false;
        QTest::newRow("empty token") << u"empty token"_s << false;
        QTest::newRow("token not 128 letters and digits") << u"bad token"_s << false;
        QTest::newRow("path with ..") << u"dotdot"_s << false;
        QTest::newRow("unknown user") << u"unknown user"_s << false;
        QTest::newRow("unknown host") << u"unknown host"_s << false;
        QTest::newRow("token for another file") << u"other file"_s << true;
    }

    void refusedLinksShowOneGenericError()
    {
        QFETCH(QString, kind);
        QFETCH(bool, requestSent);
        const auto issued = issue(u"/Documents/a.odt"_s);
        QUrl url;
        if (kind == u"short"_s) {
            url = QUrl(u"brelmont://open/"_s + userId() + u"?token="_s + issued);
        } else if (kind == u"no token"_s) {
            url = link(userId(), u"Documents/a.odt"_s, std::nullopt);
        } else if (kind == u"empty token"_s) {
            url = link(userId(), u"Documents/a.odt"_s, QString());
        } else if (kind == u"bad token"_s) {
            url = link(userId(), u"Documents/a.odt"_s, issued.left(127) + u'-');
        } else if (kind == u"dotdot"_s) {
            url = link(userId(), u"Documents/x/../a.odt"_s, issued);
        } else if (kind == u"unknown user"_s) {
            url = link(u"mallory@"_s + _server->url().host() + u':' + QString::number(_server->url().port()),
                u"Documents/a.odt"_s, issued);
        } else if (kind == u"unknown host"_s) {
            url = link(u"alice@elsewhere.example"_s, u"Documents/a.odt"_s, issued);
        } else {
            url = link(userId(), u"Documents/b.odt"_s, issued);
        }
        _manager->handleRequest(url);
        expectGenericRefusal();
        QCOMPARE(tokenChecks().size(), requestSent ? 1 : 0);
    }

    // --- the folder that serves a file ------------------------------------------------------------------------

    // Whole segments only, the deepest folder first, the selective sync read relative to its own folder, and
    // the folders of the user's own account only.
    void folderForAFile_data()
    {
        QTest::addColumn<QString>("relPath");
        QTest::addColumn<QString>("alias"); // empty: none
        QTest::newRow("Doc does not hold Documents") << u"Documents/a.odt"_s << u"documents"_s;
        QTest::newRow("its own file") << u"Doc/a.odt"_s << u"doc"_s;
        QTest::newRow("the deepest folder") << u"Documents/Reports/q3.odt"_s << u"reports"_s;
        QTest::newRow("a name that only begins like a folder") << u"Documents/Reports2/q3.odt"_s << u"documents"_s;
        // the whole tree's folder leaves out every folder that a connection of its own syncs
        QTest::newRow("excluded below its folder: none") << u"Documents/Private/x.odt"_s << QString();
        QTest::newRow("not excluded: a name beginning like it") << u"Documents/Private2/x.odt"_s << u"documents"_s;
        QTest::newRow("in the root") << u"a.odt"_s << u"all"_s;
        QTest::newRow("another account's folder is not used") << u"Shared/x.odt"_s << u"all"_s;
        QTest::newRow("case counts on the server") << u"documents/a.odt"_s << u"all"_s;
    }

    void folderForAFile()
    {
        QFETCH(QString, relPath);
        QFETCH(QString, alias);
        _fm->setSyncEnabled(false);
        // Alias order: "all" comes first, so a text match would serve everything from it.
        QVERIFY(addFolder(u"all"_s, u"/"_s));
        QVERIFY(addFolder(u"doc"_s, u"/Doc"_s));
        auto *documents = addFolder(u"documents"_s, u"/Documents"_s);
        QVERIFY(documents);
        documents->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { u"Private/"_s });
        QVERIFY(addFolder(u"reports"_s, u"/Documents/Reports/"_s));
        QVERIFY(addFolder(u"bobs"_s, u"/Shared"_s, _bob.data()));
        auto *folder = EditLocallyJob::folderForRelativePath(_fm, relPath, userId());
        QCOMPARE(folder ? folder->alias() : QString(), alias);
    }

    void lockExpiry_data()
    {
        QTest::addColumn<qint64>("secondsLeft");
        QTest::addColumn<qint64>("minutes");
        QTest::newRow("passed") << qint64(-600) << qint64(0);
        QTest::newRow("now") << qint64(0) << qint64(0);
        QTest::newRow("119 s") << qint64(119) << qint64(1);
        QTest::newRow("30 min") << qint64(1800) << qint64(30);
    }

    void lockExpiry()
    {
        QFETCH(qint64, secondsLeft);
        QFETCH(qint64, minutes);
        const auto now = QDateTime::currentSecsSinceEpoch();
        // The lock's time and timeout add up; a second may pass meanwhile.
        const auto result = EditLocallyJob::minutesUntilLockExpiry(now - 1000, 1000 + secondsLeft);
        QVERIFY2(result == minutes || (secondsLeft % 60 == 0 && result == minutes - 1), qPrintable(QString::number(result)));
    }

    // --- the whole road ----------------------------------------------------------------------------------------

    // A file never synced: the link is verified, the one file synced, locked on the server and opened; opened
    // again it is already locked and current, so nothing is fetched again.
    void opensASyncedAndLockedFile()
    {
        // A whole run would fetch Alpha.odt first.
        makeRemote({ u"Documents/"_s, u"Documents/Reports/"_s, u"Documents/Reports/q3.odt"_s, u"Documents/Alpha.odt"_s });
        auto *folder = addFolder(u"documents"_s, u"/Documents"_s);
        QVERIFY(folder);
        // No run of its own before the link's; the job's run starts it again.
        folder->setSyncPaused(true);
        QVERIFY(_server->clearRequests());
        openThroughLink(u"Documents/Reports/q3.odt"_s);

        const auto local = folder->path() + u"Reports/q3.odt"_s;
        QTRY_COMPARE_WITH_TIMEOUT(_opened.urls(), QList<QUrl> { QUrl::fromLocalFile(local) }, waitMs);
        QCOMPARE(readAll(local), QByteArray("v1"));
        QTRY_COMPARE_WITH_TIMEOUT(
            _host.loadingDialog, (QStringList { u"open "_s, u"close"_s, u"open q3.odt"_s, u"close"_s }), waitMs);
        QVERIFY(_boxes.shown.isEmpty());
        QCOMPARE(_host.messages.size(), 1);
        QCOMPARE(_host.messages.first().title, u"File q3.odt now locked."_s);
        QCOMPARE(_host.messages.first().icon, QSystemTrayIcon::Information);
        QVERIFY2(_host.messages.first().text.startsWith(u"Lock will last for 29 minutes."_s)
                || _host.messages.first().text.startsWith(u"Lock will last for 30 minutes."_s),
            qPrintable(_host.messages.first().text));
        // The one file came down first, then the lock was taken on the server.
        const auto fileRequests = requestLines(*_server, u"/Documents/"_s);
        const auto gets = fileRequests.filter(u"GET "_s);
        QVERIFY2(!gets.isEmpty() && gets.first() == u"GET /remote.php/dav/files/alice/Documents/Reports/q3.odt"_s,
            qPrintable(fileRequests.join(u'\n')));
        const auto get = fileRequests.indexOf(gets.first());
        const auto lock = fileRequests.indexOf(u"LOCK /remote.php/dav/files/alice/Documents/Reports/q3.odt"_s);
        QVERIFY2(lock > get, qPrintable(fileRequests.join(u'\n')));
        QVERIFY(fileRequests.first().startsWith(u"PROPFIND /remote.php/dav/files/alice/Documents/Reports"_s));
        QCOMPARE(requestLines(*_server, u"openlocaleditor"_s).size(), 1);
        QCOMPARE(_fm->liveFolderForPath(local), folder);

        // Again, once the first job and the run that read the lock have gone.
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isSyncRunning(), waitMs);
        _host.reset();
        _opened.clear();
        QVERIFY(_server->clearRequests());
        openThroughLink(u"Documents/Reports/q3.odt"_s);
        QTRY_COMPARE_WITH_TIMEOUT(_opened.urls().size(), 1, waitMs);
        QCOMPARE(_host.messages.size(), 1);
        QCOMPARE(_host.messages.first().title, u"File q3.odt already locked."_s);
        const auto again = requestLines(*_server, u"/Documents/Reports/q3.odt"_s);
        QVERIFY2(again.filter(u"GET "_s).isEmpty() && again.filter(u"LOCK "_s).isEmpty(), qPrintable(again.join(u'\n')));
    }

    // The token of a link is a secret for the one file: the program's log holds none of it, at any level, on the
    // whole road from the link to the open file.
    void tokenStaysOutOfTheLog()
    {
        makeRemote({ u"Documents/"_s, u"Documents/notes.odt"_s });
        auto *folder = addFolder(u"documents"_s, u"/Documents"_s);
        QVERIFY(folder);
        const auto issued = issue(u"/Documents/notes.odt"_s);
        QCOMPARE(issued.size(), 128);
        QTemporaryDir logDir;
        QVERIFY(logDir.isValid());
        const auto logPath = logDir.filePath(u"vorlan.log"_s);
        auto *logger = Logger::instance();
        logger->setLogFlush(true);
        logger->setLogFile(logPath);
        QLoggingCategory::setFilterRules(u"*.debug=true"_s);
        const auto previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context,
                                                         const QString &message) {
            Logger::instance()->doLog(type, context, message);
        });
        const auto restore = qScopeGuard([previous, logger] {
            qInstallMessageHandler(previous);
            QLoggingCategory::setFilterRules(u"*.debug=false"_s);
            logger->setLogFile(QString());
            logger->setLogFlush(false);
        });
        _manager->handleRequest(link(userId(), u"Documents/notes.odt"_s, issued));
        QTRY_COMPARE_WITH_TIMEOUT(_opened.urls().size(), 1, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!folder->isSyncRunning(), waitMs);
        logger->setLogFile(QString());
        const auto log = QString::fromUtf8(readAll(logPath));
        QVERIFY(log.count(u'\n') > 10);
        QVERIFY2(log.contains(u"openlocaleditor/[redacted]"_s), "the check of the token is logged, without it");
        const auto leaks = log.split(u'\n').filter(issued.left(32));
        QVERIFY2(leaks.isEmpty(), qPrintable(leaks.join(u'\n')));
    }

    // A run of the folder in progress is stopped for the file, quietly, and started again once the file is open.
    void runningSyncGivesWay()
    {
        makeRemote({ u"Documents/"_s, u"Documents/a.odt"_s, u"Documents/slow.odt"_s });
        auto *folder = addFolder(u"documents"_s, u"/Documents"_s);
        QVERIFY(folder);
        // Hold the run in the download of another file.
        QVERIFY(_server->addFault(QJsonObject { { u"method"_s, u"GET"_s }, { u"path"_s, u"slow\\.odt"_s },
            { u"action"_s, u"silent"_s }, { u"count"_s, 1 } }));
        _fm->forceSyncForFolder(folder);
        QTRY_VERIFY_WITH_TIMEOUT(!requestLines(*_server, u"slow.odt"_s).filter(u"GET "_s).isEmpty(), waitMs);
        QVERIFY(folder->isSyncRunning());

        openThroughLink(u"Documents/a.odt"_s);
        QTRY_COMPARE_WITH_TIMEOUT(_opened.urls(), QList<QUrl> { QUrl::fromLocalFile(folder->path() + u"a.odt"_s) },
            waitMs);
        QCOMPARE(readAll(folder->path() + u"a.odt"_s), QByteArray("v1"));
        // The stopped run comes back and finishes what it was doing.
        QTRY_COMPARE_WITH_TIMEOUT(readAll(folder->path() + u"slow.odt"_s), QByteArray("v1"), waitMs);
        QVERIFY(_boxes.shown.isEmpty());
    }

    // A second link with the same token while the first is still being verified takes its place: the first
    // answer, which comes in before the second, starts nothing; one job, no message, the window open until the
    // second one is done.
    void sameTokenTwiceWhileVerifying()
    {
        makeRemote({ u"Documents/"_s, u"Documents/a.odt"_s });
        auto *folder = addFolder(u"documents"_s, u"/Documents"_s);
        QVERIFY(folder);
        const auto issued = issue(u"/Documents/a.odt"_s);
        for (const int delay : { 500, 2500 }) {
            QVERIFY(_server->addFault(QJsonObject { { u"path"_s, u"openlocaleditor"_s },
                { u"action"_s, u"delay"_s }, { u"delay_ms"_s, delay }, { u"count"_s, 1 } }));
        }
        const auto url = link(userId(), u"Documents/a.odt"_s, issued);
        _manager->handleRequest(url);
        QTRY_COMPARE_WITH_TIMEOUT(tokenChecks().size(), 1, waitMs);
        _manager->handleRequest(url);
        QTRY_COMPARE_WITH_TIMEOUT(_opened.urls().size(), 1, waitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!_host.loadingDialogOpen, waitMs);
        // Both answers were in before the file opened.
        const auto checks = tokenChecks();
        QCOMPARE(checks.size(), 2);
        QVERIFY(checks.at(0).value(u"end"_s).toDouble() < checks.at(1).value(u"end"_s).toDouble());
        QCOMPARE(_opened.urls().size(), 1);
        QVERIFY(_boxes.shown.isEmpty());
        QCOMPARE(_host.loadingDialog, (QStringList { u"open "_s, u"close"_s, u"open a.odt"_s, u"close"_s }));
    }

    // A file in the root of the user's files is served by the whole tree's folder and always synced first.
    void opensAFileOfTheRoot()
    {
        makeRemote({ u"a b.odt"_s });
        auto *folder = addFolder(u"all"_s, u"/"_s);
        QVERIFY(folder);
        openThroughLink(u"a b.odt"_s);
        QTRY_COMPARE_WITH_TIMEOUT(_opened.urls(), QList<QUrl> { QUrl::fromLocalFile(folder->path() + u"a b.odt"_s) },
            waitMs);
        QCOMPARE(readAll(folder->path() + u"a b.odt"_s), QByteArray("v1"));
    }

    // What is refused on the way leaves nothing opened and says why, once, in a box and at the tray icon.
    void refusedOnTheWay_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("informative"); // a prefix
        const auto notExcluded
            = u"Could not find a file for local editing. Make sure it is not excluded via selective sync."_s;
        QTest::newRow("no folder holds it") << u"no folder"_s << notExcluded << u"Elsewhere/a.odt"_s;
        QTest::newRow("excluded by selective sync") << u"excluded"_s << notExcluded << u"Documents/Private/a.odt"_s;
        QTest::newRow("nothing selected in its folder") << u"nothing selected"_s << notExcluded << u"a.odt"_s;
        QTest::newRow("its folder is not on the server")
            << u"no parent"_s << u"Could not find a remote file info for local editing. Make sure its path is valid."_s
            << u"Documents/Gone/a.odt"_s;
        QTest::newRow("a launcher") << u"launcher"_s << u"Could not open report.desktop"_s
                                    << u"The file is a program or a launcher"_s;
        QTest::newRow("a script named like a document") << u"script"_s << u"Could not open notes.txt"_s
                                                        << u"The file is a program or a launcher"_s;
        QTest::newRow("a Windows program") << u"exe"_s << u"Could not open setup.exe"_s
                                           << u"The file is a program or a launcher"_s;
        QTest::newRow("a Windows installer") << u"msi"_s << u"Could not open setup.msi"_s
                                             << u"The file is a program or a launcher"_s;
        QTest::newRow("a Java archive") << u"jar"_s << u"Could not open tool.jar"_s
                                        << u"The file is a program or a launcher"_s;
        // Programs and scripts of other systems that the type database knows no type for.
        QTest::newRow("a batch file") << u"bat"_s << u"Could not open run.bat"_s
                                      << u"The file is a program or a launcher"_s;
        QTest::newRow("a command script") << u"cmd"_s << u"Could not open run.cmd"_s
                                          << u"The file is a program or a launcher"_s;
        QTest::newRow("a PowerShell script") << u"ps1"_s << u"Could not open run.ps1"_s
                                             << u"The file is a program or a launcher"_s;
        QTest::newRow("an HTML application") << u"hta"_s << u"Could not open app.hta"_s
                                             << u"The file is a program or a launcher"_s;
        QTest::newRow("a four-byte DOS program") << u"com"_s << u"Could not open prog.com"_s
                                                 << u"The file is a program or a launcher"_s;
    }

    void refusedOnTheWay()
    {
        QFETCH(QString, kind);
        QFETCH(QString, message);
        QFETCH(QString, informative);
        makeRemote({ u"Documents/"_s, u"Documents/Private/"_s, u"Documents/Private/a.odt"_s });
        makeRemote({ u"Documents/report.desktop"_s },
            "[Desktop Entry]\nType=Application\nName=Report\nExec=sh -c 'echo ran > /tmp/ran'\n");
        makeRemote({ u"Documents/notes.txt"_s }, "#!/bin/sh\necho ran\n");
        makeRemote({ u"Documents/setup.exe"_s }, QByteArray("MZ\x90\0\x03\0\0\0", 8));
        makeRemote({ u"Documents/setup.msi"_s }, QByteArray("\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1"));
        makeRemote({ u"Documents/tool.jar"_s }, QByteArray("PK\x03\x04"));
        makeRemote({ u"Documents/run.bat"_s, u"Documents/run.cmd"_s }, "echo ran > %TEMP%\\ran\r\n");
        makeRemote({ u"Documents/run.ps1"_s }, "Set-Content ran ran\r\n");
        makeRemote({ u"Documents/app.hta"_s }, "<html><script>close()</script></html>\r\n");
        makeRemote({ u"Documents/prog.com"_s }, QByteArray("\xb4\x4c\xcd\x21", 4));
        auto *folder = addFolder(u"documents"_s, u"/Documents"_s);
        QVERIFY(folder);
        folder->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { u"Private/"_s });
        if (kind == u"nothing selected"_s) {
            makeRemote({ u"a.odt"_s });
            auto *all = addFolder(u"all"_s, u"/"_s);
            QVERIFY(all);
            all->journalDb()->setSelectiveSyncList(SyncJournalDb::SelectiveSyncBlackList, { u"/"_s });
        }
        const QHash<QString, QString> paths { { u"no folder"_s, u"Elsewhere/a.odt"_s },
            { u"excluded"_s, u"Documents/Private/a.odt"_s }, { u"nothing selected"_s, u"a.odt"_s },
            { u"no parent"_s, u"Documents/Gone/a.odt"_s }, { u"launcher"_s, u"Documents/report.desktop"_s },
            { u"script"_s, u"Documents/notes.txt"_s }, { u"exe"_s, u"Documents/setup.exe"_s },
            { u"msi"_s, u"Documents/setup.msi"_s }, { u"jar"_s, u"Documents/tool.jar"_s },
            { u"bat"_s, u"Documents/run.bat"_s }, { u"cmd"_s, u"Documents/run.cmd"_s },
            { u"ps1"_s, u"Documents/run.ps1"_s }, { u"hta"_s, u"Documents/app.hta"_s },
            { u"com"_s, u"Documents/prog.com"_s } };
        QVERIFY(_server->clearRequests());
        openThroughLink(paths.value(kind));

        QTRY_COMPARE_WITH_TIMEOUT(_boxes.shown.size(), 1, waitMs);
        QCOMPARE(_boxes.shown.first().text, message);
        QVERIFY2(_boxes.shown.first().informativeText.startsWith(informative),
            qPrintable(_boxes.shown.first().informativeText));
        QCOMPARE(_host.messages.size(), 1);
        QCOMPARE(_host.messages.first().title, message);
        QCOMPARE(_host.messages.first().icon, QSystemTrayIcon::Critical);
        QCOMPARE(_host.loadingDialog.last(), u"close"_s);
        QVERIFY(!_host.loadingDialogOpen);
        QVERIFY(_opened.urls().isEmpty());
        // Nothing is locked that is not opened.
        QVERIFY(requestLines(*_server, u"/remote.php/"_s).filter(u"LOCK "_s).isEmpty());
    }

    // On a FAT, exFAT or NTFS mount every file has the executable bit: a document there opens all the same, and a
    // program there is still refused by its name and content; elsewhere the bit alone refuses a file.
    void executableBitOnFileSystemsWithoutPermissions_data()
    {
        QTest::addColumn<QString>("fileSystem");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<bool>("opens");
        QTest::newRow("a document on FAT") << u"vfat"_s << u"report.odt"_s << QByteArray("PK\x03\x04") << true;
        QTest::newRow("a text on exFAT") << u"exfat"_s << u"notes.txt"_s << QByteArray("MZ notes\n") << true;
        QTest::newRow("a document on NTFS") << u"ntfs3"_s << u"report.odt"_s << QByteArray("PK\x03\x04") << true;
        QTest::newRow("a script on FAT") << u"vfat"_s << u"notes.txt"_s << QByteArray("#!/bin/sh\necho ran\n") << false;
        QTest::newRow("a document on ext4") << u"ext4"_s << u"report.odt"_s << QByteArray("PK\x03\x04") << false;
    }

    void executableBitOnFileSystemsWithoutPermissions()
    {
        QFETCH(QString, fileSystem);
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, opens);
        makeRemote({ u"Documents/"_s });
        makeRemote({ u"Documents/"_s + name }, content);
        auto *folder = addFolder(u"documents"_s, u"/Documents"_s);
        QVERIFY(folder);
        QSignalSpy synced(folder, &Folder::syncFinished);
        _fm->forceSyncForFolder(folder);
        QTRY_COMPARE_WITH_TIMEOUT(synced.size(), 1, waitMs);
        const auto local = folder->path() + name;
        QCOMPARE(readAll(local), content);
        QVERIFY(QFile::setPermissions(local, QFile::permissions(local) | QFile::ExeOwner | QFile::ExeGroup));
        const auto mountPoint = QFileInfo(folder->path()).canonicalFilePath();
        EditLocallyJob::setMountTable(QList<MountTable::Entry> { { u"/"_s, u"ext4"_s }, { mountPoint, fileSystem } });
        const auto restore = qScopeGuard([] { EditLocallyJob::setMountTable(std::nullopt); });
        openThroughLink(u"Documents/"_s + name);
        if (opens) {
            QTRY_COMPARE_WITH_TIMEOUT(_opened.urls(), QList<QUrl> { QUrl::fromLocalFile(local) }, waitMs);
            QVERIFY(_boxes.shown.isEmpty());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(_boxes.shown.size(), 1, waitMs);
            QCOMPARE(_boxes.shown.first().text, u"Could not open "_s + name);
            QVERIFY(_opened.urls().isEmpty());
        }
    }

    // Documents and data of every kind go to their default application: archives, databases, scenes, disc
    // images and bytes the type database makes nothing of.
    void opensDocumentsAndData_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("zip") << u"files.zip"_s << QByteArray("PK\x03\x04\x14\0\0\0", 8);
        QTest::newRow("tar.gz") << u"files.tar.gz"_s << QByteArray("\x1f\x8b\x08\0\0\0\0\0", 8);
        QTest::newRow("7z") << u"files.7z"_s << QByteArray("7z\xbc\xaf\x27\x1c\0\x04", 8);
        QTest::newRow("KeePass") << u"secrets.kdbx"_s << QByteArray("\x03\xd9\xa2\x9a\x67\xfb\x4b\xb5", 8);
        QTest::newRow("SQLite") << u"data.sqlite"_s << QByteArray("SQLite format 3\0", 16);
        QTest::newRow("Blender") << u"scene.blend"_s << QByteArray("BLENDER-v300REND");
        QTest::newRow("ISO") << u"disc.iso"_s << QByteArray(32769, '\0') + "CD001\x01";
        QTest::newRow("torrent") << u"file.torrent"_s << QByteArray("d8:announce3:url4:infod4:name1:aee");
        QByteArray noise(2048, Qt::Uninitialized);
        quint32 seed = 12345;
        for (auto &byte : noise) {
            seed = seed * 1103515245 + 12345;
            byte = char(seed >> 16);
        }
        QTest::newRow("random bytes") << u"noise.dat"_s << noise;
    }

    void opensDocumentsAndData()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        makeRemote({ u"Documents/"_s });
        makeRemote({ u"Documents/"_s + name }, content);
        auto *folder = addFolder(u"documents"_s, u"/Documents"_s);
        QVERIFY(folder);
        openThroughLink(u"Documents/"_s + name);
        QTRY_COMPARE_WITH_TIMEOUT(_opened.urls(), QList<QUrl> { QUrl::fromLocalFile(folder->path() + name) }, waitMs);
        QCOMPARE(readAll(folder->path() + name), content);
        QVERIFY(_boxes.shown.isEmpty());
    }

    // A file synced before and changed on the server since (within the second its folder was synced in, so only
    // the folder's ETag tells): the new version is fetched before it opens, and a copy that could not be brought
    // up to date is not opened at all, as the user would edit an old version.
    void changedOnTheServer_data()
    {
        QTest::addColumn<bool>("downloadFails");
        QTest::newRow("fetched, then opened") << false;
        QTest::newRow("download fails: not opened") << true;
    }

    void changedOnTheServer()
    {
        QFETCH(bool, downloadFails);
        makeRemote({ u"Documents/"_s, u"Documents/Reports/"_s, u"Documents/Reports/q3.odt"_s });
        auto *folder = addFolder(u"documents"_s, u"/Documents"_s);
        QVERIFY(folder);
        QSignalSpy synced(folder, &Folder::syncFinished);
        _fm->forceSyncForFolder(folder);
        QTRY_COMPARE_WITH_TIMEOUT(synced.size(), 1, waitMs);
        const auto local = folder->path() + u"Reports/q3.odt"_s;
        QCOMPARE(readAll(local), QByteArray("v1"));

        makeRemote({ u"Documents/Reports/q3.odt"_s }, "v2 from elsewhere");
        if (downloadFails) {
            QVERIFY(_server->addFault(QJsonObject { { u"method"_s, u"GET"_s }, { u"path"_s, u"q3\\.odt"_s },
                { u"action"_s, u"status"_s }, { u"status"_s, 500 }, { u"count"_s, -1 } }));
        }
        openThroughLink(u"Documents/Reports/q3.odt"_s);
        if (!downloadFails) {
            QTRY_COMPARE_WITH_TIMEOUT(_opened.urls(), QList<QUrl> { QUrl::fromLocalFile(local) }, waitMs);
            QCOMPARE(readAll(local), QByteArray("v2 from elsewhere"));
            QCOMPARE(_host.messages.first().title, u"File q3.odt now locked."_s);
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(_boxes.shown.size(), 1, waitMs);
        QCOMPARE(_boxes.shown.first().text, u"Could not start editing locally."_s);
        QVERIFY2(_boxes.shown.first().informativeText.startsWith(u"The file could not be synchronized"_s),
            qPrintable(_boxes.shown.first().informativeText));
        QVERIFY(!requestLines(*_server, u"q3.odt"_s).filter(u"GET "_s).isEmpty());
        QVERIFY(requestLines(*_server, u"q3.odt"_s).filter(u"LOCK "_s).isEmpty());
        QVERIFY(_opened.urls().isEmpty());
        QCOMPARE(readAll(local), QByteArray("v1"));
        QVERIFY(!_host.loadingDialogOpen);
    }

    // No run of the folder ever comes (the runs are held back): the wait ends with a message, and the run that
    // comes later is a whole one again.
    void syncThatNeverComesEnds()
    {
        makeRemote({ u"Documents/"_s, u"Documents/a.odt"_s, u"Documents/b.odt"_s });
        auto *folder = addFolder(u"documents"_s, u"/Documents"_s);
        QVERIFY(folder);
        _fm->setSyncEnabled(false);
        EditLocallyJob::setWaitLimit(std::chrono::milliseconds(300));
        openThroughLink(u"Documents/a.odt"_s);
        QTRY_COMPARE_WITH_TIMEOUT(_boxes.shown.size(), 1, waitMs);
        QCOMPARE(_boxes.shown.first().text, u"Could not start editing locally."_s);
        QCOMPARE(_boxes.shown.first().informativeText, u"The file could not be synchronized in time. Please try again."_s);
        QVERIFY(_opened.urls().isEmpty());
        QVERIFY(!_host.loadingDialogOpen);

        QSignalSpy synced(folder, &Folder::syncFinished);
        _fm->setSyncEnabled(true);
        _fm->scheduleFolder(folder);
        QTRY_COMPARE_WITH_TIMEOUT(synced.size(), 1, waitMs);
        QCOMPARE(readAll(folder->path() + u"b.odt"_s), QByteArray("v1"));
        QVERIFY(_opened.urls().isEmpty());
    }

    // A lock refused, or never answered, is told at the tray icon; the file is opened all the same.
    void lockNotTakenStillOpens_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("text");
        QTest::newRow("refused") << u"status"_s << QString();
        QTest::newRow("never answered") << u"silent"_s << u"The server did not confirm the lock in time."_s;
    }

    void lockNotTakenStillOpens()
    {
        QFETCH(QString, action);
        QFETCH(QString, text);
        const auto name = u"locked-"_s + action + u".odt"_s;
        makeRemote({ u"Documents/"_s, u"Documents/"_s + name });
        auto *folder = addFolder(u"documents"_s, u"/Documents"_s);
        QVERIFY(folder);
        QVERIFY(_server->addFault(QJsonObject { { u"method"_s, u"LOCK"_s }, { u"path"_s, name },
            { u"action"_s, action }, { u"status"_s, 403 }, { u"count"_s, -1 } }));
        EditLocallyJob::setWaitLimit(std::chrono::milliseconds(1500));
        openThroughLink(u"Documents/"_s + name);
        QTRY_COMPARE_WITH_TIMEOUT(_opened.urls(), QList<QUrl> { QUrl::fromLocalFile(folder->path() + name) }, waitMs);
        QCOMPARE(_host.messages.size(), 1);
        QCOMPARE(_host.messages.first().title, u"File %1 could not be locked."_s.arg(name));
        QCOMPARE(_host.messages.first().icon, QSystemTrayIcon::Warning);
        if (!text.isEmpty()) {
            QCOMPARE(_host.messages.first().text, text);
        }
        QVERIFY(_boxes.shown.isEmpty());
        QVERIFY(_server->clearFaults());
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestEditLocally test;
    return QTest::qExec(&test, argc, argv);
}

#include "testeditlocally.moc"
