// The online-status window's model: with a connector that answers when told to and a clock that stands still
// (index rules, requests matched to confirmations by order, clear-at texts, errors), and once through the
// account's real connector against the test server.
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"
#include "faketrayhost.h"
#include "installedusermodel.h"
#include "servicestestutils.h"
#include "userstatustestutils.h"

#include "account.h"
#include "theme.h"
#include "tray/usermodel.h"
#include "userstatusselectormodel.h"

#include <QGuiApplication>
#include <QMetaMethod>
#include <QSignalSpy>
#include <QTest>

using namespace Quarn;
using namespace UserStatusTest;
using OnlineStatus = UserStatus::OnlineStatus;
using ClearStage = UserStatusSelectorModel::ClearStageType;

namespace {
// Upper limit in milliseconds for one wait on the test server. The QTRY macros go on as soon as
// their condition holds, so a large value only costs time when a test fails.
constexpr int waitMs = 20000;
// The moment at which the fixed clock stands, 1772445600 s since the epoch, in UTC so that the
// local time zone has no influence. The expected day counts depend on it: for the year 2100,
// 4102444800 - 1772445600 = 2329999200 s are 26967.6 days, shown as 26968.
const QDateTime now(QDate(2026, 3, 2), QTime(10, 0), Qt::UTC);

// Clears a number of seconds after the status is set, so the text for it does not depend on the
// clock.
Optional<ClearAt> period(qint64 seconds)
{
    ClearAt clearAt;
    clearAt._type = ClearAtType::Period;
    clearAt._period = seconds;
    return clearAt;
}

// Clears at the end of the unit named by the word; the tests use "day", "week" and, as an unknown
// one, "month".
Optional<ClearAt> endOf(const QString &word)
{
    ClearAt clearAt;
    clearAt._type = ClearAtType::EndOf;
    clearAt._endof = word;
    return clearAt;
}

// A fixed moment given relative to the standing clock; a negative number lies in the past.
Optional<ClearAt> at(qint64 secondsFromNow)
{
    ClearAt clearAt;
    clearAt._type = ClearAtType::Timestamp;
    // The sum is made signed and cast afterwards, so at(-30) gives 1772445570 and does not wrap
    // around.
    clearAt._timestamp = static_cast<quint64>(now.toSecsSinceEpoch() + secondsFromNow);
    return clearAt;
}

// Takes the timestamp unsigned and as it is, which allows the largest quint64; a signed offset as
// in at() could not express that.
Optional<ClearAt> absolute(quint64 timestamp)
{
    ClearAt clearAt;
    clearAt._type = ClearAtType::Timestamp;
    clearAt._timestamp = timestamp;
    return clearAt;
}

// Records the model's signals by name, in the order they come.
void recordSignals(UserStatusSelectorModel *model, QStringList *log)
{
    // The model is also the context object, so the connections end with it. The lambdas keep only
    // the pointer to the list, which has to exist whenever the model emits.
    QObject::connect(model, &UserStatusSelectorModel::userIndexChanged, model,
        [log] { *log << QStringLiteral("userIndexChanged"); });
    QObject::connect(model, &UserStatusSelectorModel::errorMessageChanged, model,
        [log] { *log << QStringLiteral("errorMessageChanged"); });
    QObject::connect(model, &UserStatusSelectorModel::busyStatusSupportedChanged, model,
        [log] { *log << QStringLiteral("busyStatusSupportedChanged"); });
    QObject::connect(model, &UserStatusSelectorModel::userStatusLoadedChanged, model,
        [log] { *log << QStringLiteral("userStatusLoadedChanged"); });
    QObject::connect(model, &UserStatusSelectorModel::userStatusChanged, model,
        [log] { *log << QStringLiteral("userStatusChanged"); });
    QObject::connect(model, &UserStatusSelectorModel::clearAtDisplayStringChanged, model,
        [log] { *log << QStringLiteral("clearAtDisplayStringChanged"); });
    QObject::connect(model, &UserStatusSelectorModel::predefinedStatusesChanged, model,
        [log] { *log << QStringLiteral("predefinedStatusesChanged"); });
    QObject::connect(model, &UserStatusSelectorModel::finishOnOnlineStatusSetChanged, model,
        [log] { *log << QStringLiteral("finishOnOnlineStatusSetChanged"); });
    QObject::connect(model, &UserStatusSelectorModel::finished, model, [log] { *log << QStringLiteral("finished"); });
}
} // namespace

// Most tests play the server's part themselves: the model gets its connector from _source, a test
// calls the model, reads what the connector recorded (sent, clears, fetches) and emits the
// connector's signals as the answer. No answer comes by itself, so a test decides how many
// requests are open at a time. Only againstTheServer() uses a real connector, and there the
// answers have to be waited for.
class TestUserStatusSelectorModel : public QObject
{
    Q_OBJECT

