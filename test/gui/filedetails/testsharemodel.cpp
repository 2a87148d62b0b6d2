// The share model of the file details against the test server: its rows (link placeholder, shares, internal
// link), what it sends when the user shares, what a refused change leaves behind, items that cannot be shared
// and items shared by someone else; the sorted order; the password generator; and the sharee search.
#include "accountstate.h"
#include "qmlregistration.h"
#include "shareemodel.h"
#include "sharemodel.h"
#include "sortedsharemodel.h"

#include "checkedcall.h"
#include "sharetestutils.h"

#include <QAbstractItemModelTester>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTemporaryDir>
#include <QTest>
#include <QTimeZone>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace DavJobTest;
using namespace ShareTest;

namespace {
// Lists the share type of each row in row order, so a test can compare the whole list or count one
// type. A row without a value for the role would read as 0, the number of a user share.
QList<int> rowTypes(const QAbstractItemModel &model)
{
    QList<int> types;
    for (int row = 0; row < model.rowCount(); ++row) {
        types << model.index(row, 0).data(ShareModel::ShareTypeRole).toInt();
    }
    return types;
}

// Keeps row order as well, so the position of a text in this list is also its row number in the
// model. The user share test finds "Bob (bobby)" that way.
QStringList rowTexts(const QAbstractItemModel &model)
{
    QStringList texts;
    for (int row = 0; row < model.rowCount(); ++row) {
        texts << model.index(row, 0).data(Qt::DisplayRole).toString();
    }
    return texts;
}

// Gives the first row of that type, or -1 when there is none. Index -1 is no valid index and its
// data reads as false, 0 or empty, so wait until the type is present before trusting a negative
// check made through it.
int rowOfType(const QAbstractItemModel &model, int type)
{
    return static_cast<int>(rowTypes(model).indexOf(type));
}
} // namespace

// The scene's server, journal, account state and sync folders are shared by all test functions.
// init() resets the server and writes the record of "sub" again, but it does not touch the
// account's capabilities or the list of sync folders, so a test that changes those has to put them
// back itself.
class TestShareModel : public DocsFolderScene
{
    Q_OBJECT

    void addRecord(const QString &rel, ROdidEnums::ItemType type, const QString &permissions = QStringLiteral("RGDNVCK"))
    {
        // The permission string is what the client knows about the item before the server answers.
        // The default includes R; itemsThatCannotBeShared passes "GD", which lacks it, to get an
        // item that may not be reshared.
        auto record = fixtureRecord(rel, type, "1");
        record._remotePerm = RemotePermissions::fromServerString(permissions, RemotePermissions::WithoutMountRootProperty, QVariantMap());
        QVERIFY(_journal->setFileRecord(record));
    }

    // A model on the item, once its first share list and the private link are in.
    std::unique_ptr<ShareModel> openModel(const QString &rel)
    {
        // Returns while the requests are still under way, so callers wait with settled() before
        // they look at rows. The model gets plain pointers to the scene's sync folders and folder
        // commands, which must outlive its use of them.
        auto model = std::make_unique<ShareModel>(_syncFolders.get(), _folderCommands.get());
        model->setAccountState(_state.data());
        model->setLocalPath(localPath(rel));
        return model;
    }

    // Both halves are needed: fetchOngoing() is also false before any fetch has begun, and the
    // first flag rules that state out. The private link is not covered, so tests that need its row
    // also wait for internalLinkReady.
    static bool settled(const ShareModel &model)
    {
        return model.hasInitialShareFetchCompleted() && !model.fetchOngoing();
    }

private Q_SLOTS:
    void initTestCase()
    {
        BrelmontTestServer::Options options;
        // The scene's account is alice. The user bob receives shares and, in one test, gives one,
        // which is why his password is needed there; bobby provides a second match for the search
        // text "bob" and a second recipient with the same display name.
        options.users = QStringList { QStringLiteral("alice:secret"), QStringLiteral("bob:pw"), QStringLiteral("bobby:pw") };
        // The placeholder suffix given here is what suffixPlaceholderSharesTheServerName relies
        // on: the local name "a.txt.vorlan" has to lead to "/Docs/a.txt" on the server.
        CHECKED(startScene(options, sharingCapabilities(), Vfs::WithSuffix, QStringLiteral(".vorlan")));
    }

    void init()
    {
        // Several tests change the server's configuration or leave shares behind without undoing
        // it, so each test depends on this reset. The folders and the file are made anew after it
        // for the same reason.
        QVERIFY(_server->reset());
        QVERIFY(makeFolder(*_server, QStringLiteral("Docs")));
        QVERIFY(makeFolder(*_server, QStringLiteral("Docs/sub")));
        QVERIFY(putFile(*_server, QStringLiteral("Docs/a.txt")));
        addRecord(QStringLiteral("sub"), ROdidEnums::ItemTypeDirectory);
        // Has to come last, because making the folders and the file sends requests too.
        // itemsThatCannotBeShared expects a count of zero right at its start.
        QVERIFY(_server->clearRequests());
    }

