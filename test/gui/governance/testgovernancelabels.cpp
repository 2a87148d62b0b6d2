// Governance labels against the test server: the request paths, the readiness of the jobs, replies that no
// longer match, and the labels dialog as a user drives it: its three lists loaded, toggles applied as POST and
// DELETE requests, one refresh each after the last request, and what the lists show afterwards.

#include "configfile.h"
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"
#include "faketrayhost.h"
#include "installedusermodel.h"
#include "governance/governancelabelslistmodel.h"
#include "governance/governancenetworkjob.h"

#include "governancetestutils.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace Qt::StringLiterals;
using GovernanceTest::requestsTo;

// Drives the governance jobs and the dialog's list models against one test server shared by all
// test functions, while init gives each function a fresh fixture, a remote report.pdf and an empty
// request log. Results are checked from both sides: signals and rows on the client, the request
// log and the stored labels on the server. Tests that prepare something through the server clear
// the log again, so that counts and order cover only the step under test. cleanup removes injected
// faults before the next function starts.
class TestGovernanceLabels : public QObject
{
    Q_OBJECT

    // The program's sync folders, made before the tray's models that QML reaches read them.
    FakeSyncFolders _syncFolders;
    FakeFolderCommands _folderCommands { &_syncFolders };
    // The tray the users show themselves through.
    FakeTrayHost _tray;
    // Takes the addresses of the three fakes above, so it has to be declared after them.
    InstalledUserModel _users { &_syncFolders, &_folderCommands, &_tray };

    QTemporaryDir _config;
    std::unique_ptr<BrelmontTestServer> _server;
    // Constructed with a reference to the server, so it is declared after it and destroyed before
    // it.
    std::unique_ptr<SyncFixture> _fx;
    QString _fileId;
    // The number at the front of _fileId without its padding; request paths and the server's label
    // store use this form.
    QString _numericId;

    // Reads the server's own label store, past the client code. It is keyed by numeric id, so
    // {"4711":{"hold":["20"]}} gives {"hold":["20"]} for file 4711. A file without an entry, or a
    // reply that is not JSON, gives an empty object.
    QJsonObject serverLabels()
    {
        const auto reply = _server->request("GET", _server->url(u"__control/governance"_s));
        return QJsonDocument::fromJson(reply.body).object().value(_numericId).toObject();
    }

    // Writes each row as its label id, with "*" when selected: "10*", "11". One comparison then
    // covers order, ids and selection.
    static QStringList rows(const GovernanceLabelsListModel &model)
    {
        QStringList result;
        for (int row = 0; row < model.rowCount(); ++row) {
            const auto index = model.index(row);
            result << index.data(GovernanceLabelsListModel::IdRole).toString()
                    + (index.data(GovernanceLabelsListModel::SelectedRole).toBool() ? u"*"_s : QString());
        }
        return result;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(_config.isValid());
        // Done before the first fixture makes an account, so that settings go to the temporary
        // directory and not to the user's own.
        QVERIFY(ConfigFile::setConfDir(_config.path()));
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
    }

    void init()
    {
        _fx = std::make_unique<SyncFixture>(*_server);
        // setUp returns an error text, empty on success; comparing it prints the reason when it
        // fails.
        QCOMPARE(_fx->setUp(), QString());
        QVERIFY(_fx->putRemote(u"report.pdf"_s));
        _fileId = GovernanceTest::fileId(*_fx, u"report.pdf"_s);
        QVERIFY(!_fileId.isEmpty());
        _numericId = GovernanceNetworkJob::entityIdWord(_fileId);
        // Comes last, as the upload and the id lookup above send requests of their own.
        QVERIFY(_server->clearRequests());
    }

    // Runs after a failed test function too, so a delay or error injected there does not reach the
    // next one.
    void cleanup() { QVERIFY(_server->clearFaults()); }

    // --- the requests -----------------------------------------------------------------------------------------