    // The program's folders exist before its accounts' model, which reads them.
    FakeSyncFolders _folders;
    FakeFolderCommands _commands { &_folders };
    // The tray the users show themselves through.
    FakeTrayHost _tray;
    // Takes pointers to the three members above. Members are built in the order of their
    // declaration and destroyed in reverse, so this one has to stay below them.
    InstalledUserModel _users { &_folders, &_commands, &_tray };
    // The model is given a plain pointer to this source, so the source has to outlive it.
    std::unique_ptr<FakeSource> _source;
    // Set by makeLoadedModel() only; tests that need a model without a status make a local one.
    std::unique_ptr<UserStatusSelectorModel> _model;

    // The connector of the account at that index, on which a test plays the server. Valid only
    // between init() and cleanup(), while _source exists.
    FakeConnector &connector(int index = 0) { return _source->at(index); }

    // A model pointed at account 0 whose status has arrived.
    void makeLoadedModel(const UserStatus &loaded = status(OnlineStatus::Online))
    {
        // The order matters: setUserIndex() connects the model to the connector, and only after
        // that can the emitted answer reach it.
        _model = std::make_unique<UserStatusSelectorModel>(_source.get(), std::make_unique<FixedClock>(now));
        _model->setUserIndex(0);
        emit connector().userStatusFetched(loaded);
        QVERIFY(_model->userStatusLoaded());
    }

private slots:
    // Runs before each data row too, so counters such as fetches and sent start from zero.
    void init() { _source = std::make_unique<FakeSource>(); }

    void cleanup()
    {
        // The model goes first, since it still points to the source.
        _model.reset();
        _source.reset();
    }

    // A model without an account still has to give the window something to show: Online, "Don't
    // clear" and the full list of stages.
    void newModel()
    {
        UserStatusSelectorModel model;
        QCOMPARE(model.userIndex(), -1);
        QVERIFY(model.finishOnOnlineStatusSet());
        QVERIFY(!model.userStatusLoaded());
        QVERIFY(!model.busyStatusSupported());
        QCOMPARE(model.clearAtDisplayString(), QStringLiteral("Don't clear"));
        QCOMPARE(model.onlineStatus(), OnlineStatus::Online);

        const auto stages = model.clearStageTypes();
        const QStringList labels { QStringLiteral("Don't clear"), QStringLiteral("30 minutes"),
            QStringLiteral("1 hour"), QStringLiteral("4 hours"), QStringLiteral("Today"), QStringLiteral("This week") };
        QCOMPARE(stages.size(), labels.size());
        for (int i = 0; i < stages.size(); ++i) {
            const auto stage = stages.at(i).toMap();
            QCOMPARE(stage.value(QStringLiteral("display")).toString(), labels.at(i));
            // Ties the order of the list to the numbers of the enum: entry 3, "4 hours", must
            // carry the stage with the value 3. Inserting a stage in the middle of only one of
            // them fails here.
            QCOMPARE(stage.value(QStringLiteral("clearStageType")).value<ClearStage>(), static_cast<ClearStage>(i));
        }

        QCOMPARE(model.onlineIcon(), Theme::instance()->statusOnlineImageSource());
        QCOMPARE(model.awayIcon(), Theme::instance()->statusAwayImageSource());
        QCOMPARE(model.dndIcon(), Theme::instance()->statusDoNotDisturbImageSource());
        QCOMPARE(model.busyIcon(), Theme::instance()->statusBusyImageSource());
        QCOMPARE(model.invisibleIcon(), Theme::instance()->statusInvisibleImageSource());
    }

    // Models that QML makes find their connectors through the process-wide source.
    void processWideSource()
    {
        // Installs a plain pointer for the whole process. It has to be taken back before cleanup()
        // destroys the source, or later models would find a dangling one.
        UserStatusConnectorSource::setInstance(_source.get());
        UserStatusSelectorModel model;
        model.setUserIndex(1);
        // Choosing an account starts both fetches at once, each exactly one time.
        QCOMPARE(connector(1).fetches, 1);
        QCOMPARE(connector(1).predefinedFetches, 1);
        UserStatusConnectorSource::setInstance(nullptr);
        // Without an installed source the models QML makes have none: no account's status loads.
        QVERIFY(!UserStatusConnectorSource::instance());

        // Announced before the call that warns. Qt Test also fails the test if the message does
        // not come, so this line checks the warning as well.
        QTest::ignoreMessage(QtWarningMsg, "No user status connector set");
        UserStatusSelectorModel lost;
        lost.setUserIndex(0);
        QCOMPARE(connector(0).fetches, 0);
    }