    void placeholderFollowsLinkShares()
    {
        auto model = openModel(QStringLiteral("sub"));
        // Listens to the model's signals for the whole test and fails it when rows are inserted or
        // removed inconsistently, which covers the swaps between placeholder and link below.
        QAbstractItemModelTester tester(model.get());
        // Attached after the path was set, yet it misses nothing: the reply is handled only when
        // the wait below runs the event loop. Requiring a count of exactly 1 also means a second
        // signal would not go unnoticed.
        QSignalSpy internalLink(model.get(), &ShareModel::internalLinkReady);
        QTRY_VERIFY(settled(*model) && internalLink.count() == 1);
        QCOMPARE(model->sharePath(), QStringLiteral("/Docs/sub"));
        QVERIFY(model->canShare());
        // The two rows come in the order of the server's answers (the share list's and the private link's).
        auto types = rowTypes(*model);
        std::sort(types.begin(), types.end());
        // Sorted by number, the internal link comes first because its enum value is the lower of
        // the two.
        QCOMPARE(types, (QList<int> { Share::TypeInternalLink, Share::TypePlaceholderLink }));
        QVERIFY(model->index(rowOfType(*model, Share::TypeInternalLink))
                    .data(ShareModel::LinkRole)
                    .toString()
                    .contains(QStringLiteral("index.php/f/")));

        model->createNewLinkShare();
        QTRY_VERIFY(rowTypes(*model).contains(Share::TypeLink));
        // No sorting is needed this time. Whichever of the two rows came first, the placeholder is
        // taken out and the new link is added behind the internal link, so the order is the same.
        QCOMPARE(rowTypes(*model), (QList<int> { Share::TypeInternalLink, Share::TypeLink }));
        const auto created = shareRequests(*_server).last();
        // Comparing the whole map, not just single keys, also shows that neither permissions nor a
        // password go along with a plain link creation.
        QCOMPARE(params(created), (QMap<QString, QString> { { u"path"_s, u"/Docs/sub"_s }, { u"shareType"_s, u"3"_s } }));
        // This is the share itself, not a row index, so it still names the right share when rows
        // move.
        const auto link = model->index(rowOfType(*model, Share::TypeLink)).data(ShareModel::ShareRole);
        QCOMPARE(model->index(rowOfType(*model, Share::TypeLink)).data(Qt::DisplayRole).toString(), QStringLiteral("Share link"));

        model->deleteShareFromQml(link);
        QTRY_VERIFY(!rowTypes(*model).contains(Share::TypeLink));
        QCOMPARE(rowTypes(*model), (QList<int> { Share::TypeInternalLink, Share::TypePlaceholderLink }));
    }

    void linkPermissionModes_data()
    {
        // Each row gives the modes to choose in turn and the permission numbers expected in the
        // matching requests. In the OCS share API these are sums of bits: 15 is 1 + 2 + 4 + 8 for
        // read, update, create and delete, leaving out 16 for resharing, and 4 alone is create.
        QTest::addColumn<QList<int>>("modes"); // chosen one after the other on a new link (view only)
        QTest::addColumn<QStringList>("sent"); // the permissions of each change
        using Mode = ShareModel::SharePermissionsMode;
        QTest::newRow("file drop: upload only") << QList<int> { int(Mode::ModeFileDropOnly) } << QStringList { u"4"_s };
        QTest::newRow("upload and editing") << QList<int> { int(Mode::ModeUploadAndEditing) } << QStringList { u"15"_s };
        // Goes through editing first because a new link is already view only, and choosing the
        // mode that is already shown sends nothing.
        QTest::newRow("back to view only")
            << QList<int> { int(Mode::ModeUploadAndEditing), int(Mode::ModeViewOnly) } << QStringList { u"15"_s, u"1"_s };
        // Every change carries the complete permissions, not a difference to the last ones: after
        // 4 the second request says 15, not 11.
        QTest::newRow("from file drop to editing")
            << QList<int> { int(Mode::ModeFileDropOnly), int(Mode::ModeUploadAndEditing) } << QStringList { u"4"_s, u"15"_s };
    }

    // The mode chosen for a link share is sent as its permissions, and the row shows the mode the server took.
    void linkPermissionModes()
    {
        QFETCH(QList<int>, modes);
        QFETCH(QStringList, sent);
        auto model = openModel(QStringLiteral("sub"));
        QTRY_VERIFY(settled(*model));
        model->createNewLinkShare();
        QTRY_VERIFY(rowTypes(*model).contains(Share::TypeLink));
        // Looks the row up again on each use. A plain model index does not follow its row when
        // other rows come or go.
        const auto linkRow = [&] { return model->index(rowOfType(*model, Share::TypeLink)); };
        QCOMPARE(linkRow().data(ShareModel::CurrentPermissionModeRole).toInt(),
            int(ShareModel::SharePermissionsMode::ModeViewOnly));
        // Drops the list fetches and the creation, so that the requests collected after the loop
        // are those of the mode changes alone.
        QVERIFY(_server->clearRequests());
        for (const auto mode : modes) {
            model->changePermissionModeFromQml(
                linkRow().data(ShareModel::ShareRole), ShareModel::SharePermissionsMode(mode));
            QTRY_COMPARE(linkRow().data(ShareModel::CurrentPermissionModeRole).toInt(), mode);
            // The next mode must not be chosen before the flag is down: a change asked for while
            // another is on its way is ignored, and the list of sent permissions would come out
            // too short.
            QTRY_VERIFY(!linkRow().data(ShareModel::IsSharePermissionsChangeInProgress).toBool());
        }
        QStringList permissions;
        for (const auto &request : shareRequests(*_server)) {
            // A stray list fetch or a second creation would fail here, so this also shows that a
            // mode change needs one PUT and nothing else.
            QCOMPARE(request.value(u"method"_s).toString(), u"PUT"_s);
            permissions << params(request).value(u"permissions"_s);
        }
        QCOMPARE(permissions, sent);
        // The server holds what the row shows.
        const auto shareId = linkRow().data(ShareModel::ShareIdRole).toString();
        // Asks the server directly by share id, bypassing the model, so a row that merely shows
        // the wished mode cannot pass. OCS answers in XML unless format=json is given.
        auto url = _server->url(u"/ocs/v2.php/apps/files_sharing/api/v1/shares/"_s + shareId);
        url.setQuery(u"format=json"_s);
        const auto stored = _server->request("GET", url, {}, { { "OCS-APIREQUEST", "true" } });
        QCOMPARE(stored.status, 200);
        // The share sits in a list under ocs and data, even when a single one is asked for. If any
        // step of the path were absent, the chain would end in an empty object and permissions 0,
        // which is none of the expected values 4, 15 or 1.
        const auto storedShare = QJsonDocument::fromJson(stored.body)
                                     .object()
                                     .value(u"ocs"_s)
                                     .toObject()
                                     .value(u"data"_s)
                                     .toArray()
                                     .first()
                                     .toObject();
        QCOMPARE(storedShare.value(u"permissions"_s).toInt(), sent.last().toInt());
    }

