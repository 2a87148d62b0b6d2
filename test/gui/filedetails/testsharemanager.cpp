// The share requests and the share manager: what goes on the wire (checked in the test server's request log),
// how share records are read, including records that are broken, and what a share object shows once the server
// accepted or refused a change.
#include "ocssharejob.h"
#include "ocsshareejob.h"
#include "share.h"
#include "sharemanager.h"

#include "messagelogtestutils.h"
#include "sharetestutils.h"
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"

#include <QJsonArray>
#include <QLoggingCategory>
#include <QSignalSpy>
#include <QTest>
#include <QUrlQuery>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace DavJobTest;
using namespace ShareTest;

namespace {
// Wraps the data in the OCS envelope a server reply has, with status 200. The data is any JSON
// value, not just an array, so that a row can also pass in a reply of the wrong shape.
QJsonDocument sharesReply(const QJsonValue &data)
{
    return QJsonDocument(QJsonObject { { QStringLiteral("ocs"),
        QJsonObject { { QStringLiteral("meta"), QJsonObject { { QStringLiteral("statuscode"), 200 } } },
            { QStringLiteral("data"), data } } } });
}

// A complete user share record with the given fields laid over it: record({ share_type: 3 }) still
// has id "7", permissions 17 and token "tok". A test names just the fields it is about.
QJsonObject record(const QJsonObject &fields)
{
    QJsonObject base { { QStringLiteral("id"), QStringLiteral("7") }, { QStringLiteral("share_type"), 0 },
        { QStringLiteral("uid_owner"), QStringLiteral("alice") }, { QStringLiteral("uid_file_owner"), QStringLiteral("alice") },
        { QStringLiteral("path"), QStringLiteral("/Docs") }, { QStringLiteral("permissions"), 17 },
        { QStringLiteral("share_with"), QStringLiteral("bob") }, { QStringLiteral("token"), QStringLiteral("tok") } };
    // Inserting replaces the value of a key the base already has, so the given field wins. A null
    // value stays in the record as null; a row that needs the key gone has to remove it from the
    // result itself.
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        base.insert(it.key(), it.value());
    }
    return base;
}
} // namespace

// One server and one account serve all tests, while init() puts the server back to the same small
// tree before each of them. Managers and signal spies are made inside the tests, so their counts
// start at zero.
class TestShareManager : public QObject
{
    Q_OBJECT

    // The program's sync folders: none unless a test adds some.
    FakeSyncFolders _syncFolders;
    // Takes the address of _syncFolders, so it has to stay declared after it: members are
    // constructed in the order of their declaration.
    FakeFolderCommands _folderCommands { &_syncFolders };

    // Made in initTestCase() and not with the object, so that a server that does not start is
    // reported as a failure with its message, and the tests are skipped.
    std::unique_ptr<BrelmontTestServer> _server;
    AccountPtr _account;

    // Runs the event loop until the spy has seen the signal count times, for ten seconds at most.
    // The count is the total since the spy was made, not the number of further signals: after one
    // awaited change, the next one is awaited with 2.
    template <typename Spy>
    void waitFor(Spy &spy, int count = 1)
    {
        QTRY_VERIFY_WITH_TIMEOUT(spy.count() >= count, 10000);
    }

    // Creates a share with bob and waits for the server's answer. Gives a null pointer when no
    // share was reported in time, so callers check the result before they use it.
    SharePtr createUserShare(ShareManager &manager, const QString &path, Share::Permissions permissions)
    {
        QSignalSpy created(&manager, &ShareManager::shareCreated);
        manager.createShare(path, Share::TypeUser, QStringLiteral("bob"), permissions);
        [&] { waitFor(created); }();
        // A timeout in waitFor() ends that function and not this one, so the spy can still be
        // empty here, and first() must not be called on an empty list.
        return created.isEmpty() ? SharePtr() : created.first().first().value<SharePtr>();
    }

private Q_SLOTS:
    void initTestCase()
    {
        BrelmontTestServer::Options options;
        // Alice owns the shares in these tests; bob is the one they are shared with.
        options.users = QStringList { QStringLiteral("alice:secret"), QStringLiteral("bob:pw") };
        _server = std::make_unique<BrelmontTestServer>(options);
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        // The server has to run by now, as its address is needed for the account.
        _account = makeAccount(_server->url());
        _account->setCapabilities(sharingCapabilities());
    }