    // Follows one model through a first account, a refused index, a reload, a change of account
    // and an index without account; each part starts from the state the one before left.
    void userIndexRules()
    {
        UserStatusSelectorModel model(_source.get(), std::make_unique<FixedClock>(now));
        QStringList log;
        recordSignals(&model, &log);
        // Set before the index, because the model asks for busy support while it takes over the
        // connector.
        connector(1).busy = false;

        model.setUserIndex(1);
        // The exact order of a first selection. userStatusLoadedChanged is missing, since the flag
        // was false already, and busyStatusSupportedChanged comes on both sides of
        // userIndexChanged.
        QCOMPARE(log,
            QStringList({ QStringLiteral("userStatusChanged"), QStringLiteral("clearAtDisplayStringChanged"),
                QStringLiteral("predefinedStatusesChanged"), QStringLiteral("errorMessageChanged"),
                QStringLiteral("busyStatusSupportedChanged"), QStringLiteral("userIndexChanged"),
                QStringLiteral("busyStatusSupportedChanged") }));
        QCOMPARE(connector(1).fetches, 1);
        QCOMPARE(connector(1).predefinedFetches, 1);
        QVERIFY(!model.busyStatusSupported());
        emit connector(1).userStatusFetched(status(OnlineStatus::Away, QStringLiteral("lunch")));
        // Status and predefined statuses arrive independently; both are filled here so that the
        // checks below can tell kept data from reset data.
        emit connector(1).predefinedStatusesFetched({ status(OnlineStatus::Online, QStringLiteral("Commuting")) });
        QVERIFY(model.userStatusLoaded());

        // A negative index is refused and changes nothing.
        log.clear();
        QTest::ignoreMessage(QtWarningMsg, "Invalid user index: -3");
        model.setUserIndex(-3);
        QVERIFY(log.isEmpty());
        QCOMPARE(model.userIndex(), 1);
        QCOMPARE(model.userStatusMessage(), QStringLiteral("lunch"));
        QCOMPARE(model.predefinedStatuses().size(), 1);

        // The same index again reloads everything.
        model.setUserIndex(1);
        // This time a status was loaded, so the flag drops, and it does so before the other
        // signals.
        QCOMPARE(log.first(), QStringLiteral("userStatusLoadedChanged"));
        QVERIFY(!model.userStatusLoaded());
        QVERIFY(model.userStatusMessage().isEmpty());
        QVERIFY(model.predefinedStatuses().isEmpty());
        QCOMPARE(connector(1).fetches, 2);
        // Loads the status again, so that the false after the change of account below comes from
        // the change and not from the reload.
        emit connector(1).userStatusFetched(status(OnlineStatus::Away, QStringLiteral("lunch")));
        QVERIFY(model.userStatusLoaded());

        // Another account: the old connector no longer reaches the model.
        model.setUserIndex(0);
        // Known right after the change, without an answer from the connector.
        QVERIFY(model.busyStatusSupported());
        // A late answer for the account that was left. If it got through, the window would show
        // one account's status under another.
        emit connector(1).userStatusFetched(status(OnlineStatus::Busy, QStringLiteral("old account")));
        QVERIFY(!model.userStatusLoaded());
        QVERIFY(model.userStatusMessage().isEmpty());

        // An index beyond the accounts leaves the model without connector.
        QTest::ignoreMessage(QtWarningMsg, "No user status connector set");
        model.setUserIndex(5);
        // Unlike a negative index, this one is kept, although no connector belongs to it.
        QCOMPARE(model.userIndex(), 5);
        QVERIFY(!model.busyStatusSupported());
        // Account 0 was the current one until just now; its connector has to be cut off here as
        // well, with no new one taking its place.
        emit connector(0).userStatusFetched(status(OnlineStatus::Away));
        QVERIFY(!model.userStatusLoaded());
    }

    void statusArrives()
    {
        // The period of 3600 s has to come out as "1 hour" in the text.
        makeLoadedModel(UserStatus(QStringLiteral("meeting"), QStringLiteral("In a meeting"), QStringLiteral("M"),
            OnlineStatus::DoNotDisturb, true, period(3600)));
        QCOMPARE(_model->onlineStatus(), OnlineStatus::DoNotDisturb);
        QCOMPARE(_model->userStatusMessage(), QStringLiteral("In a meeting"));
        QCOMPARE(_model->userStatusEmoji(), QStringLiteral("M"));
        QCOMPARE(_model->clearAtDisplayString(), QStringLiteral("1 hour"));
        // Sent back unchanged, it keeps its id and its predefined flag.
        _model->setUserStatus();
        QCOMPARE(connector().sent.size(), 1);
        QCOMPARE(connector().sent.first().id(), QStringLiteral("meeting"));
        QVERIFY(connector().sent.first().messagePredefined());
    }

    // The first fetch is left unanswered, so the model has no status yet. Edits are then dropped
    // without a signal; sending them could overwrite a status on the server that the user has not
    // seen.
    void editsBeforeTheStatusArrive()
    {
        UserStatusSelectorModel model(_source.get(), std::make_unique<FixedClock>(now));
        model.setUserIndex(0);
        QStringList log;
        // Connected after setUserIndex(), so the signals of the selection are not in the log.
        recordSignals(&model, &log);
        model.setOnlineStatus(OnlineStatus::Away);
        model.setUserStatusMessage(QStringLiteral("x"));
        model.setUserStatusEmoji(QStringLiteral("y"));
        model.setClearAt(ClearStage::Week);
        model.setPredefinedStatus(status(OnlineStatus::Online, QStringLiteral("z")));
        model.setUserStatus();
        model.clearUserStatus();
        QVERIFY(connector().sent.isEmpty());
        QCOMPARE(connector().clears, 0);
        QVERIFY(log.isEmpty());
        QVERIFY(model.userStatusMessage().isEmpty());

        // How the window behaves is not part of the status, so this setting works without one.
        // Only a real change is signalled: the second call with false adds nothing to the log.
        model.setFinishOnOnlineStatusSet(false);
        QCOMPARE(log, QStringList { QStringLiteral("finishOnOnlineStatusSetChanged") });
        model.setFinishOnOnlineStatusSet(false);
        QCOMPARE(log.size(), 1);
    }