    void requiredPasswordAsksWithoutRowOrError()
    {
        // Only the server's configuration changes here; the account keeps the capabilities it was
        // given at the start. The need for a password is therefore learned from the answer to the
        // creation, which is why the test waits for the signal.
        QVERIFY(_server->setConfig(serverSharingConfig(true)));
        auto model = openModel(QStringLiteral("sub"));
        QTRY_VERIFY(settled(*model));
        QSignalSpy needsPassword(model.get(), &ShareModel::requestPasswordForLinkShare);
        QSignalSpy errors(model.get(), &ShareModel::serverError);
        model->createNewLinkShare();
        QTRY_COMPARE(needsPassword.count(), 1);
        // Checked after the wait for the password request, when the server's refusal has been
        // dealt with. The refusal must end as a question to the user, not as an error, and must
        // leave no link row behind.
        QCOMPARE(errors.count(), 0);
        QVERIFY(!rowTypes(*model).contains(Share::TypeLink));

        // The password comes with a second, separate creation; the first one left nothing that
        // could be completed.
        model->createNewLinkShareWithPassword(QStringLiteral("Pass-word-12"));
        QTRY_VERIFY(rowTypes(*model).contains(Share::TypeLink));
        QVERIFY(model->index(rowOfType(*model, Share::TypeLink)).data(ShareModel::PasswordProtectEnabledRole).toBool());
    }

    // A new user share of an own folder (whose maximum is every permission) gets the server's default, here read
    // only: the creation sends no permissions, and the row shows what the server granted.
    void userSharesTakeTheServerDefaultAndReplaceTheirRows()
    {
        // bobby goes by the same name as bob
        QVERIFY(_server->setConfig(QJsonObject { { QStringLiteral("users"),
            QJsonObject { { QStringLiteral("bobby"),
                QJsonObject { { QStringLiteral("password"), QStringLiteral("pw") }, { QStringLiteral("displayname"), QStringLiteral("Bob") } } } } } }));
        // This call and the one before it each carry one part of the configuration, and the test
        // needs both to hold: the shared display name and the default permissions. It relies on
        // setConfig merging objects instead of replacing everything.
        QVERIFY(_server->setConfig(QJsonObject { { QStringLiteral("capabilities"),
            QJsonObject { { QStringLiteral("files_sharing"), QJsonObject { { QStringLiteral("default_permissions"), 1 } } } } } }));
        auto model = openModel(QStringLiteral("sub"));
        QAbstractItemModelTester tester(model.get());
        QTRY_VERIFY(settled(*model));
        QSignalSpy changed(model.get(), &ShareModel::sharesChanged);
        model->createNewUserGroupShare(ShareePtr::create(QStringLiteral("bob"), QStringLiteral("Bob"), Sharee::User));
        QTRY_COMPARE(rowTypes(*model).count(Share::TypeUser), 1);
        const auto posted = shareRequests(*_server);
        // Searches for the POST instead of taking the last request, because the list is fetched
        // again after a creation and a GET may already follow it. The list is kept in a local
        // variable so that the iterators stay valid.
        const auto creation = std::find_if(posted.cbegin(), posted.cend(),
            [](const QJsonObject &e) { return e.value(QStringLiteral("method")).toString() == QLatin1String("POST"); });
        QVERIFY(creation != posted.cend());
        QVERIFY(!params(*creation).contains(QStringLiteral("permissions")));
        QCOMPARE(params(*creation).value(QStringLiteral("shareWith")), QStringLiteral("bob"));
        const auto userRow = [&] { return model->index(rowOfType(*model, Share::TypeUser)); };
        // Gives -1 when the row holds no share, a value no permission set has, so the retrying
        // comparison below keeps waiting instead of reading through a null pointer.
        const auto userPermissions = [&] {
            const auto share = userRow().data(ShareModel::ShareRole).value<SharePtr>();
            return share ? share->getPermissions().toInt() : -1;
        };
        QTRY_COMPARE(userPermissions(), int(Share::PermissionRead));
        // With permissions 1 only the read bit is set, so the row must offer neither editing nor
        // resharing and must show the view only mode.
        QVERIFY(!userRow().data(ShareModel::EditingAllowedRole).toBool());
        QVERIFY(!userRow().data(ShareModel::ResharingAllowedRole).toBool());
        QCOMPARE(userRow().data(ShareModel::CurrentPermissionModeRole).toInt(),
            int(ShareModel::SharePermissionsMode::ModeViewOnly));

        // The next creation fetches the list again: bob's share comes back and keeps its one row.
        model->createNewUserGroupShare(ShareePtr::create(QStringLiteral("bobby"), QStringLiteral("Bob"), Sharee::User));
        // Three user rows here would mean that the repeated fetch had added bob's share a second
        // time instead of replacing the row it already had.
        QTRY_COMPARE(rowTypes(*model).count(Share::TypeUser), 2);
        QCOMPARE(model->sharees().size(), 2);
        // Two recipients that read alike are told apart by their ids.
        QTRY_VERIFY(rowTexts(*model).contains(QStringLiteral("Bob (bobby)")));
        QVERIFY(rowTexts(*model).contains(QStringLiteral("Bob (bob)")));
        const auto bobRow = model->index(static_cast<int>(rowTexts(*model).indexOf(QStringLiteral("Bob (bobby)"))));
        // Round, as every avatar: through the avatar provider.
        QCOMPARE(bobRow.data(ShareModel::AvatarUrlRole).toString(),
            QStringLiteral("image://avatars/user-id=bobby/local-account:")
                + QString::fromLatin1(QUrl::toPercentEncoding(_state->account()->displayName())));

        // Deleting one turns the other back to its plain name.
        model->deleteShareFromQml(bobRow.data(ShareModel::ShareRole));
        // The row goes first and the name is checked after it: with one "Bob" left there is
        // nothing to tell apart, and the id in brackets has to disappear from a row that was not
        // itself changed.
        QTRY_COMPARE(rowTypes(*model).count(Share::TypeUser), 1);
        QTRY_VERIFY(rowTexts(*model).contains(QStringLiteral("Bob")));
    }