    void entityIdWord_data()
    {
        QTest::addColumn<QString>("entityId");
        QTest::addColumn<QString>("word");
        // Reading stops at the first character that is not a digit, and leading zeros go:
        // 00004711abc becomes 4711.
        QTest::newRow("padded with letters after") << u"00004711abc"_s << u"4711"_s;
        QTest::newRow("eight digits") << u"00000042"_s << u"42"_s;
        // Eight digits are only the padded width, so a longer number must not be cut there.
        QTest::newRow("nine digits are all read") << u"123456789"_s << u"123456789"_s;
        QTest::newRow("ten digits of a long id") << u"1234567890ocinstance"_s << u"1234567890"_s;
        // Where no number can be read, the word is -1 and not an empty path segment.
        QTest::newRow("letters only") << u"abc"_s << u"-1"_s;
        QTest::newRow("empty") << QString() << u"-1"_s;
        // Twenty nines exceed 18446744073709551615, the largest unsigned 64-bit value; the result
        // is -1, not a wrapped number that could belong to another file.
        QTest::newRow("beyond 64 bits") << u"99999999999999999999"_s << u"-1"_s;
        // These are Arabic-Indic digits, which QChar::isDigit accepts, so a check built on it
        // would let them through.
        QTest::newRow("other digits than ASCII") << u"\u0663\u0664"_s << u"-1"_s;
    }

    void entityIdWord()
    {
        QFETCH(QString, entityId);
        QFETCH(QString, word);
        QCOMPARE(GovernanceNetworkJob::entityIdWord(entityId), word);
    }

    void requestsGoWhereTheyBelong()
    {
        GetAvailableGovernanceLabels available;
        available.setAccount(_fx->account());
        QSignalSpy typeChanged(&available, &TypedGovernanceNetworkJob::labelTypeChanged);
        QSignalSpy idChanged(&available, &GovernanceNetworkJob::entityIdChanged);
        QSignalSpy started(&available, &GovernanceNetworkJob::started);
        QSignalSpy finished(&available, &GovernanceNetworkJob::finished);
        available.start(Governance::LegalHold, u"1234567890ocinstance"_s);
        // This start sets type and id itself. The three signals are counted with no event loop in
        // between, so they have to be emitted before start returns.
        QCOMPARE(typeChanged.count(), 1);
        QCOMPARE(idChanged.count(), 1);
        QCOMPARE(started.count(), 1);
        // a file id of ten digits is that file, not another one's first eight digits
        QSignalSpy failed(&available, &GovernanceNetworkJob::finishedWithError);
        // Attaching the spy after start loses nothing, as the reply can only be handled once wait
        // runs the event loop.
        QVERIFY(failed.wait());
        QCOMPARE(failed.first().at(0).toInt(), 998);

        ApplyGovernanceLabel apply;
        apply.setAccount(_fx->account());
        apply.setLabelType(Governance::LegalHold);
        apply.setEntityId(_fileId);
        QSignalSpy applied(&apply, &GovernanceNetworkJob::finished);
        // Here type and id were set beforehand, and start takes only the label id.
        apply.start(u"20"_s);
        QVERIFY(applied.wait());
        DeleteGovernanceLabel remove;
        remove.setAccount(_fx->account());
        remove.setLabelType(Governance::Retention);
        remove.setEntityId(_fileId);
        QSignalSpy removed(&remove, &GovernanceNetworkJob::finishedWithError);
        remove.start(u"b?c#d"_s); // an id that is data, not a query: unknown to the server
        QVERIFY(removed.wait());
        // The log order is fixed because each request is awaited before the next starts. The type
        // is lower case when labels are listed and upper case when one is applied or removed. Left
        // unencoded, the "?" in the last id would begin a query and the path would name label b.
        QCOMPARE(requestsTo(*_server, u"/apps/governance/"_s),
            QStringList({
                u"GET /ocs/v2.php/apps/governance/v1/labels/FILES/1234567890/hold/available"_s,
                u"POST /ocs/v2.php/apps/governance/v1/labels/FILES/%1/HOLD/20"_s.arg(_numericId),
                u"DELETE /ocs/v2.php/apps/governance/v1/labels/FILES/%1/RETENTION/b%3Fc%23d"_s.arg(_numericId),
            }));
        // Only the applied label is stored; the refused removal left nothing behind.
        QCOMPARE(serverLabels().value(u"hold"_s).toArray(), QJsonArray { u"20"_s });
    }

    void jobsThatAreNotReadySendNothing_data()
    {
        QTest::addColumn<bool>("withLabelId");
        QTest::addColumn<int>("entityType");
        QTest::newRow("empty label id") << false << int(Governance::EntityType::Files);
        QTest::newRow("mails are not served") << true << int(Governance::EntityType::Mails);
        QTest::newRow("a label id of two segments") << true << int(Governance::EntityType::Files);
    }