    // The request log is cleared last, so that a test does not find the setup's own requests in it
    // when it counts what was sent.
    void init()
    {
        QVERIFY(_server->reset());
        QVERIFY(makeFolder(*_server, QStringLiteral("Docs")));
        QVERIFY(putFile(*_server, QStringLiteral("Docs/a.txt")));
        QVERIFY(_server->clearRequests());
    }

    void readsRecords_data()
    {
        QTest::addColumn<QJsonValue>("data");
        QTest::addColumn<QStringList>("expected"); // class:id:type:permissions per share

        // The share type picks the class: 3 gives a link share, 0 and 10 a user or group share, 7
        // the plain base class. The shares come out in the order of the records.
        QTest::newRow("kinds in order")
            << QJsonValue(QJsonArray { record({ { QStringLiteral("share_type"), 3 } }), record({}),
                   record({ { QStringLiteral("share_type"), 7 } }), record({ { QStringLiteral("share_type"), 10 } }) })
            << QStringList { u"Quarn::LinkShare:7:3:17"_s, u"Quarn::UserGroupShare:7:0:17"_s, u"Quarn::Share:7:7:17"_s,
                   u"Quarn::UserGroupShare:7:10:17"_s };
        // 5000000000 is more than 32 bits hold (4294967296 values). The id must come out with all
        // its digits, neither cut to the low bits (705032704) nor in exponent form.
        QTest::newRow("id as number, beyond 32 bits")
            << QJsonValue(QJsonArray { record({ { QStringLiteral("id"), 5000000000LL } }) })
            << QStringList { u"Quarn::UserGroupShare:5000000000:0:17"_s };
        // The key is taken out of the finished record, because record() can replace a field but
        // not leave one out.
        QTest::newRow("missing type reads as user")
            << QJsonValue(QJsonArray { [] {
                   auto r = record({});
                   r.remove(QStringLiteral("share_type"));
                   return r;
               }() })
            << QStringList { u"Quarn::UserGroupShare:7:0:17"_s };
        // Two records go in and one share comes out: type 42 is kept with its number, while the
        // record with the negative type is skipped.
        QTest::newRow("unknown type is a plain share, client-side types none")
            << QJsonValue(QJsonArray { record({ { QStringLiteral("share_type"), 42 } }),
                   record({ { QStringLiteral("share_type"), -1 } }) })
            << QStringList { u"Quarn::Share:7:42:17"_s };
        // Both shares are still listed, with permissions 0: a bad number costs the share its
        // permissions, not its place in the list.
        QTest::newRow("permissions out of range grant nothing")
            << QJsonValue(QJsonArray { record({ { QStringLiteral("permissions"), 64 } }),
                   record({ { QStringLiteral("permissions"), -1 } }) })
            << QStringList { u"Quarn::UserGroupShare:7:0:0"_s, u"Quarn::UserGroupShare:7:0:0"_s };
        // A single record where the list should be is not taken as a list of one.
        QTest::newRow("data not an array") << QJsonValue(record({})) << QStringList {};
        QTest::newRow("elements not objects") << QJsonValue(QJsonArray { 1, QStringLiteral("x") }) << QStringList {};
    }

    // Feeds the reply straight to the parser, without a request. Each share becomes one line of
    // text, so a single comparison covers the number of shares, their order and their fields.
    void readsRecords()
    {
        QFETCH(QJsonValue, data);
        QFETCH(QStringList, expected);
        ShareManager manager(_account, &_syncFolders, &_folderCommands);
        QStringList actual;
        for (const auto &share : manager.parseShares(sharesReply(data))) {
            // metaObject() is virtual, so this names the class the parser really made and not the
            // base class the pointer is declared with.
            actual << QStringLiteral("%1:%2:%3:%4")
                          .arg(QString::fromLatin1(share->metaObject()->className()), share->getId())
                          .arg(share->getShareType())
                          .arg(share->getPermissions().toInt());
        }
        QCOMPARE(actual, expected);
    }