    void refusedChangeClearsItsFlag()
    {
        auto model = openModel(QStringLiteral("sub"));
        QTRY_VERIFY(settled(*model));
        model->createNewUserGroupShare(ShareePtr::create(QStringLiteral("bob"), QStringLiteral("Bob"), Sharee::User));
        QTRY_COMPARE(rowTypes(*model).count(Share::TypeUser), 1);
        const auto row = model->index(rowOfType(*model, Share::TypeUser));
        const auto share = row.data(ShareModel::ShareRole);

        // The rule answers the first PUT with an OCS error body. Nothing removes it later, and the
        // repeated toggle further down succeeds, so it has to be used up by one request.
        QVERIFY(_server->addFault(statusRule(QStringLiteral("PUT"), QStringLiteral(".*/shares/.*"), 400,
            R"({"ocs":{"meta":{"statuscode":400,"message":"Not today"},"data":[]}})",
            QJsonObject { { QStringLiteral("Content-Type"), QStringLiteral("application/json") } })));
        QSignalSpy errors(model.get(), &ShareModel::serverError);
        model->toggleShareAllowEditingFromQml(share, false);
        // Read before the event loop has run, so the flag must be set by the call itself and not
        // by the reply. That is what lets the model turn down the second toggle right after it.
        QVERIFY(row.data(ShareModel::IsSharePermissionsChangeInProgress).toBool());
        // a second toggle while the first is on its way sends nothing
        model->toggleShareAllowResharingFromQml(share, false);
        QTRY_COMPARE(errors.count(), 1);
        // The second argument of the signal is the server's own message, taken from the meta part
        // of the reply, so the user gets to read the reason.
        QCOMPARE(errors.first().at(1).toString(), QStringLiteral("Not today"));
        QVERIFY(!row.data(ShareModel::IsSharePermissionsChangeInProgress).toBool());
        // After the refusal the row still shows the permissions from before the attempt, since the
        // server has not taken the new ones.
        QVERIFY(row.data(ShareModel::EditingAllowedRole).toBool());
        // The trailing slash limits the count to requests for a single share. Creating a share and
        // listing shares go to the address without it, so they do not count although the request
        // log was not cleared in this test.
        QCOMPARE(requestsTo(*_server, QStringLiteral("/shares/")).size(), 1);

        // accepted now: the row shows the new permissions
        model->toggleShareAllowEditingFromQml(share, false);
        QTRY_VERIFY(!row.data(ShareModel::EditingAllowedRole).toBool());
        QVERIFY(!row.data(ShareModel::IsSharePermissionsChangeInProgress).toBool());

        // the same mode as shown sends nothing
        QVERIFY(_server->clearRequests());
        // Taking away editing has already brought the row to view only, so this asks for what is
        // there.
        model->changePermissionModeFromQml(share, ShareModel::SharePermissionsMode::ModeViewOnly);
        QCOMPARE(requestsTo(*_server, QStringLiteral("/shares/")).size(), 0);
    }

    void expiryAndEmailPasswords()
    {
        auto model = openModel(QStringLiteral("sub"));
        QTRY_VERIFY(settled(*model));
        model->createNewUserGroupShare(ShareePtr::create(QStringLiteral("bob"), QStringLiteral("Bob"), Sharee::User));
        QTRY_COMPARE(rowTypes(*model).count(Share::TypeUser), 1);
        // the fetch after the creation brings the user share with its expiry and note
        QTRY_VERIFY(model->index(rowOfType(*model, Share::TypeUser)).data(ShareModel::ShareRole).value<SharePtr>().objectCast<UserGroupShare>());
        const auto row = model->index(rowOfType(*model, Share::TypeUser));
        const auto share = row.data(ShareModel::ShareRole);
        QVERIFY(!row.data(ShareModel::ExpireDateEnabledRole).toBool());

        QVERIFY(_server->clearRequests());
        model->toggleShareExpirationDateFromQml(share, true);
        QTRY_VERIFY(row.data(ShareModel::ExpireDateEnabledRole).toBool());
        // Switching the expiry on without naming a date is expected to pick the next day.
        const auto tomorrow = QDate::currentDate().addDays(1);
        QCOMPARE(params(shareRequests(*_server).last()).value(QStringLiteral("expireDate")), tomorrow.toString(Qt::ISODate));
        // The role gives the date as milliseconds at midnight UTC, whatever the local time zone; 2
        // January 1970 would read 86400000. Using local time here would make the test depend on
        // where it runs.
        QCOMPARE(row.data(ShareModel::ExpireDateRole).toLongLong(), QDateTime(tomorrow, QTime(0, 0), QTimeZone::utc()).toMSecsSinceEpoch());
        model->toggleShareExpirationDateFromQml(share, false);
        QTRY_VERIFY(!row.data(ShareModel::ExpireDateEnabledRole).toBool());
        QCOMPARE(params(shareRequests(*_server).last()).value(QStringLiteral("expireDate")), QString());

        // An e-mail recipient on a server that wants a password for it: the view is asked, nothing is sent.
        const auto account = _state->account();
        // The capabilities are changed on the client's account object, not on the server, because
        // the model is to decide this before it sends anything.
        account->setCapabilities(sharingCapabilities({}, { { QStringLiteral("sharebymail"),
            QVariantMap { { QStringLiteral("password"), QVariantMap { { QStringLiteral("enforced"), true } } } } } }));
        QSignalSpy askPassword(model.get(), &ShareModel::requestPasswordForEmailSharee);
        QVERIFY(_server->clearRequests());
        model->createNewUserGroupShare(ShareePtr::create(QStringLiteral("x@example.com"), QStringLiteral("x@example.com"), Sharee::Email));
        // Put back before the checks: a failing QCOMPARE leaves the function at once, and the
        // later tests would then run on an account that still demands passwords for e-mail shares.
        // The question comes during the call above, so nothing is lost by restoring now.
        account->setCapabilities(sharingCapabilities());
        QCOMPARE(askPassword.count(), 1);
        QCOMPARE(shareRequests(*_server).size(), 0);
    }