    // Confirmations and set errors are matched to the accepted requests by their order. Steps: "online" writes
    // another online status, "same" the one it has, "full" sends the whole status, "refuse" makes the connector
    // refuse the next request, "confirm" and "fail" answer the oldest request.
    void requestsInOrder_data()
    {
        QTest::addColumn<bool>("finishOnOnlineStatusSet");
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("sent");
        QTest::addColumn<QStringList>("finishedAfter");

        // Splits at spaces, so a row reads as one line of step words. The column finishedAfter
        // uses it too and names the steps during which finished came.
        const auto steps = [](const char *text) { return QString::fromLatin1(text).split(u' '); };
        QTest::newRow("online status alone stays open") << false << steps("online confirm") << 1 << QStringList {};
        QTest::newRow("online status alone finishes when asked to")
            << true << steps("online confirm") << 1 << steps("confirm");
        QTest::newRow("full status finishes") << false << steps("full confirm") << 1 << steps("confirm");
        // The status already has that value, so there is no request and nothing to wait for, even
        // with finishing switched on.
        QTest::newRow("same online status sends nothing") << true << steps("same") << 0 << QStringList {};
        // Two requests are open. The first confirmation belongs to the online status and leaves
        // the window open, the second belongs to the full status and finishes.
        QTest::newRow("online, then full") << false << steps("online full confirm confirm") << 2 << steps("confirm#2");
        // The fake connector records refused requests too, hence 2 sent. Only the full one is
        // accepted, so the single confirmation is its own; an entry for the refused one would
        // catch it and the window would stay open.
        QTest::newRow("refused request leaves no entry")
            << false << steps("refuse online full confirm") << 2 << steps("confirm");
        // The error uses up the entry of the online status, so the confirmation after it meets the
        // full request and finishes.
        QTest::newRow("set error takes the oldest")
            << false << steps("online full fail confirm") << 2 << steps("confirm");
        QTest::newRow("confirmation of nothing") << false << steps("confirm") << 0 << QStringList {};
        // A confirmation without a request is treated like that of an online status alone, so the
        // setting decides.
        QTest::newRow("confirmation of nothing, finishing on status")
            << true << steps("confirm") << 0 << steps("confirm");
        // An error without an open request must not be counted against the next one: the full
        // status sent afterwards still finishes.
        QTest::newRow("set error of nothing") << false << steps("fail full confirm") << 1 << steps("confirm");
    }

    void requestsInOrder()
    {
        QFETCH(bool, finishOnOnlineStatusSet);
        QFETCH(QStringList, steps);
        QFETCH(int, sent);
        QFETCH(QStringList, finishedAfter);

        // Starts Online, which is not among the states used below, so the first "online" step is a
        // real change.
        makeLoadedModel();
        _model->setFinishOnOnlineStatusSet(finishOnOnlineStatusSet);
        QStringList finishedSteps;
        int confirmations = 0;
        QString step;
        // Captures step by reference and notes its value at the moment of the signal. That works
        // because step is set before the action of the step runs.
        connect(_model.get(), &UserStatusSelectorModel::finished, this, [&] { finishedSteps << step; });
        // Each "online" step takes the next one, so it differs from the current status and really
        // causes a request. A row can hold three such steps at most.
        auto states = QList<OnlineStatus> { OnlineStatus::Away, OnlineStatus::Busy, OnlineStatus::DoNotDisturb };
        for (const auto &next : steps) {
            step = next;
            if (next == QLatin1String("online")) {
                _model->setOnlineStatus(states.takeFirst());
            } else if (next == QLatin1String("same")) {
                _model->setOnlineStatus(_model->onlineStatus());
            } else if (next == QLatin1String("full")) {
                _model->setUserStatus();
            } else if (next == QLatin1String("refuse")) {
                connector().accept = false;
                // Skips the reset at the end of the loop, so the refusal lasts for exactly the
                // next step.
                continue;
            } else if (next == QLatin1String("confirm")) {
                ++confirmations;
                if (confirmations > 1) {
                    // Only from the second confirmation on does the label get a number: "confirm",
                    // then "confirm#2". The rows can thus say which of several finished.
                    step = QStringLiteral("confirm#%1").arg(confirmations);
                }
                emit connector().userStatusSet();
            } else if (next == QLatin1String("fail")) {
                QTest::ignoreMessage(QtWarningMsg, "Error: CouldNotSetUserStatus");
                emit connector().error(UserStatusConnector::Error::CouldNotSetUserStatus);
            }
            connector().accept = true;
        }
        QCOMPARE(connector().sent.size(), sent);
        QCOMPARE(finishedSteps, finishedAfter);
    }