    void jobsThatAreNotReadySendNothing()
    {
        QFETCH(bool, withLabelId);
        QFETCH(int, entityType);
        // The row's name picks the label id, so renaming that row changes what it tests. Put into
        // the path as it is, "../20" would climb out of the label type's segment.
        const QString labelId = QString::fromLatin1(QTest::currentDataTag()).contains(u"segments"_s) ? u"../20"_s : u"1"_s;
        ApplyGovernanceLabel apply;
        apply.setAccount(_fx->account());
        apply.setLabelType(Governance::Sensitivity);
        apply.setEntityId(_fileId);
        apply.setEntityType(Governance::EntityType(entityType));
        QSignalSpy started(&apply, &GovernanceNetworkJob::started);
        QSignalSpy failed(&apply, &GovernanceNetworkJob::finishedWithError);
        apply.start(withLabelId ? labelId : QString());
        // Checked right after start without waiting: a job that is not ready reports its error
        // before start returns.
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.first(), QVariantList({ 500, QString() }));
        QCOMPARE(started.count(), 0);
        QCOMPARE(requestsTo(*_server, u"/apps/governance/"_s), QStringList());
    }

    void onlyTheLatestReplyCounts()
    {
        // the first request's reply comes last; it tells what held before the second was asked
        QVERIFY(_server->addFault({ { u"path"_s, u"/sensitivity/available"_s }, { u"action"_s, u"delay"_s },
            { u"delay_ms"_s, 800 } }));
        GetAvailableGovernanceLabels available;
        available.setAccount(_fx->account());
        QSignalSpy finished(&available, &GovernanceNetworkJob::finished);
        // Counts replies at the access manager, below the job. The job's own finished signal could
        // not show that the outdated reply had arrived at all.
        QSignalSpy replies(_fx->account()->networkAccessManager(), &QNetworkAccessManager::finished);
        available.start(Governance::Sensitivity, _fileId);
        // Started while the first request is still open. The first reply is held for 800 ms, so
        // this one's answer arrives before it.
        available.start(Governance::Retention, _fileId);
        // both replies have come, the delayed one last, and only the latest request's was reported
        QTRY_COMPARE_WITH_TIMEOUT(replies.count(), 2, 10000);
        // Gives any handling still queued for the late reply its turn, so that a wrongly reported
        // second result would be counted below.
        QCoreApplication::processEvents();
        QCOMPARE(finished.count(), 1);
        const auto data = finished.first().first().toJsonDocument().object()[u"ocs"_s][u"data"_s].toArray();
        // Label 10 is a retention label, whereas the sensitivity labels are 1 to 3, so the id
        // tells which request was reported.
        QCOMPARE(data.first()[u"id"_s].toString(), u"10"_s);
    }

    // --- the dialog -------------------------------------------------------------------------------------------

    void dialogAppliesTheTogglesAndShowsTheServersState()
    {
        // retention 10 is on the file already
        QCOMPARE(_server->request("POST", _server->url(u"ocs/v2.php/apps/governance/v1/labels/FILES/%1/RETENTION/10"_s.arg(_numericId)), {},
            { { "OCS-APIREQUEST", "true" } }).status, 200);
        // The POST that prepared the file must not count among the three requests expected below.
        QVERIFY(_server->clearRequests());

        GovernanceTest::DialogScene scene;
        QVERIFY(scene.open(_fx->account(), u"report.pdf"_s, _fileId));
        auto *sensitivity = scene.child<GovernanceLabelsListModel>("sensitivityLabelsModel");
        auto *retention = scene.child<GovernanceLabelsListModel>("retentionLabelsModel");
        auto *hold = scene.child<GovernanceLabelsListModel>("legalHoldLabelsModel");
        auto *buttons = scene.child<QQuickItem>("buttonBox");
        auto *apply = scene.child<QObject>("applyButton");
        // All five are checked together before one of them is dereferenced.
        QVERIFY(sensitivity && retention && hold && buttons && apply);
        QTRY_COMPARE(rows(*sensitivity), QStringList({ u"1"_s, u"2"_s, u"3"_s }));
        QTRY_COMPARE(rows(*retention), QStringList({ u"10*"_s, u"11"_s }));
        QTRY_COMPARE(rows(*hold), QStringList({ u"20"_s }));
        // One GET for each list; opening the dialog sends nothing else to the governance paths.
        QCOMPARE(requestsTo(*_server, u"/apps/governance/"_s).size(), 3);
        QCOMPARE(buttons->isEnabled(), false);

        // toggleLabel takes a row, not a label id: row 1 here is label 2, and row 0 of retention
        // is label 10, which is selected and so gets removed.
        sensitivity->toggleLabel(1);
        retention->toggleLabel(0);
        retention->toggleLabel(1);
        retention->toggleLabel(1); // back: no change for 11
        QVERIFY(retention->hasPendingChanges());
        QCOMPARE(buttons->isEnabled(), true);
        QVERIFY(_server->clearRequests());
        // Raises the button's clicked signal through the meta-object, so its handler runs without
        // a mouse event.
        QVERIFY(QMetaObject::invokeMethod(apply, "clicked"));

        QTRY_COMPARE(rows(*sensitivity), QStringList({ u"1"_s, u"2*"_s, u"3"_s }));
        QTRY_COMPARE(rows(*retention), QStringList({ u"10"_s, u"11"_s }));
        // Matching rows alone do not prove that the requests are over, so the log is read only
        // once neither list is busy.
        QTRY_VERIFY(!sensitivity->busy() && !retention->busy());
        const auto base = u"/ocs/v2.php/apps/governance/v1/labels/FILES/%1/"_s.arg(_numericId);
        const auto sent = requestsTo(*_server, u"/apps/governance/"_s);
        // One POST, one DELETE and one refreshing GET for each of the two changed lists. Label 11,
        // toggled twice, and the untouched hold list send nothing.
        QCOMPARE(sent.size(), 4);
        // The two lists work independently, so order is compared only within a list: its change
        // has to go out before its refresh, or the refresh could show the old state.
        QCOMPARE(sent.indexOf(u"POST "_s + base + u"SENSITIVITY/2"_s) < sent.indexOf(u"GET "_s + base + u"sensitivity/available"_s),
            true);
        QCOMPARE(sent.indexOf(u"DELETE "_s + base + u"RETENTION/10"_s) < sent.indexOf(u"GET "_s + base + u"retention/available"_s),
            true);
        // Removing the last retention label leaves an empty array, while hold has no entry as it
        // was never written.
        QCOMPARE(serverLabels(),
            QJsonObject({ { u"sensitivity"_s, QJsonArray { u"2"_s } }, { u"retention"_s, QJsonArray {} } }));
        QCOMPARE(buttons->isEnabled(), false);
    }

    void dialogShowsAFailedApply()
    {
        GovernanceTest::DialogScene scene;
        QVERIFY(scene.open(_fx->account(), u"report.pdf"_s, _fileId));
        auto *hold = scene.child<GovernanceLabelsListModel>("legalHoldLabelsModel");
        QVERIFY(hold);
        QTRY_COMPARE(rows(*hold), QStringList({ u"20"_s }));
        // Matches only the POST for label 20, so the GET that refreshes the list still gets a true
        // answer.
        QVERIFY(_server->addFault({ { u"method"_s, u"POST"_s }, { u"path"_s, u"/HOLD/20"_s }, { u"status"_s, 500 },
            { u"body"_s, u"{\"ocs\":{\"meta\":{\"statuscode\":500,\"message\":\"Label store is down\"},\"data\":[]}}"_s } }));
        QSignalSpy errors(hold, &GovernanceLabelsListModel::displayError);
        hold->toggleLabel(0);
        // Applied on the model directly, without the dialog's button.
        hold->apply();
        QTRY_COMPARE(errors.count(), 1);
        // The text comes from the message in the reply's OCS meta block, not from the HTTP status.
        QCOMPARE(errors.first().first().toString(), u"Label store is down"_s);
        // the refresh after it brings back what the server has
        QTRY_COMPARE(rows(*hold), QStringList({ u"20"_s }));
        // The failed toggle is dropped rather than kept, so another apply would not send it again.
        QVERIFY(!hold->hasPendingChanges());
    }
};

QTEST_MAIN(TestGovernanceLabels)
#include "testgovernancelabels.moc"