    void serverStringsStayOneUrlSegment()
    {
        auto model = openModel(QStringLiteral("sub"));
        QTRY_VERIFY(settled(*model));
        const auto account = _state->account();
        // Built by hand, as no user of the test server has such an id or name.
        const auto share = SharePtr(QSharedPointer<UserGroupShare>::create(account, _syncFolders.get(), _folderCommands.get(), QStringLiteral("99"),
            QStringLiteral("alice"), QStringLiteral("alice"), QStringLiteral("Alice"), QStringLiteral("/Docs/sub"),
            Share::TypeUser, false, Share::PermissionRead,
            ShareePtr::create(QStringLiteral("ev/il?x#y"), QStringLiteral("<i>Evil</i>"), Sharee::User), QDate(), QString()));
        // The slot is called by name, so the argument type has to be spelled as the slot declares
        // it, namespace included; otherwise the call returns false. Within one thread it runs
        // directly, and the row can be read without waiting.
        QVERIFY(QMetaObject::invokeMethod(model.get(), "slotAddShare", Q_ARG(Quarn::SharePtr, share)));
        const auto row = model->index(rowOfType(*model, Share::TypeUser));
        // The slash, question mark and hash of the id become %2F, %3F and %23. Left as they are,
        // they would split the path or start a query or fragment, and the provider would be asked
        // for a different user.
        QCOMPARE(row.data(ShareModel::AvatarUrlRole).toString(),
            QStringLiteral("image://avatars/user-id=ev%2Fil%3Fx%23y/local-account:")
                + QString::fromLatin1(QUrl::toPercentEncoding(account->displayName())));
        // The model hands the name on unchanged, markup characters included, so a view showing it
        // has to treat it as plain text.
        QCOMPARE(row.data(Qt::DisplayRole).toString(), QStringLiteral("<i>Evil</i>"));
    }

    void shareeTexts_data()
    {
        QTest::addColumn<QJsonObject>("entry");
        QTest::addColumn<QString>("format");

        auto entry = [](const QString &label, int type, const QString &additional = {}) {
            QJsonObject value { { QStringLiteral("shareWith"), QStringLiteral("id") }, { QStringLiteral("shareType"), type } };
            // A null string leaves the key out, while an empty one that is not null adds it
            // without text. That makes three separate cases: no additional info, some, and an
            // empty one that must not produce empty brackets.
            if (!additional.isNull()) {
                value.insert(QStringLiteral("shareWithAdditionalInfo"), additional);
            }
            return QJsonObject { { QStringLiteral("label"), label }, { QStringLiteral("value"), value } };
        };
        QTest::newRow("user") << entry(QStringLiteral("Ann"), 0) << QStringLiteral("Ann");
        QTest::newRow("additional info") << entry(QStringLiteral("Ann"), 0, QStringLiteral("Sales")) << QStringLiteral("Ann (Sales)");
        QTest::newRow("empty additional info") << entry(QStringLiteral("Ann"), 0, QString(u""_s)) << QStringLiteral("Ann");
        QTest::newRow("group") << entry(QStringLiteral("staff"), 1) << QStringLiteral("staff (group)");
        QTest::newRow("email") << entry(QStringLiteral("a@b"), 4) << QStringLiteral("a@b (email)");
        QTest::newRow("remote") << entry(QStringLiteral("far"), 6) << QStringLiteral("far (remote)");
        QTest::newRow("team") << entry(QStringLiteral("crew"), 7) << QStringLiteral("crew (team)");
        QTest::newRow("room") << entry(QStringLiteral("chat"), 10) << QStringLiteral("chat (conversation)");
        QTest::newRow("markup stays text") << entry(QStringLiteral("<b>x</b>"), 1) << QStringLiteral("<b>x</b> (group)");
        // Both fields have the wrong JSON type. The parser still has to return an object, since
        // the test calls format() on the result without checking for null.
        QTest::newRow("broken entry") << QJsonObject { { QStringLiteral("label"), 5 }, { QStringLiteral("value"), QStringLiteral("x") } }
                                      << QString();
    }

    void shareeTexts()
    {
        QFETCH(QJsonObject, entry);
        QFETCH(QString, format);
        QCOMPARE(ShareeModel::parseSharee(entry)->format(), format);
    }