    // Reads single link records, first with well-formed fields, then with the same fields in forms
    // that must not count, then without an address. parseLinkShare() does not look at the share
    // type: the later records have type 0 and are read as links all the same.
    void readsLinkFields()
    {
        ShareManager manager(_account, &_syncFolders, &_folderCommands);
        auto link = manager.parseLinkShare(record({ { QStringLiteral("share_type"), 3 },
            { QStringLiteral("expiration"), QStringLiteral("2025-03-31 00:00:00") }, { QStringLiteral("hide_download"), 1 },
            { QStringLiteral("url"), QStringLiteral("https://example.com/s/abc") }, { QStringLiteral("uid_owner"), 12 } }));
        // The time of day behind the date is dropped.
        QCOMPARE(link->getExpireDate(), QDate(2025, 3, 31));
        QVERIFY(link->getHideDownload());
        QVERIFY(link->isPasswordSet()); // "share_with" is a string
        QCOMPARE(link->getLink(), QUrl(QStringLiteral("https://example.com/s/abc")));
        QCOMPARE(link->getDirectDownloadLink(), QUrl(QStringLiteral("https://example.com/s/abc/download")));
        QCOMPARE(link->getUidOwner(), QString()); // a number is no user id of a link

        // The same fields in other forms: a date in another notation gives no expiry, the text "1"
        // is not the number 1 and hides nothing, and a null "share_with" means no password.
        link = manager.parseLinkShare(record({ { QStringLiteral("expiration"), QStringLiteral("31.03.2025") },
            { QStringLiteral("hide_download"), QStringLiteral("1") }, { QStringLiteral("share_with"), QJsonValue() } }));
        QVERIFY(!link->getExpireDate().isValid());
        QVERIFY(!link->getHideDownload());
        QVERIFY(!link->isPasswordSet());

        // Without "url" the link is made from the token, by the server's generation.
        auto account = makeAccount(QUrl(QStringLiteral("https://example.com/cloud")));
        // An account of its own, since a changed server version on the shared one would reach the
        // other tests.
        account->setServerVersion(QStringLiteral("7.0.2"));
        ShareManager oldServer(account, &_syncFolders, &_folderCommands);
        QCOMPARE(oldServer.parseLinkShare(record({}))->getLink().toString(),
            QStringLiteral("https://example.com/cloud/public.php?service=files&t=tok"));
        // The manager made before the change now gives the newer form of the link, so the version
        // is read when a record is parsed and must not be stored at construction.
        account->setServerVersion(QStringLiteral("8.0.0"));
        QCOMPARE(oldServer.parseLinkShare(record({}))->getLink().toString(), QStringLiteral("https://example.com/cloud/index.php/s/tok"));
    }

    // Creates a link share twice, first on a server that takes it without a password, then on one
    // that demands one. The folder fakes are local, so the list of scheduled folders starts empty.
    void createsLinkSharesAndAsksForRequiredPassword()
    {
        FakeSyncFolders syncFolders;
        FakeFolderCommands folderCommands { &syncFolders };
        // "/Docs2" begins with the same letters as the shared "/Docs" but is another folder, so
        // just "docs" may be scheduled after the share is made.
        syncFolders.records = { makeSyncFolder(QStringLiteral("docs"), _account, QStringLiteral("/tmp/docs"), QStringLiteral("/Docs")),
            makeSyncFolder(QStringLiteral("other"), _account, QStringLiteral("/tmp/other"), QStringLiteral("/Docs2")) };
        ShareManager manager(_account, &syncFolders, &folderCommands);
        QSignalSpy created(&manager, &ShareManager::linkShareCreated);
        QSignalSpy needsPassword(&manager, &ShareManager::linkShareRequiresPassword);
        QSignalSpy errors(&manager, &ShareManager::serverError);

        manager.createLinkShare(QStringLiteral("/Docs"), {}, {});
        waitFor(created);
        const auto link = created.first().first().value<QSharedPointer<LinkShare>>();
        QVERIFY(link->getLink().toString().endsWith(QStringLiteral("index.php/s/") + link->getToken()));
        QCOMPARE(shareRequests(*_server).size(), 1);
        // The whole map is compared: the two empty arguments must not go out as empty parameters.
        QCOMPARE(params(shareRequests(*_server).first()),
            (QMap<QString, QString> { { u"path"_s, u"/Docs"_s }, { u"shareType"_s, u"3"_s } }));
        QCOMPARE(folderCommands.scheduledSoon, QStringList { QStringLiteral("docs") });

        QVERIFY(_server->setConfig(serverSharingConfig(true)));
        manager.createLinkShare(QStringLiteral("/Docs"), {}, {});
        // The refusal for want of a password has its own signal, with the server's message. It
        // must not arrive as a general error too, and the count of created links stays at the one
        // from before.
        waitFor(needsPassword);
        QCOMPARE(needsPassword.first().first().toString(), QStringLiteral("Password required"));
        QCOMPARE(created.count(), 1);
        QCOMPARE(errors.count(), 0);
    }

