// When the ringing of an incoming call ends: the call state checker against the test server's call participants,
// on a clock the test advances by hand. Who is in the call (nobody, the own user, others), the API of each server
// generation, replies that say nothing (no list, errors), the 60 s limit from the last start, one request at a
// time, and tokens that must stay one path segment.
#include "callstatechecker.h"
#include "configfile.h"
#include "jsonapijob.h"

#include "accountstatetestutils.h"
#include "activitieswindowtestutils.h"
#include "davjobtestutils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace DavJobTest;
using namespace std::chrono_literals;

namespace {
// The user of connectedActivityAccount.
const auto ownUser = u"alice"_s;
} // namespace

class TestCallStateChecker : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    std::unique_ptr<BrelmontTestServer> _server;
    std::unique_ptr<ManualCallClock> _clock;
    int _rooms = 0;
    QString _room;

    QExplicitlySharedDataPointer<ManualAccountState> makeState(const QString &serverVersion = u"34.0.4"_s)
    {
        return connectedActivityAccount(_server->url(), serverVersion);
    }

    void setParticipants(const QString &token, const QStringList &users)
    {
        const auto reply = _server->request("POST", _server->url(u"/__control/calls"_s),
            QJsonDocument(QJsonObject { { u"token"_s, token }, { u"participants"_s, QJsonArray::fromStringList(users) } })
                .toJson(),
            { { "Content-Type", "application/json" } });
        QCOMPARE(reply.status, 200);
    }

    // The chat requests of this case. A checker of an earlier case may have had one on its way as it went, and
    // the server can log it after this case's reset: each case rings in a room of its own.
    QList<QJsonObject> callRequests()
    {
        QList<QJsonObject> found;
        for (const auto &request : requestsTo(*_server, u"/apps/murmel/"_s)) {
            const auto path = request.value(u"path"_s).toString();
            if (!path.contains(u"/call/room"_s) || path.endsWith(u"/call/"_s + _room)) {
                found << request;
            }
        }
        return found;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_config.isValid());
        ConfigFile::setConfDir(_config.path());
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
    }

    void init()
    {
        QVERIFY(_server->reset());
        _room = u"room%1"_s.arg(++_rooms);
        _clock = std::make_unique<ManualCallClock>();
        _clock->install();
    }

    void cleanup() { _clock.reset(); }

    // What the first answer of the server does to the ringing: it ends when nobody is left in the call or the own
    // user joined it elsewhere; anything else leaves it ringing until the limit.
    void firstAnswer_data()
    {
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<QStringList>("participants");
        QTest::addColumn<QJsonObject>("fault");
        QTest::addColumn<bool>("stops");
        QTest::addColumn<QString>("api");

        const QJsonObject none;
        QTest::newRow("nobody left") << u"34.0.4"_s << QStringList {} << none << true << u"v4"_s;
        QTest::newRow("own user joined") << u"34.0.4"_s << QStringList { u"bob"_s, ownUser } << none << true << u"v4"_s;
        QTest::newRow("others only") << u"34.0.4"_s << QStringList { u"bob"_s } << none << false << u"v4"_s;
        QTest::newRow("own name in another case") << u"34.0.4"_s << QStringList { u"Alice"_s } << none << false << u"v4"_s;
        QTest::newRow("older server, own user joined") << u"21.0.3"_s << QStringList { ownUser } << none << true << u"v1"_s;
        QTest::newRow("older server, others only") << u"21.0.3"_s << QStringList { u"bob"_s } << none << false << u"v1"_s;
        const auto answer = [](int status, const QJsonValue &data) {
            return QJsonObject { { u"path"_s, u"/apps/murmel/"_s }, { u"count"_s, -1 }, { u"status"_s, status },
                { u"body"_s,
                    QString::fromUtf8(QJsonDocument(QJsonObject { { u"ocs"_s,
                                                        QJsonObject { { u"meta"_s, QJsonObject { { u"statuscode"_s, status } } },
                                                            { u"data"_s, data } } } })
                            .toJson(QJsonDocument::Compact)) },
                { u"headers"_s, QJsonObject { { u"Content-Type"_s, u"application/json"_s } } } };
        };
        QTest::newRow("participants not a list") << u"34.0.4"_s << QStringList {}
                                                 << answer(200, QJsonObject { { u"actorId"_s, ownUser } }) << false
                                                 << u"v4"_s;
        QTest::newRow("no data at all") << u"34.0.4"_s << QStringList {} << answer(200, QJsonValue()) << false << u"v4"_s;
        QTest::newRow("server error") << u"34.0.4"_s << QStringList {} << answer(500, QJsonArray {}) << false << u"v4"_s;
    }

    void firstAnswer()
    {
        QFETCH(QString, serverVersion);
        QFETCH(QStringList, participants);
        QFETCH(QJsonObject, fault);
        QFETCH(bool, stops);
        QFETCH(QString, api);

        if (!serverVersion.startsWith(u"34"_s)) {
            QVERIFY(_server->setConfig({ { u"version"_s, serverVersion + u".1"_s } }));
        }
        setParticipants(_room, participants);
        if (!fault.isEmpty()) {
            QVERIFY(_server->addFault(fault));
        }
        auto state = makeState(serverVersion);
        CallStateChecker checker;
        QSignalSpy stopped(&checker, &CallStateChecker::stopNotifying);
        checker.setToken(_room);
        checker.setAccountState(state.data());
        QVERIFY(checker.checking());

        // Nothing is asked before the first poll.
        _clock->advance(4999ms);
        QVERIFY(checker.findChildren<JsonApiJob *>().isEmpty());
        _clock->advance(1ms);
        QTRY_COMPARE(callRequests().size(), 1);
        const auto request = callRequests().first();
        QCOMPARE(request.value(u"path"_s).toString(), u"/ocs/v2.php/apps/murmel/api/%1/call/%2"_s.arg(api, _room));
        QVERIFY(request.value(u"query"_s).toString().contains(u"format=json"_s));
        QCOMPARE(header(request, u"OCS-APIREQUEST"_s), QByteArray("true"));

        if (stops) {
            QTRY_COMPARE(stopped.size(), 1);
            QVERIFY(!checker.checking());
            // Stopped means no more polls.
            _clock->advance(60s);
            QCOMPARE(callRequests().size(), 1);
            QCOMPARE(stopped.size(), 1);
            return;
        }
        // The answer has been read once the request is gone; the next poll asks again.
        QTRY_VERIFY(checker.findChildren<JsonApiJob *>().isEmpty());
        QCOMPARE(stopped.size(), 0);
        _clock->advance(5s);
        QTRY_COMPARE(callRequests().size(), 2);
        QTRY_VERIFY(checker.findChildren<JsonApiJob *>().isEmpty());
        QCOMPARE(stopped.size(), 0);
        QVERIFY(checker.checking());
        // Only the limit ends it, 60 s after the start.
        _clock->advance(49999ms);
        QCOMPARE(stopped.size(), 0);
        _clock->advance(1ms);
        QCOMPARE(stopped.size(), 1);
        QVERIFY(!checker.checking());
    }

    // A participant the server lists without an id (a guest, a phone dial-in) is not the own user, not even for an
    // account that has no user id yet: the ringing goes on.
    void participantsWithoutIds()
    {
        const QJsonDocument reply(QJsonObject { { u"ocs"_s,
            QJsonObject { { u"data"_s, QJsonArray { QJsonObject { { u"displayName"_s, u"Guest"_s } } } } } } });
        using State = CallStateChecker::CallState;
        QCOMPARE(CallStateChecker::callStateFromReply(reply, QString(), true), State::Ongoing);
        QCOMPARE(CallStateChecker::callStateFromReply(reply, QString(), false), State::Ongoing);
        QCOMPARE(CallStateChecker::callStateFromReply(reply, ownUser, true), State::Ongoing);
    }

    // A request the server leaves unanswered is the only one out: the polls in between send nothing, and the limit
    // still ends the ringing. The limit counts from the last start.
    void oneRequestAtATimeAndTheLimit()
    {
        setParticipants(_room, { u"bob"_s });
        QVERIFY(_server->addFault({ { u"path"_s, u"/apps/murmel/"_s }, { u"action"_s, u"silent"_s }, { u"count"_s, -1 } }));
        auto state = makeState();
        CallStateChecker checker;
        QSignalSpy stopped(&checker, &CallStateChecker::stopNotifying);
        checker.setToken(_room);
        _clock->advance(30s);
        // Setting the account starts checking anew.
        checker.setAccountState(state.data());
        for (int tick = 1; tick <= 11; ++tick) {
            _clock->advance(5s);
            QCOMPARE(checker.findChildren<JsonApiJob *>().size(), 1);
        }
        QTRY_COMPARE(callRequests().size(), 1);
        QCOMPARE(stopped.size(), 0);
        _clock->advance(5s);
        QCOMPARE(stopped.size(), 1);
        QVERIFY(!checker.checking());
        QVERIFY(_server->clearFaults());
    }

    // Without a connected account or a token nothing is asked; the limit still ends the ringing.
    void nothingToAsk_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("withToken");
        QTest::newRow("account offline") << false << true;
        QTest::newRow("no token") << true << false;
    }

    void nothingToAsk()
    {
        QFETCH(bool, connected);
        QFETCH(bool, withToken);
        const auto token = withToken ? _room : QString();
        setParticipants(_room, {});
        auto state = makeState();
        if (!connected) {
            state->set(AccountState::Disconnected);
        }
        CallStateChecker checker;
        QSignalSpy stopped(&checker, &CallStateChecker::stopNotifying);
        checker.setAccountState(state.data());
        checker.setToken(token);
        _clock->advance(59s);
        QVERIFY(checker.findChildren<JsonApiJob *>().isEmpty());
        QCOMPARE(stopped.size(), 0);
        _clock->advance(1s);
        QCOMPARE(stopped.size(), 1);
        QVERIFY(callRequests().isEmpty());
    }

    // A token is one path segment whatever it holds: the request reaches that conversation (whose call is empty,
    // so the ringing stops), not a path split at "/", cut at "?" or "#", or decoded once too often.
    void tokenIsOneSegment_data()
    {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("segment");
        QTest::newRow("slash") << u"ab/cd"_s << u"ab%2Fcd"_s;
        QTest::newRow("question mark") << u"ab?x=1"_s << u"ab%3Fx%3D1"_s;
        QTest::newRow("hash") << u"ab#cd"_s << u"ab%23cd"_s;
        QTest::newRow("percent") << u"ab%2Fcd"_s << u"ab%252Fcd"_s;
        // No URL can name it: nothing is asked, and the limit ends the ringing.
        QTest::newRow("dot segment") << u".."_s << QString();
        QTest::newRow("blank and umlaut") << u"R\u00fcm 1"_s << u"R%C3%BCm%201"_s;
    }

    void tokenIsOneSegment()
    {
        QFETCH(QString, token);
        QFETCH(QString, segment);
        setParticipants(token, {});
        setParticipants(u"ab"_s, { u"bob"_s });
        auto state = makeState();
        CallStateChecker checker;
        QSignalSpy stopped(&checker, &CallStateChecker::stopNotifying);
        checker.setAccountState(state.data());
        checker.setToken(token);
        _clock->advance(5s);
        if (segment.isEmpty()) {
            QVERIFY(checker.findChildren<JsonApiJob *>().isEmpty());
            _clock->advance(55s);
            QCOMPARE(stopped.size(), 1);
            QVERIFY(callRequests().isEmpty());
            return;
        }
        QTRY_COMPARE(stopped.size(), 1);
        QCOMPARE(callRequests().first().value(u"path"_s).toString(), u"/ocs/v2.php/apps/murmel/api/v4/call/"_s + segment);
    }
};

QTEST_GUILESS_MAIN(TestCallStateChecker)
#include "testcallstatechecker.moc"