    void itemsThatCannotBeShared()
    {
        // outside every sync folder: no rows and no request
        ShareModel outside;
        // This model was given no sync folders at all, so no path can be matched to a server item
        // and everything below can be checked at once, without waiting.
        outside.setAccountState(_state.data());
        outside.setLocalPath(_local.filePath(QStringLiteral("elsewhere/file")));
        QCOMPARE(outside.rowCount(), 0);
        QCOMPARE(_server->requests().size(), 0);

        // the journal says no resharing and the server grants nothing: no share manager, no share request
        addRecord(QStringLiteral("a.txt"), ROdidEnums::ItemTypeFile, QStringLiteral("GD"));
        // Journal and server have to say the same here. The model also asks the server about the
        // item, and a grant from there would win, as the last part of this test shows.
        QVERIFY(_server->setConfig(QJsonObject { { QStringLiteral("permissions"),
            QJsonObject { { QStringLiteral("alice"), QJsonObject { { QStringLiteral("/Docs/a.txt"), QStringLiteral("GD") } } } } } }));
        auto model = openModel(QStringLiteral("a.txt"));
        QVERIFY(!model->canShare());
        // Waits for the request as well as for the end of the fetch, because fetchOngoing() alone
        // could be false before the question was asked. Only then does the second canShare() check
        // cover the state after the server's answer.
        QTRY_VERIFY(!model->fetchOngoing() && !requestsTo(*_server, QStringLiteral("/Docs/a.txt")).isEmpty());
        QVERIFY(!model->canShare());
        QCOMPARE(shareRequests(*_server).size(), 0);

        // the server grants sharing after all: the share manager starts then
        QVERIFY(_server->setConfig(QJsonObject { { QStringLiteral("permissions"), QJsonObject { { QStringLiteral("alice"), QJsonValue() } } } }));
        // The null sent above stands in place of alice's entry, so the restriction no longer
        // applies. The journal still holds "GD", which means the change to shareable can only come
        // from the server's answer.
        auto granted = openModel(QStringLiteral("a.txt"));
        QTRY_VERIFY(granted->canShare() && settled(*granted));
        QVERIFY(!shareRequests(*_server).isEmpty());
    }

    void suffixPlaceholderSharesTheServerName()
    {
        addRecord(QStringLiteral("a.txt.vorlan"), ROdidEnums::ItemTypeVirtualFile);
        auto model = openModel(QStringLiteral("a.txt.vorlan"));
        // Read without waiting, so the suffix is removed from local knowledge alone, and the first
        // share request further down already uses the server's name.
        QCOMPARE(model->sharePath(), QStringLiteral("/Docs/a.txt"));
        QTRY_VERIFY(settled(*model));
        QCOMPARE(params(shareRequests(*_server).first()).value(QStringLiteral("path")), QStringLiteral("/Docs/a.txt"));
    }

    void switchingItemsDropsTheOldReplies()
    {
        // This first model only supplies the private link of "sub", to compare with later.
        auto subModel = openModel(QStringLiteral("sub"));
        QSignalSpy subLink(subModel.get(), &ShareModel::internalLinkReady);
        QTRY_VERIFY(settled(*subModel) && subLink.count() == 1);
        const auto linkOfSub = subModel->index(rowOfType(*subModel, Share::TypeInternalLink)).data(ShareModel::LinkRole);

        auto model = openModel(QStringLiteral("sub"));
        // The path changes before the event loop has run, so the replies for "sub" are still
        // outstanding when "a.txt" becomes the item. If one of them were taken as current, there
        // would be a second internal link or the link of "sub" in the row.
        model->setLocalPath(localPath(QStringLiteral("a.txt")));
        QSignalSpy internalLink(model.get(), &ShareModel::internalLinkReady);
        QTRY_VERIFY(settled(*model) && internalLink.count() == 1);
        QCOMPARE(rowTypes(*model).count(Share::TypeInternalLink), 1);
        QCOMPARE(model->sharePath(), QStringLiteral("/Docs/a.txt"));
        QVERIFY(model->index(rowOfType(*model, Share::TypeInternalLink)).data(ShareModel::LinkRole) != linkOfSub);
        // every share request of the model was for the new item, after the first pair for the old one
        const auto fetches = shareRequests(*_server);
        QCOMPARE(params(fetches.last()).value(QStringLiteral("path")), QStringLiteral("/Docs/a.txt"));
    }

    void itemSharedByAnotherUser()
    {
        QVERIFY(makeFolder(*_server, QStringLiteral("Team"), QStringLiteral("bob"), QStringLiteral("pw")));
        const auto tomorrow = QDate::currentDate().addDays(1).toString(Qt::ISODate);
        // Sent directly in bob's name, because the scene's models act for alice and could not
        // create a share that is given to her. Share type 0 is a user share.
        const auto reply = _server->request("POST",
            QUrl(_server->url().toString() + QStringLiteral("ocs/v2.php/apps/files_sharing/api/v1/shares?format=json")),
            QStringLiteral("path=/Team&shareType=0&shareWith=alice&expireDate=%1").arg(tomorrow).toUtf8(),
            { { "Content-Type", "application/x-www-form-urlencoded" } }, QStringLiteral("bob"), QStringLiteral("pw"));
        QCOMPARE(reply.status, 200);
        auto account = _state->account();
        // The received folder lies in the root of alice's files, outside "Docs", so a further sync
        // folder for "/" is needed to give it a local path.
        _syncFolders->records.append(makeSyncFolder(QStringLiteral("root"), account, _local.filePath(QStringLiteral("root")), QStringLiteral("/")));
        ShareModel model(_syncFolders.get(), _folderCommands.get());
        model.setAccountState(_state.data());
        model.setLocalPath(_local.filePath(QStringLiteral("root/Team")));
        QTRY_VERIFY(model.displayShareOwner());
        // Taken out again before the values are compared, so that a failing check does not leave
        // it in the list for later tests. The model keeps the owner and expiry it has already
        // read.
        _syncFolders->records.removeLast();
        QCOMPARE(model.shareOwnerDisplayName(), QStringLiteral("Bob"));
        QVERIFY(model.shareOwnerAvatar().startsWith(QStringLiteral("image://avatars/user-id=bob/local-account:")));
        QVERIFY(model.sharedWithMeExpires());
        QCOMPARE(model.sharedWithMeRemainingTimeString(), QStringLiteral("1 day"));
    }