    void onlineStatusIsSentAtOnce()
    {
        makeLoadedModel(status(OnlineStatus::Online, QStringLiteral("here"), QStringLiteral("H")));
        QSignalSpy changed(_model.get(), &UserStatusSelectorModel::userStatusChanged);
        // Written through the property system, by name, the way QML does it.
        _model->setProperty("onlineStatus", QVariant::fromValue(OnlineStatus::Invisible));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(connector().sent.size(), 1);
        QCOMPARE(connector().sent.first().state(), OnlineStatus::Invisible);
        // The request carries the whole status, so changing the online status must not lose the
        // message.
        QCOMPARE(connector().sent.first().message(), QStringLiteral("here"));
    }

    // Writing a text or an emoji makes the message a custom one again.
    void predefinedMessage()
    {
        makeLoadedModel();
        // The flag and the id mark a message that the server knows. The period of 1800 s comes
        // with it and becomes the model's clear-at, read as "30 minutes".
        const UserStatus meeting(QStringLiteral("meeting"), QStringLiteral("In a meeting"), QStringLiteral("M"),
            OnlineStatus::Online, true, period(1800));
        QSignalSpy cleared(_model.get(), &UserStatusSelectorModel::clearAtDisplayStringChanged);
        _model->setPredefinedStatus(meeting);
        QCOMPARE(cleared.count(), 1);
        QCOMPARE(_model->userStatusMessage(), QStringLiteral("In a meeting"));
        QCOMPARE(_model->userStatusEmoji(), QStringLiteral("M"));
        QCOMPARE(_model->clearAtDisplayString(), QStringLiteral("30 minutes"));
        _model->setUserStatus();
        // last() is the newest request. The earlier ones stay in the list and are never confirmed
        // here; open requests don't keep the model from sending.
        QVERIFY(connector().sent.last().messagePredefined());
        QCOMPARE(connector().sent.last().id(), QStringLiteral("meeting"));

        _model->setUserStatusMessage(QStringLiteral("In a long meeting"));
        _model->setUserStatus();
        QVERIFY(!connector().sent.last().messagePredefined());
        QCOMPARE(connector().sent.last().message(), QStringLiteral("In a long meeting"));

        // Makes the message predefined again, so that the loss of the flag below is due to the
        // emoji alone.
        _model->setPredefinedStatus(meeting);
        _model->setUserStatusEmoji(QStringLiteral("\U0001F4C5"));
        _model->setUserStatus();
        QVERIFY(!connector().sent.last().messagePredefined());
        QCOMPARE(connector().sent.last().icon(), QStringLiteral("\U0001F4C5"));
    }

    // The column sent is what must go out for the stage; an empty Optional means that the status
    // has no clear-at.
    void clearStages_data()
    {
        QTest::addColumn<ClearStage>("stage");
        QTest::addColumn<QString>("display");
        QTest::addColumn<Optional<ClearAt>>("sent");
        QTest::newRow("don't clear") << ClearStage::DontClear << QStringLiteral("Don't clear") << Optional<ClearAt> {};
        QTest::newRow("half hour") << ClearStage::HalfHour << QStringLiteral("30 minutes") << period(1800);
        QTest::newRow("one hour") << ClearStage::OneHour << QStringLiteral("1 hour") << period(3600);
        QTest::newRow("four hours") << ClearStage::FourHour << QStringLiteral("4 hours") << period(14400);
        QTest::newRow("today") << ClearStage::Today << QStringLiteral("Today") << endOf(QStringLiteral("day"));
        QTest::newRow("this week") << ClearStage::Week << QStringLiteral("This week") << endOf(QStringLiteral("week"));
    }

    void clearStages()
    {
        QFETCH(ClearStage, stage);
        QFETCH(QString, display);
        QFETCH(Optional<ClearAt>, sent);
        // Starts with "1 minute", which is no stage's text. Each row, "Don't clear" included, is
        // therefore a real change and gives one signal.
        makeLoadedModel(status(OnlineStatus::Online, QStringLiteral("m"), {}, period(60)));
        QSignalSpy changed(_model.get(), &UserStatusSelectorModel::clearAtDisplayStringChanged);
        _model->setClearAt(stage);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(_model->clearAtDisplayString(), display);
        _model->setUserStatus();
        const auto clearAt = connector().sent.last().clearAt();
        // Compares presence first; the fields are read only when both sides have a value.
        QCOMPARE(bool(clearAt), bool(sent));
        if (sent) {
            QCOMPARE(clearAt->_type, sent->_type);
            // Period and word are both compared, whatever the type, so the field that a stage
            // doesn't use has to keep its default.
            QCOMPARE(clearAt->_period, sent->_period);
            QCOMPARE(clearAt->_endof, sent->_endof);
        }
    }