    void newSharesTakeTheServerDefault_data()
    {
        QTest::addColumn<int>("shareType");
        QTest::addColumn<QString>("shareWith");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("granted");
        QTest::newRow("user, folder") << int(Share::TypeUser) << QStringLiteral("bob") << QStringLiteral("/Docs") << 1;
        QTest::newRow("group, folder") << int(Share::TypeGroup) << QStringLiteral("staff") << QStringLiteral("/Docs") << 1;
        QTest::newRow("e-mail, folder") << int(Share::TypeEmail) << QStringLiteral("x@example.com")
                                        << QStringLiteral("/Docs") << 1;
        QTest::newRow("user, file") << int(Share::TypeUser) << QStringLiteral("bob") << QStringLiteral("/Docs/a.txt") << 1;
    }

    // Whatever the item would allow, a new user, group or e-mail share is created with no permissions, and the
    // server grants its configured default: read only here.
    void newSharesTakeTheServerDefault()
    {
        QFETCH(int, shareType);
        QFETCH(QString, shareWith);
        QFETCH(QString, path);
        QFETCH(int, granted);
        // Sets up the group that the group row shares with, and a default permission of 1 for new
        // shares.
        QVERIFY(_server->setConfig(QJsonObject { { QStringLiteral("groups"),
                                                       QJsonObject { { QStringLiteral("staff"), QJsonArray { QStringLiteral("bob") } } } },
            { QStringLiteral("capabilities"),
                QJsonObject { { QStringLiteral("files_sharing"), QJsonObject { { QStringLiteral("default_permissions"), 1 } } } } } }));
        ShareManager manager(_account, &_syncFolders, &_folderCommands);
        QSignalSpy created(&manager, &ShareManager::shareCreated);
        QSignalSpy errors(&manager, &ShareManager::serverError);
        // All permissions are asked for on purpose: the result 1 then shows that the server's
        // default decided and not this argument.
        manager.createShare(path, Share::ShareType(shareType), shareWith, Share::PermissionAll);
        // Waits for either outcome, so that a refusal fails the test at once with the server's
        // message and not after ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(!created.isEmpty() || !errors.isEmpty(), 10000);
        // The error signal carries the code first and the message second. value() gives an empty
        // result where there is no such entry, so the message expression is also valid when there
        // was no error.
        QVERIFY2(errors.isEmpty(), qPrintable(errors.value(0).value(1).toString()));
        // The shares shared with the user at the path first, then the new share.
        const auto requests = shareRequests(*_server);
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.first().value(QStringLiteral("method")).toString(), u"GET"_s);
        QCOMPARE(QUrlQuery(requests.first().value(QStringLiteral("query")).toString())
                     .queryItemValue(QStringLiteral("shared_with_me")),
            u"true"_s);
        QCOMPARE(requests.last().value(QStringLiteral("method")).toString(), u"POST"_s);
        QVERIFY(!params(requests.last()).contains(QStringLiteral("permissions")));
        QCOMPARE(params(requests.last()).value(QStringLiteral("shareWith")), shareWith);
        QCOMPARE(created.first().first().value<SharePtr>()->getPermissions().toInt(), granted);
    }

    // When the server does not answer the question for the shares shared with the user, no share is posted and
    // the user is told.
    void noShareWithoutTheSharedWithMeAnswer()
    {
        // Just the GET is made to fail. A POST to the same path would still be answered normally,
        // so a share sent in spite of the missing answer would show up below.
        QVERIFY(_server->addFault(QJsonObject { { QStringLiteral("method"), QStringLiteral("GET") },
            { QStringLiteral("path"), QStringLiteral("files_sharing/api/v1/shares") }, { QStringLiteral("status"), 500 },
            { QStringLiteral("action"), QStringLiteral("status") } }));
        ShareManager manager(_account, &_syncFolders, &_folderCommands);
        QSignalSpy created(&manager, &ShareManager::shareCreated);
        QSignalSpy errors(&manager, &ShareManager::serverError);
        manager.createShare(QStringLiteral("/Docs"), Share::TypeUser, QStringLiteral("bob"), Share::PermissionAll);
        QTRY_VERIFY_WITH_TIMEOUT(!errors.isEmpty(), 10000);
        // Gives signals that are already queued the chance to arrive before the check that no
        // share was created.
        QCoreApplication::processEvents();
        QVERIFY(created.isEmpty());
        const auto requests = shareRequests(*_server);
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().value(QStringLiteral("method")).toString(), u"GET"_s);
    }

    // A new share gets what the server's administrator set as the default, whatever the item would allow: the
    // creation sends no permissions. Changes apply once the server accepted them.
    void userShareTakesTheServerDefaultAndChangesApplyOnAcceptance()
    {
        QVERIFY(_server->setConfig(QJsonObject { { QStringLiteral("capabilities"),
            QJsonObject { { QStringLiteral("files_sharing"), QJsonObject { { QStringLiteral("default_permissions"), 17 } } } } } }));
        ShareManager manager(_account, &_syncFolders, &_folderCommands);
        const auto share = createUserShare(manager, QStringLiteral("/Docs"), Share::PermissionAll);
        QVERIFY(share);
        QVERIFY(!params(shareRequests(*_server).last()).contains(QStringLiteral("permissions")));
        // The listing of what is shared with the user goes before the creation.
        QCOMPARE(shareRequests(*_server).size(), 2);
        QCOMPARE(share->getPermissions().toInt(), 17);

        // Fetched again, the share is a user share with its expiry.
        QSignalSpy fetched(&manager, &ShareManager::sharesFetched);
        manager.fetchShares(QStringLiteral("/Docs"));
        waitFor(fetched);
        const auto shares = fetched.first().first().value<QList<SharePtr>>();
        QCOMPARE(shares.size(), 1);
        // The list holds pointers to the base class; the cast gives null if the fetched share was
        // read as another kind.
        const auto userShare = shares.first().objectCast<UserGroupShare>();
        QVERIFY(userShare);

        QVERIFY(_server->clearRequests());
        QSignalSpy expirySet(userShare.data(), &UserGroupShare::expireDateSet);
        userShare->setExpireDate(QDate(2030, 1, 31));
        QCOMPARE(userShare->getExpireDate(), QDate()); // not before the server accepted it
        waitFor(expirySet);
        QCOMPARE(userShare->getExpireDate(), QDate(2030, 1, 31));
        // An invalid date removes the expiry. It is sent as a parameter with an empty value.
        userShare->setExpireDate(QDate());
        waitFor(expirySet, 2);
        QVERIFY(!userShare->getExpireDate().isValid());
        auto logged = shareRequests(*_server);
        QCOMPARE(logged.size(), 2);
        QCOMPARE(params(logged.at(0)).value(QStringLiteral("expireDate")), QStringLiteral("2030-01-31"));
        // Checked apart from the value, because value() gives an empty string for a missing key
        // too: the parameter has to be there and be empty.
        QVERIFY(params(logged.at(1)).contains(QStringLiteral("expireDate")));
        QCOMPARE(params(logged.at(1)).value(QStringLiteral("expireDate")), QString());

        // A refused change keeps the old value and says why.
        QSignalSpy errors(userShare.data(), &Share::serverError);
        QSignalSpy permissionsSet(userShare.data(), &Share::permissionsSet);
        // The server answers 400 to permissions of 64. The share keeps its 17, and the signal for
        // a successful change stays silent.
        userShare->setPermissions(Share::Permissions(64));
        waitFor(errors);
        QCOMPARE(errors.first().at(0).toInt(), 400);
        QCOMPARE(permissionsSet.count(), 0);
        QCOMPARE(userShare->getPermissions().toInt(), 17);

        // Drops the expiry and permission requests from the log, so that the deletion is the one
        // request counted below.
        QVERIFY(_server->clearRequests());
        QSignalSpy deleted(userShare.data(), &Share::shareDeleted);
        userShare->deleteShare();
        waitFor(deleted);
        logged = shareRequests(*_server);
        QCOMPARE(logged.size(), 1);
        QCOMPARE(logged.first().value(QStringLiteral("method")).toString(), QStringLiteral("DELETE"));
        QVERIFY(logged.first().value(QStringLiteral("path")).toString().endsWith(QLatin1Char('/') + userShare->getId()));
        QCOMPARE(logged.first().value(QStringLiteral("body_size")).toInt(), 0);
    }

    void linkAttributesAndRedactedPasswords()
    {
        // Switches the sharing log categories on, as the checks below read what they write. The
        // rules hold for the whole process, hence the reset at the end.
        QLoggingCategory::setFilterRules(QStringLiteral("brelmont.gui.sharing*=true"));
        ShareManager manager(_account, &_syncFolders, &_folderCommands);
        QSignalSpy created(&manager, &ShareManager::linkShareCreated);
        manager.createLinkShare(QStringLiteral("/Docs"), {}, {});
        waitFor(created);
        const auto link = created.first().first().value<QSharedPointer<LinkShare>>();

        QVERIFY(_server->clearRequests());
        QSignalSpy hidden(link.data(), &Share::hideDownloadSet);
        link->setHideDownload(false);
        waitFor(hidden);
        QCOMPARE(params(shareRequests(*_server).first()),
            (QMap<QString, QString> { { QStringLiteral("hideDownload"), QStringLiteral("false") } }));
        QVERIFY(!link->getHideDownload());

        // The server refuses to drop the password while it enforces one; the password itself is never logged.
        QSignalSpy passwordSet(link.data(), &Share::passwordSet);
        // Set while the server does not yet enforce passwords, so that there is one to remove when
        // it does.
        link->setPassword(QStringLiteral("first-Secret-1"));
        waitFor(passwordSet);
        QVERIFY(link->isPasswordSet());
        QVERIFY(_server->setConfig(serverSharingConfig(true)));
        MessageLog log;
        QSignalSpy passwordError(link.data(), &Share::passwordSetError);
        // An empty password asks for its removal. The refusal leaves the link marked as having a
        // password.
        link->setPassword(QString());
        waitFor(passwordError);
        QVERIFY(link->isPasswordSet());
        // Without any logged text the next check would pass without showing anything.
        QVERIFY(!log.all().isEmpty());
        // The token is the last part of the public link, so whoever reads it in a log could open
        // the share.
        QVERIFY(!log.all().contains(link->getToken()));
        // A reply that is no JSON gets the request logged: with the password left out.
        QVERIFY(_server->addFault(statusRule(QStringLiteral("PUT"), QStringLiteral(".*/shares/.*"), 500, "oops")));
        // This change is answered with status 500 and the body "oops".
        link->setPassword(QStringLiteral("hidden-Value-2"));
        waitFor(passwordError, 2);
        QCOMPARE(passwordError.last().at(0).toInt(), 500);
        // The redacted form has to be present as well: it proves that the request was logged, so
        // the missing password is not just a missing line.
        QVERIFY2(log.all().contains(QStringLiteral("password=<redacted>")), qPrintable(log.all()));
        QVERIFY(!log.all().contains(QStringLiteral("hidden-Value-2")));
        QLoggingCategory::setFilterRules(QString());
    }

    // Checks how the arguments become parameters: 1 is the page, 50 the number of results per page
    // and false the lookup flag, sent as text.
    void shareeSearchRequest()
    {
        auto *job = new OcsShareeJob(_account);
        QSignalSpy finished(job, &OcsShareeJob::shareeJobFinished);
        job->getSharees(QStringLiteral("bo"), QStringLiteral("folder"), 1, 50, false);
        waitFor(finished);
        const auto logged = requestsTo(*_server, QStringLiteral("/sharees"));
        QCOMPARE(logged.size(), 1);
        QCOMPARE(params(logged.first()),
            (QMap<QString, QString> { { u"search"_s, u"bo"_s }, { u"itemType"_s, u"folder"_s }, { u"page"_s, u"1"_s }, { u"perPage"_s, u"50"_s },
                { u"lookup"_s, u"false"_s } }));
        const auto users = finished.first().first().toJsonDocument()[QStringLiteral("ocs")][QStringLiteral("data")]
                                                                    [QStringLiteral("users")].toArray();
        // Of the server's two users, "bo" finds bob and not alice.
        QCOMPARE(users.size(), 1);
    }

    // The third folder syncs the root and would match by its path, but it belongs to another
    // account on the same server and must not be scheduled.
    void refreshMatchesFoldersByPathSegments()
    {
        FakeSyncFolders syncFolders;
        FakeFolderCommands folderCommands { &syncFolders };
        syncFolders.records = { makeSyncFolder(QStringLiteral("a-docs"), _account, QStringLiteral("/l/docs"), QStringLiteral("/Docs")),
            makeSyncFolder(QStringLiteral("b-root"), _account, QStringLiteral("/l/root"), QStringLiteral("/")),
            makeSyncFolder(QStringLiteral("c-other-account"), makeAccount(_server->url()), QStringLiteral("/l/x"),
                QStringLiteral("/")) };
        // "/Docs" is a prefix of the text "/Docs2/a" but not one of its parent folders, so the
        // root folder alone is scheduled.
        refreshFolderForSharePath(syncFolders, folderCommands, _account, QStringLiteral("/Docs2/a"));
        QCOMPARE(folderCommands.scheduledSoon, QStringList { QStringLiteral("b-root") });
        // The fake collects the aliases of all calls, so the list is emptied between the two.
        folderCommands.scheduledSoon.clear();
        refreshFolderForSharePath(syncFolders, folderCommands, _account, QStringLiteral("/Docs/a"));
        QCOMPARE(folderCommands.scheduledSoon, (QStringList { QStringLiteral("a-docs"), QStringLiteral("b-root") }));
        // Both "/Docs" and "/" contain the path, and the deeper one wins. For "/Other" just the
        // root folder is left.
        QCOMPARE(syncFolders.innermostFolder(_account, QStringLiteral("/Docs/a"))->alias, QStringLiteral("a-docs"));
        QCOMPARE(syncFolders.innermostFolder(_account, QStringLiteral("/Other"))->alias, QStringLiteral("b-root"));
    }

    // With no sync folder for the path, the creation fails on the client. The error is there when
    // the call returns, so nothing is waited for; its code is 0 and no request reached the server.
    void encryptedShareWithoutFolderFails()
    {
        FakeSyncFolders syncFolders;
        FakeFolderCommands folderCommands { &syncFolders };
        ShareManager manager(_account, &syncFolders, &folderCommands);
        QSignalSpy errors(&manager, &ShareManager::serverError);
        manager.createE2eeShare(QStringLiteral("/Secret"), ShareePtr::create(QStringLiteral("bob"), QStringLiteral("Bob"), Sharee::User),
            Share::PermissionAll);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().at(0).toInt(), 0);
        QCOMPARE(errors.first().at(1).toString(), QStringLiteral("Failed creating share"));
        QCOMPARE(shareRequests(*_server).size(), 0);
    }
};

// Makes the application object before the tests run; the waits for signals need its event loop.
QTEST_MAIN(TestShareManager)
#include "testsharemanager.moc"