    void sortedOrder()
    {
        auto account = _state->account();
        // Needs no server: ids are made from the label, so "a" gives "a-id" and a link without a
        // label gives "-id".
        auto link = [&](const QString &label) {
            return SharePtr(QSharedPointer<LinkShare>::create(account, _syncFolders.get(), _folderCommands.get(), label + QStringLiteral("-id"), QString(), QString(), QString(), QString(), QString(),
                Share::PermissionRead, false, QUrl(), QDate(), QString(), label, false));
        };
        // The cast works because share types and sharee types use the same numbers for recipients.
        // A share without a name gets no sharee, so the sort order has to cope with a null one.
        auto shareOf = [&](Share::ShareType type, const QString &name) {
            return SharePtr::create(account, _syncFolders.get(), _folderCommands.get(), name, QString(), QString(), QString(), QString(), type, false,
                Share::PermissionRead, name.isEmpty() ? ShareePtr() : ShareePtr::create(name, name, static_cast<Sharee::Type>(type)));
        };
        // The list is deliberately out of order, and it mixes labelled and unlabelled links as
        // well as names in upper and lower case.
        const QList<SharePtr> shares { shareOf(Share::TypeInternalLink, {}), shareOf(Share::TypeGroup, QStringLiteral("staff")),
            shareOf(Share::TypeUser, QStringLiteral("bob")), shareOf(Share::TypeUser, QStringLiteral("Zed")), link(QStringLiteral("b")),
            shareOf(Share::TypeSecureFileDropPlaceholderLink, {}), link(QString()), link(QStringLiteral("a")),
            shareOf(Share::TypePlaceholderLink, {}), shareOf(Share::TypeRoom, QStringLiteral("chat")) };
        // A plain item model is enough as a source, because the share is read through ShareRole,
        // and it allows combinations that a single item on the server would not produce. The
        // source takes ownership of the items appended to it.
        QStandardItemModel source;
        for (const auto &share : shares) {
            auto *item = new QStandardItem;
            item->setData(QVariant::fromValue(share), ShareModel::ShareRole);
            item->setData(share->getId(), Qt::DisplayRole);
            source.appendRow(item);
        }
        SortedShareModel sorted;
        sorted.setSourceModel(&source);
        QStringList order;
        for (int row = 0; row < sorted.rowCount(); ++row) {
            const auto share = sorted.index(row, 0).data(ShareModel::ShareRole).value<SharePtr>();
            order << QStringLiteral("%1:%2").arg(share->getShareType()).arg(share->getId());
        }
        // The groups do not follow the numbers: -1 comes first and -2 last, with 3, -3, 0, 1 and
        // 10 between them. Among links the unlabelled one leads, then the labels follow. "Zed"
        // stands before "bob" because capital Z, code 90, comes before small b, code 98.
        QCOMPARE(order, (QStringList { u"-1:"_s, u"3:-id"_s, u"3:a-id"_s, u"3:b-id"_s, u"-3:"_s, u"0:Zed"_s, u"0:bob"_s, u"1:staff"_s, u"10:chat"_s, u"-2:"_s }));
    }

    void modelsAreQmlTypes()
    {
        // Both QML tests register the module so that each can run alone; in a full run it happens
        // twice in one process.
        registerDesktopClientQmlModule();
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(R"(
import QtQuick
import com.brelmont.desktopclient as BM
Item {
    property int globalRow: BM.sharee.LookupServerSearch
    property var shares: BM.SortedShareModel { sourceModel: BM.ShareModel {} }
    property var sharees: BM.ShareeModel {}
}
)", QUrl());
        std::unique_ptr<QObject> item(component.create());
        QVERIFY2(item, qPrintable(component.errorString()));
        // An enum value that did not resolve would leave the int property at 0, so this shows that
        // the enum is reachable from QML and fixes its number there.
        QCOMPARE(item->property("globalRow").toInt(), 999);
        QVERIFY(qvariant_cast<QObject *>(item->property("shares"))->inherits("Quarn::SortedShareModel"));
    }

    // The share view makes its model in QML and hands it the sync folders: until then the model has no folder to
    // ask the server about and shows nothing; once it has them it lists the item's shares. Folders that go away
    // leave it showing what it had.
    void modelMadeInQmlWaitsForItsFolders()
    {
        registerDesktopClientQmlModule();
        QQmlEngine engine;
        QQmlComponent component(&engine);
        component.setData(R"(
import QtQuick
import com.brelmont.desktopclient as BM
BM.ShareModel {}
)", QUrl());
        std::unique_ptr<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        auto *model = qobject_cast<ShareModel *>(object.get());
        QVERIFY(model);
        QCOMPARE(model->syncFolders(), nullptr);
        model->setAccountState(_state.data());
        model->setLocalPath(localPath(QStringLiteral("sub")));
        // Account and path are set, but without folders the path has no counterpart on the server,
        // so the model stays empty and idle instead of reporting an error.
        QCOMPARE(model->rowCount(), 0);
        QVERIFY(!model->fetchOngoing());
        QVERIFY(model->sharePath().isEmpty());
        QVERIFY(shareRequests(*_server).isEmpty());

        QSignalSpy given(model, &ShareModel::syncFoldersChanged);
        // The pointer is cast to the base class because the variant has to hold the property's own
        // pointer type; setProperty returns false if it cannot convert. Path and account were set
        // earlier, so this call is what starts the fetch.
        QVERIFY(object->setProperty("syncFolders", QVariant::fromValue(static_cast<SyncFolders *>(_syncFolders.get()))));
        QCOMPARE(given.count(), 1);
        QCOMPARE(model->syncFolders(), _syncFolders.get());
        // The two rows are the link placeholder and the internal link, as for any shareable item
        // without shares.
        QTRY_VERIFY(settled(*model) && model->rowCount() == 2);
        QCOMPARE(model->sharePath(), QStringLiteral("/Docs/sub"));

        // Saved because the scene's folder object is about to be destroyed, and the later tests
        // need the same folders in its replacement.
        const auto records = _syncFolders->records;
        // Goes before the sync folders because it was created with a pointer to them; below, the
        // two are built again in the opposite order.
        _folderCommands.reset();
        _syncFolders.reset();
        // Nobody tells the model that the folders are gone, so it has to notice their destruction
        // itself and not keep a dangling pointer. The rows it already had stay.
        QCOMPARE(model->syncFolders(), nullptr);
        QCOMPARE(model->rowCount(), 2);
        _syncFolders = std::make_unique<FakeSyncFolders>();
        _folderCommands = std::make_unique<FakeFolderCommands>(_syncFolders.get());
        _syncFolders->records = records;
    }