    // The largest unit that fits is chosen, and a started unit counts as a whole one. 61 s are 2
    // minutes, 3601 s are over an hour and become 2 hours, and 2 * 86400 + 1 s become 3 days. Rows
    // at and just beside a limit catch a change from rounding up to rounding down.
    void clearAtTexts_data()
    {
        QTest::addColumn<Optional<ClearAt>>("clearAt");
        QTest::addColumn<QString>("text");
        QTest::newRow("never") << Optional<ClearAt> {} << QStringLiteral("Don't clear");
        // Below 60 s no number is shown; rounding up would otherwise give "1 minute", which
        // belongs to 60 s.
        QTest::newRow("59 s") << period(59) << QStringLiteral("Less than a minute");
        QTest::newRow("60 s") << period(60) << QStringLiteral("1 minute");
        QTest::newRow("61 s") << period(61) << QStringLiteral("2 minutes");
        QTest::newRow("90 s") << period(90) << QStringLiteral("2 minutes");
        QTest::newRow("3601 s") << period(3601) << QStringLiteral("2 hours");
        QTest::newRow("7200 s") << period(7200) << QStringLiteral("2 hours");
        QTest::newRow("86400 s") << period(86400) << QStringLiteral("1 day");
        QTest::newRow("two and a bit days") << period(2 * 86400 + 1) << QStringLiteral("3 days");
        QTest::newRow("end of day") << endOf(QStringLiteral("day")) << QStringLiteral("Today");
        QTest::newRow("end of week") << endOf(QStringLiteral("week")) << QStringLiteral("This week");
        // A word that is not "day" falls to the text for the week; "month" shows it.
        QTest::newRow("end of something else") << endOf(QStringLiteral("month")) << QStringLiteral("This week");
        QTest::newRow("in five hours") << at(5 * 3600) << QStringLiteral("5 hours");
        // A moment already past gives a negative distance, which must end up in the lowest text
        // and not in a negative number.
        QTest::newRow("30 s ago") << at(-30) << QStringLiteral("Less than a minute");
        QTest::newRow("a day ago") << at(-86400) << QStringLiteral("Less than a minute");
        // Far ahead is still ahead, however far.
        QTest::newRow("the year 2100") << absolute(4102444800ULL) << QStringLiteral("26968 days");
        // 4294967416 s are 49710.3 days, shown as 49711. Cut to 32 bits, the distance would be 120
        // s and the text "2 minutes".
        QTest::newRow("2^32 s and 2 min ahead") << at((1LL << 32) + 120) << QStringLiteral("49711 days");
        // Read as a signed number, this timestamp would be -1 and lie in the past. The expected
        // number of days is the largest int, so the count is limited there and does not wrap.
        QTest::newRow("as far as can be")
            << absolute(std::numeric_limits<quint64>::max()) << QStringLiteral("2147483647 days");
    }

    void clearAtTexts()
    {
        QFETCH(Optional<ClearAt>, clearAt);
        QFETCH(QString, text);
        // No index is set: clearAtReadable() works on the status it is given and needs only the
        // clock from the model.
        UserStatusSelectorModel model(_source.get(), std::make_unique<FixedClock>(now));
        QCOMPARE(model.clearAtReadable(status(OnlineStatus::Online, {}, {}, clearAt)), text);
    }

    // keepsStatus is false for the two errors after which the model cannot know the status, a
    // failed fetch and a missing feature. The others concern one request or an extra, and the
    // loaded status stays valid.
    void errors_data()
    {
        QTest::addColumn<UserStatusConnector::Error>("error");
        QTest::addColumn<QString>("message");
        QTest::addColumn<bool>("keepsStatus");
        QTest::newRow("fetch") << UserStatusConnector::Error::CouldNotFetchUserStatus
                               << QStringLiteral("Could not fetch status. Make sure you are connected to the server.")
                               << false;
        QTest::newRow("predefined") << UserStatusConnector::Error::CouldNotFetchPredefinedUserStatuses
                                    << QStringLiteral("Could not fetch predefined statuses. Make sure you are "
                                                      "connected to the server.")
                                    << true;
        QTest::newRow("not supported") << UserStatusConnector::Error::UserStatusNotSupported
                                       << QStringLiteral("Status feature is not supported. You will not be able to "
                                                         "set your status.")
                                       << false;
        QTest::newRow("emojis") << UserStatusConnector::Error::EmojisNotSupported
                                << QStringLiteral("Emojis are not supported. Some status functionality may not work.")
                                << true;
        QTest::newRow("set") << UserStatusConnector::Error::CouldNotSetUserStatus
                             << QStringLiteral("Could not set status. Make sure you are connected to the server.")
                             << true;
        QTest::newRow("clear") << UserStatusConnector::Error::CouldNotClearMessage
                               << QStringLiteral("Could not clear status message. Make sure you are connected to "
                                                 "the server.")
                               << true;
    }

    void errors()
    {
        QFETCH(UserStatusConnector::Error, error);
        QFETCH(QString, message);
        QFETCH(bool, keepsStatus);
        // Status, text and emoji all differ from the defaults, so that a reset can be told from a
        // kept status.
        makeLoadedModel(status(OnlineStatus::Away, QStringLiteral("lunch"), QStringLiteral("L")));
        QSignalSpy errorChanged(_model.get(), &UserStatusSelectorModel::errorMessageChanged);
        QSignalSpy finished(_model.get(), &UserStatusSelectorModel::finished);
        // The warning names the error by its enum key, for example "Error:
        // CouldNotFetchUserStatus", so the expected text is built from the meta-object and not
        // repeated in the table.
        QTest::ignoreMessage(QtWarningMsg,
            qPrintable(QStringLiteral("Error: ")
                + QLatin1String(QMetaEnum::fromType<UserStatusConnector::Error>().valueToKey(int(error)))));
        emit connector().error(error);
        QCOMPARE(_model->errorMessage(), message);
        QCOMPARE(errorChanged.count(), 1);
        QCOMPARE(_model->userStatusLoaded(), keepsStatus);
        QCOMPARE(_model->userStatusMessage(), keepsStatus ? QStringLiteral("lunch") : QString());
        // A dropped status falls back to Online, the same default as in a new model.
        QCOMPARE(_model->onlineStatus(), keepsStatus ? OnlineStatus::Away : OnlineStatus::Online);
        // An error keeps the window open, so that the user can read the message.
        QCOMPARE(finished.count(), 0);

        // The same error again is told again.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Error: ")));
        // The text is the same as before, yet the signal has to come: a second failed attempt
        // would otherwise look as if nothing had happened.
        emit connector().error(error);
        QCOMPARE(errorChanged.count(), 2);

        // Without a loaded status clearUserStatus() does nothing, as editsBeforeTheStatusArrive()
        // shows, so the message can only be seen to go in the rows that keep it.
        if (keepsStatus) {
            // Sending clears the message first.
            _model->clearUserStatus();
            QVERIFY(_model->errorMessage().isEmpty());
            QCOMPARE(connector().clears, 1);
        }
    }

    // The setting for the online status is off, yet clearing the message finishes. It does so on
    // the connector's confirmation, not on the call.
    void clearingTheMessageFinishes()
    {
        makeLoadedModel(status(OnlineStatus::Online, QStringLiteral("m")));
        _model->setFinishOnOnlineStatusSet(false);
        QSignalSpy finished(_model.get(), &UserStatusSelectorModel::finished);
        _model->clearUserStatus();
        QCOMPARE(connector().clears, 1);
        QCOMPARE(finished.count(), 0);
        emit connector().messageCleared();
        QCOMPARE(finished.count(), 1);
    }