    void generatedPasswords()
    {
        static const QRegularExpression digit(QStringLiteral("[0-9]"));
        static const QRegularExpression upper(QStringLiteral("[A-Z]"));
        static const QRegularExpression lower(QStringLiteral("[a-z]"));
        static const QRegularExpression special(QStringLiteral("[^0-9A-Za-z]"));
        QSet<QString> seen;
        // The result is random, so a character class missing once in a while would show up only
        // over many runs.
        for (int i = 0; i < 2000; ++i) {
            const auto password = ShareModel::generatePassword();
            QVERIFY2(password.size() >= 24 && password.size() <= 28, qPrintable(password));
            for (const auto *pattern : { &digit, &upper, &lower, &special }) {
                QVERIFY2(password.contains(*pattern), qPrintable(password));
            }
            for (const auto c : password) {
                // Codes 33 to 126 are the visible ASCII characters; the space at 32 and control
                // characters are left out.
                QVERIFY2(c.unicode() >= 33 && c.unicode() <= 126, qPrintable(password));
            }
            seen.insert(password);
        }
        // The set drops duplicates, so any repeated password would make it smaller than the number
        // of runs.
        QCOMPARE(seen.size(), 2000);
    }

    void shareeSearch()
    {
        ShareeModel model;
        QAbstractItemModelTester tester(&model);
        model.setAccountState(_state.data());
        model.setShareItemIsFolder(true);
        QSignalSpy ready(&model, &ShareeModel::shareesReady);
        // The three texts follow each other without the event loop running, as in fast typing.
        // Only the last one may lead to a request, which the count of 1 below confirms.
        model.setSearchString(QStringLiteral("b"));
        model.setSearchString(QStringLiteral("bo"));
        model.setSearchString(QStringLiteral("bob"));
        QTRY_VERIFY(model.rowCount() > 0 && !model.fetchOngoing());
        auto searches = requestsTo(*_server, QStringLiteral("/sharees"));
        QCOMPARE(searches.size(), 1);
        QCOMPARE(params(searches.first()).value(QStringLiteral("search")), QStringLiteral("bob"));
        // Follows from setShareItemIsFolder(true) above; the server is told what kind of item is
        // to be shared.
        QCOMPARE(params(searches.first()).value(QStringLiteral("itemType")), QStringLiteral("folder"));
        QStringList texts;
        for (int row = 0; row < model.rowCount(); ++row) {
            texts << model.index(row).data(Qt::DisplayRole).toString();
        }
        // Two of the rows are matches from the server; the third is an entry the model adds so
        // that the user can widen the search.
        QCOMPARE(texts, (QStringList { u"Bobby"_s, u"Bob"_s, u"Search globally"_s }));
        QCOMPARE(model.index(1).data(ShareeModel::AutoCompleterStringMatchRole).toString(), QStringLiteral("Bob (bob)"));

        // A recipient who already has a share is not offered.
        model.setShareeBlocklist({ QVariant::fromValue(ShareePtr::create(QStringLiteral("bob"), QString(), Sharee::User)) });
        // The blocked sharee was given no display name, so it is recognised by its id. The three
        // rows drop to two straight away, without a new request.
        QCOMPARE(model.rowCount(), 2);

        QVERIFY(_server->clearRequests());
        model.searchGlobally();
        QTRY_VERIFY(model.rowCount() > 0 && !model.fetchOngoing());
        searches = requestsTo(*_server, QStringLiteral("/sharees"));
        QCOMPARE(searches.size(), 1);
        QCOMPARE(params(searches.first()).value(QStringLiteral("lookup")), QStringLiteral("true"));
        const auto last = model.index(model.rowCount() - 1);
        QCOMPARE(last.data(ShareeModel::TypeRole).toInt(), static_cast<int>(Sharee::LookupServerSearchResults));
        QCOMPARE(last.data(Qt::DisplayRole).toString(), QStringLiteral("Global search results"));
        // The global search holds for one request only; the next text typed is searched for
        // locally again.
        QCOMPARE(model.lookupMode(), ShareeModel::LookupMode::LocalSearch);

        // A reply for an older text never replaces the newer one.
        model.setSearchString(QStringLiteral("nobody-at-all"));
        // Sends the request for the old text at once instead of waiting for typing to pause, so
        // that two searches are really under way when "bobby" is set.
        model.fetch();
        model.setSearchString(QStringLiteral("bobby"));
        QTRY_VERIFY(model.rowCount() > 0 && !model.fetchOngoing());
        QCOMPARE(model.index(0).data(Qt::DisplayRole).toString(), QStringLiteral("Bobby"));
        // Counted since the log was last cleared: the global search, the one for "nobody-at-all"
        // and the one for "bobby". It shows that the outdated search was in fact sent and its
        // reply did not end up in the rows.
        QCOMPARE(requestsTo(*_server, QStringLiteral("/sharees")).size(), 3);
    }
};

// The class with Q_OBJECT is defined in this source file and not in a header, so the generated moc
// code has to be included after it; without it the meta object that finds and runs the test slots
// would be undefined.
QTEST_MAIN(TestShareModel)
#include "testsharemodel.moc"