    // Through the account's own connector: what the model sets is what the server then reports.
    void againstTheServer()
    {
        BrelmontTestServer server;
        QVERIFY2(server.start(), qPrintable(server.errorString()));
        auto account = DavJobTest::makeAccount(server.url());
        // The connector learns from the capabilities what the server can do. They are set before
        // the model takes the connector; supports_busy is what busyStatusSupported() reports
        // below.
        account->setCapabilities({ { QStringLiteral("user_status"),
            QVariantMap { { QStringLiteral("enabled"), true }, { QStringLiteral("supports_emoji"), true },
                { QStringLiteral("supports_busy"), true } } } });

        // The smallest source that will do: one account at index 0 and no connector for other
        // indexes. It is declared before the model, which keeps a pointer to it, and so is
        // destroyed after it.
        class AccountSource : public UserStatusConnectorSource
        {
        public:
            AccountPtr account;
            std::shared_ptr<UserStatusConnector> userStatusConnector(int index) const override
            {
                return index == 0 ? account->userStatusConnector() : nullptr;
            }
        } source;
        source.account = account;

        // The real clock this time, since the server's times are compared with the current time.
        UserStatusSelectorModel model(&source, std::make_unique<DateTimeProvider>());
        model.setFinishOnOnlineStatusSet(false);
        QSignalSpy finished(&model, &UserStatusSelectorModel::finished);
        model.setUserIndex(0);
        QTRY_VERIFY_WITH_TIMEOUT(model.userStatusLoaded(), waitMs);
        // The predefined statuses come from a request of their own and may arrive after the
        // status, so they get their own wait.
        QTRY_COMPARE_WITH_TIMEOUT(model.predefinedStatuses().size(), 4, waitMs);
        QVERIFY(model.busyStatusSupported());
        QCOMPARE(model.onlineStatus(), OnlineStatus::Online);

        // Asks the server directly, past model and connector, so the checks see what was really
        // stored. Each call is a new request. The status lies under ocs and data in the reply, and
        // format=json is needed because the reply is parsed as JSON.
        const auto serverStatus = [&server] {
            auto url = server.url(QStringLiteral("ocs/v2.php/apps/user_status/api/v1/user_status"));
            url.setQuery(QStringLiteral("format=json"));
            const auto reply
                = server.request("GET", url, {}, { qMakePair(QByteArray("OCS-APIRequest"), QByteArray("true")) });
            return QJsonDocument::fromJson(reply.body)
                .object()
                .value(QStringLiteral("ocs"))
                .toObject()
                .value(QStringLiteral("data"))
                .toObject();
        };

        // The online status goes at once and leaves the window open. (The connector sends the message along
        // and confirms each request.)
        QSignalSpy confirmed(account->userStatusConnector().get(), &UserStatusConnector::userStatusSet);
        model.setOnlineStatus(OnlineStatus::DoNotDisturb);
        // Both confirmations have to be in before finished is checked; a count of 0 taken earlier
        // would prove nothing.
        QTRY_COMPARE_WITH_TIMEOUT(confirmed.count(), 2, waitMs);
        QCOMPARE(serverStatus().value(QStringLiteral("status")).toString(), QStringLiteral("dnd"));
        QCOMPARE(finished.count(), 0);

        // A custom message with an emoji, cleared in half an hour, closes it once the server confirms.
        model.setUserStatusEmoji(QStringLiteral("\U0001F3D6"));
        model.setUserStatusMessage(QStringLiteral("On the beach"));
        model.setClearAt(ClearStage::HalfHour);
        // Taken before the request goes out, as the lower end of the range that is accepted for
        // the clear time.
        const auto before = QDateTime::currentSecsSinceEpoch();
        model.setUserStatus();
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, waitMs);
        auto reported = serverStatus();
        QCOMPARE(reported.value(QStringLiteral("message")).toString(), QStringLiteral("On the beach"));
        QCOMPARE(reported.value(QStringLiteral("icon")).toString(), QStringLiteral("\U0001F3D6"));
        // Do-not-disturb from the step before has to survive: the full status carries it along.
        QCOMPARE(reported.value(QStringLiteral("status")).toString(), QStringLiteral("dnd"));
        const auto clearAt = reported.value(QStringLiteral("clearAt")).toInteger();
        // The server's time depends on when the request was handled, so a range is checked. If
        // sending takes 2 s, values from before + 1800 to before + 1802 pass.
        QVERIFY2(clearAt >= before + 1800 && clearAt <= QDateTime::currentSecsSinceEpoch() + 1800,
            qPrintable(QString::number(clearAt - before)));
        // The model then reads the status back from the server.
        QTRY_COMPARE_WITH_TIMEOUT(model.userStatusMessage(), QStringLiteral("On the beach"), waitMs);

        // A predefined message goes by its id.
        const auto commuting = model.predefinedStatuses().at(1);
        // The position in the list is the server's choice; checking the id here keeps a changed
        // order from showing up as a puzzling failure further down.
        QCOMPARE(commuting.id(), QStringLiteral("commuting"));
        model.setPredefinedStatus(commuting);
        model.setUserStatus();
        // The spy counts over the whole test, so each finished action raises the expected number
        // by one.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 2, waitMs);
        reported = serverStatus();
        QCOMPARE(reported.value(QStringLiteral("messageId")).toString(), QStringLiteral("commuting"));
        QVERIFY(reported.value(QStringLiteral("messageIsPredefined")).toBool());

        // A refusal is told, and the window stays open.
        QVERIFY(server.addFault(QJsonObject { { QStringLiteral("method"), QStringLiteral("PUT") },
            { QStringLiteral("path"), QStringLiteral("message/custom") }, { QStringLiteral("status"), 500 } }));
        // Writing a text turns the predefined message into a custom one, so the request goes to
        // message/custom, the path for which the fault was set up.
        model.setUserStatusMessage(QStringLiteral("Not accepted"));
        QTest::ignoreMessage(QtWarningMsg, "Error: CouldNotSetUserStatus");
        model.setUserStatus();
        QTRY_COMPARE_WITH_TIMEOUT(model.errorMessage(),
            QStringLiteral("Could not set status. Make sure you are connected to the server."), waitMs);
        // Still 2, as after the predefined message: the failed request did not finish.
        QCOMPARE(finished.count(), 2);
        // The server keeps the last message that it accepted, although the model holds the new
        // text.
        QCOMPARE(serverStatus().value(QStringLiteral("messageId")).toString(), QStringLiteral("commuting"));

        // Clearing the message closes it.
        model.clearUserStatus();
        // Checked without a wait: the old error goes when the request is sent, not when it is
        // answered.
        QVERIFY(model.errorMessage().isEmpty());
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, waitMs);
        QVERIFY(serverStatus().value(QStringLiteral("message")).isNull());
        // Clearing takes away only the message; the online status stays as it was set.
        QCOMPARE(serverStatus().value(QStringLiteral("status")).toString(), QStringLiteral("dnd"));
    }
};

QTEST_GUILESS_MAIN(TestUserStatusSelectorModel)
#include "testuserstatusselectormodel.moc"
