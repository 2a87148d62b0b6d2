// The connection state of an account: what each check result does to it, the back-off after failures, the wait
// after an outage, the push channel and the credential events. Checks are counted, not run: the account state
// under test records each call of checkConnectivity, and a clock of the test's own stands in for elapsed time.
#include "accountstate.h"
#include "configfile.h"
#include "creds/webflowcredentials.h"

#include "fakeapplicationhost.h"
#include "keychaintestutils.h"
#include "accountstatetestutils.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;

namespace {
qint64 fakeNow = 0;

// Credentials that are there and ready, and that say when they are asked for.
class ReadyCredentials : public DummyCredentials
{
public:
    ReadyCredentials() { _wasFetched = true; }
    void askFromUser() override { ++asked; }
    int asked = 0;
};

// An account state whose connection checks are only counted, and whose checks' results and timer the test drives.
class CountingAccountState : public ManualAccountState
{
public:
    using ManualAccountState::ManualAccountState;
    // As if a connection check ended with the status.
    void feed(ConnectionValidator::Status status)
    {
        QVERIFY(QMetaObject::invokeMethod(this, "slotConnectionValidatorResult",
            Q_ARG(Quarn::ConnectionValidator::Status, status), Q_ARG(QStringList, QStringList())));
    }
    // As if the timer for the next check fired.
    void tick() { QVERIFY(QMetaObject::invokeMethod(this, "slotCheckConnection")); }
};

// An account state with its own connection checks, put into a state by the test.
class SettableAccountState : public AccountState
{
public:
    explicit SettableAccountState(const AccountPtr &account)
        : AccountState(account, programRemoteWipeMaker())
    {
    }
    void set(State state) { setState(state); }
};

using Statuses = QList<ConnectionValidator::Status>;
} // namespace

Q_DECLARE_METATYPE(Statuses)

class TestAccountState : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    // The GUI root, for the tray messages a test does not look at itself.
    FakeApplicationHost _root;

    AccountStatePtr makeState(ReadyCredentials **credsOut = nullptr)
    {
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:9/")));
        auto *creds = new ReadyCredentials;
        account->setCredentials(creds);
        if (credsOut) {
            *credsOut = creds;
        }
        AccountStatePtr state(new CountingAccountState(account));
        // The first check is queued at construction.
        QCoreApplication::processEvents();
        return state;
    }

    static CountingAccountState *counting(const AccountStatePtr &state)
    {
        return static_cast<CountingAccountState *>(state.data());
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_config.isValid());
        ConfigFile::setConfDir(_config.path());
        AccountState::setClock([] { return fakeNow; });
    }

    void init() { fakeNow = 1000000; }

    void firstCheckRunsWhenTheEventLoopResumes()
    {
        auto account = Account::create();
        account->setCredentials(new ReadyCredentials);
        AccountStatePtr state(new CountingAccountState(account));
        QCOMPARE(counting(state)->checksAsked, 0);
        QCoreApplication::processEvents();
        QCOMPARE(counting(state)->checksAsked, 1);
        QCOMPARE(state->state(), AccountState::Disconnected);
    }

    void resultsMapOntoStates_data()
    {
        QTest::addColumn<Statuses>("results");
        QTest::addColumn<AccountState::State>("expected");
        QTest::addColumn<int>("retryCount");
        QTest::addColumn<int>("extraChecks");
        using S = ConnectionValidator;
        QTest::newRow("connected") << Statuses { S::Connected } << AccountState::Connected << 0 << 0;
        QTest::newRow("not configured counts a failure")
            << Statuses { S::NotConfigured } << AccountState::Disconnected << 1 << 0;
        QTest::newRow("version mismatch") << Statuses { S::ServerVersionMismatch } << AccountState::ConfigurationError
                                          << 0 << 0;
        QTest::newRow("timeouts count failures")
            << Statuses { S::Timeout, S::StatusNotFound, S::Timeout } << AccountState::NetworkError << 3 << 0;
        QTest::newRow("success ends the back-off")
            << Statuses { S::Timeout, S::Timeout, S::Connected } << AccountState::Connected << 0 << 0;
        // Only the transition into the state starts a fresh check.
        QTest::newRow("service unavailable twice")
            << Statuses { S::ServiceUnavailable, S::ServiceUnavailable } << AccountState::ServiceUnavailable << 0 << 1;
        QTest::newRow("redirect") << Statuses { S::StatusRedirect } << AccountState::RedirectDetected << 0 << 1;
        QTest::newRow("maintenance") << Statuses { S::MaintenanceMode } << AccountState::MaintenanceMode << 0 << 0;
        QTest::newRow("terms") << Statuses { S::NeedToSignTermsOfService } << AccountState::NeedToSignTermsOfService
                               << 0 << 0;
        QTest::newRow("wrong credentials ask") << Statuses { S::CredentialsWrong } << AccountState::AskingCredentials
                                               << 0 << 0;
        // The account was disconnected: it must end signed out, where signIn and the next tick act on it.
        QTest::newRow("ssl error while disconnected") << Statuses { S::SslError } << AccountState::SignedOut << 0 << 0;
        QTest::newRow("ssl error while connected")
            << Statuses { S::Connected, S::SslError } << AccountState::SignedOut << 0 << 0;
        QTest::newRow("results after signing out are dropped")
            << Statuses { S::SslError, S::Connected } << AccountState::SignedOut << 0 << 0;
    }

    void resultsMapOntoStates()
    {
        QFETCH(Statuses, results);
        QFETCH(AccountState::State, expected);
        QFETCH(int, retryCount);
        QFETCH(int, extraChecks);
        auto state = makeState();
        const auto checksBefore = counting(state)->checksAsked;
        for (const auto status : results) {
            counting(state)->feed(status);
        }
        QCOMPARE(state->state(), expected);
        QCOMPARE(state->retryCount(), retryCount);
        QCOMPARE(counting(state)->checksAsked - checksBefore, extraChecks);
    }

    void signedOutAccountSignsInAgain_data()
    {
        QTest::addColumn<bool>("byUser");
        QTest::newRow("ssl error") << false;
        QTest::newRow("signed out by the user") << true;
    }

    // A disconnected account that is signed out must not sit in AskingCredentials with nobody asking.
    void signedOutAccountSignsInAgain()
    {
        QFETCH(bool, byUser);
        auto state = makeState();
        QCOMPARE(state->state(), AccountState::Disconnected);
        if (byUser) {
            state->signOutByUser();
        } else {
            counting(state)->feed(ConnectionValidator::SslError);
        }
        QCOMPARE(state->state(), AccountState::SignedOut);

        const auto checks = counting(state)->checksAsked;
        if (byUser) {
            // The periodic tick leaves a user's sign-out alone; signIn acts.
            counting(state)->tick();
            QCOMPARE(state->state(), AccountState::SignedOut);
            state->signIn();
        } else {
            // After an SSL error the next tick forgets the rejected certificates and signs in.
            counting(state)->tick();
        }
        QCOMPARE(state->state(), AccountState::Disconnected);
        QCOMPARE(counting(state)->checksAsked, checks + 1);
    }

    void backOffSpacesOutChecks_data()
    {
        QTest::addColumn<int>("failures");
        QTest::addColumn<int>("waitSeconds");
        QTest::newRow("one failure: the usual rhythm") << 1 << 62;
        QTest::newRow("three failures") << 3 << 186;
        QTest::newRow("eight failures") << 8 << 496;
        QTest::newRow("ten failures: capped") << 10 << 496;
    }

    void backOffSpacesOutChecks()
    {
        QFETCH(int, failures);
        QFETCH(int, waitSeconds);
        auto state = makeState();
        for (int i = 0; i < failures; ++i) {
            counting(state)->feed(ConnectionValidator::Timeout);
        }
        QCOMPARE(state->retryCount(), failures);
        const auto checks = counting(state)->checksAsked;
        fakeNow += waitSeconds * 1000 - 1;
        counting(state)->tick();
        QCOMPARE(counting(state)->checksAsked, checks);
        fakeNow += 1;
        counting(state)->tick();
        QCOMPARE(counting(state)->checksAsked, checks + 1);
    }

    void reconnectionDelayLiesInItsBounds()
    {
        int lowest = std::numeric_limits<int>::max();
        int highest = 0;
        for (int i = 0; i < 5000; ++i) {
            const auto delay = AccountState::drawMaintenanceToConnectedDelay();
            lowest = qMin(lowest, delay);
            highest = qMax(highest, delay);
        }
        QVERIFY2(lowest >= 60000, qPrintable(QString::number(lowest)));
        QVERIFY2(highest <= 299999, qPrintable(QString::number(highest)));
        // Spread over the range, not a constant.
        QVERIFY(lowest < 70000);
        QVERIFY(highest > 290000);
    }

    void outageIsFollowedByTheReconnectionDelay_data()
    {
        QTest::addColumn<ConnectionValidator::Status>("outage");
        QTest::newRow("maintenance") << ConnectionValidator::MaintenanceMode;
        QTest::newRow("service unavailable") << ConnectionValidator::ServiceUnavailable;
        QTest::newRow("redirect") << ConnectionValidator::StatusRedirect;
    }

    void outageIsFollowedByTheReconnectionDelay()
    {
        QFETCH(ConnectionValidator::Status, outage);
        const auto saved = AccountState::timing();
        auto timing = saved;
        timing.maintenanceDelayMinimum = 200;
        timing.maintenanceDelaySpan = 1;
        timing.maintenanceCheckMargin = 20;
        AccountState::setTiming(timing);
        auto state = makeState();
        AccountState::setTiming(saved);
        QCOMPARE(state->maintenanceToConnectedDelay(), 200);

        counting(state)->feed(outage);
        const auto outageState = state->state();
        const auto checks = counting(state)->checksAsked;
        counting(state)->feed(ConnectionValidator::Connected);
        QCOMPARE(state->state(), outageState);
        // The check scheduled for the end of the wait.
        QTRY_COMPARE_WITH_TIMEOUT(counting(state)->checksAsked, checks + 1, 20000);
        fakeNow += 199;
        counting(state)->feed(ConnectionValidator::Connected);
        QCOMPARE(state->state(), outageState);
        fakeNow += 1;
        counting(state)->feed(ConnectionValidator::Connected);
        QCOMPARE(state->state(), AccountState::Connected);
    }

    void readyPushChannelConnectsWithoutCheck()
    {
        auto state = makeState();
        const auto checks = counting(state)->checksAsked;
        QSignalSpy connected(state.data(), &AccountState::isConnectedChanged);
        Q_EMIT state->account()->pushNotificationsReady(state->account());
        QCOMPARE(state->state(), AccountState::Connected);
        QCOMPARE(connected.size(), 1);
        QCOMPARE(counting(state)->checksAsked, checks);
    }

    void termsOfServiceChangesAreSignalled()
    {
        auto state = makeState();
        QSignalSpy changes(state.data(), &AccountState::termsOfServiceChanged);
        counting(state)->feed(ConnectionValidator::NeedToSignTermsOfService);
        counting(state)->feed(ConnectionValidator::NeedToSignTermsOfService);
        counting(state)->feed(ConnectionValidator::Connected);
        QCOMPARE(changes.size(), 2);
        QCOMPARE(changes.at(0).at(1).value<AccountState::State>(), AccountState::NeedToSignTermsOfService);
        QCOMPARE(changes.at(1).at(1).value<AccountState::State>(), AccountState::Connected);
    }

    void credentialEvents()
    {
        ReadyCredentials *creds = nullptr;
        auto state = makeState(&creds);
        counting(state)->feed(ConnectionValidator::CredentialsWrong);
        QCOMPARE(state->state(), AccountState::AskingCredentials);
        QCOMPARE(creds->asked, 1);
        // No check while the user is asked.
        const auto checks = counting(state)->checksAsked;
        state->handleInvalidCredentials();
        QCOMPARE(creds->asked, 1);
        counting(state)->tick();
        QCOMPARE(counting(state)->checksAsked, checks);
        // The user answered: a check follows.
        Q_EMIT state->account()->credentialsAsked(creds);
        QCOMPARE(counting(state)->checksAsked, checks + 1);
    }

    // The server refused the credentials (a revoked app password): the account does not sign out without a word,
    // it asks the user to log in again and says so in the tray, once however many requests fail; the new login
    // lets it check again.
    void rejectedCredentialsAskTheUserToLogInAgain()
    {
        FakeApplicationHost tray;
        ReadyCredentials *creds = nullptr;
        auto state = makeState(&creds);
        state->account()->setDavUser(QStringLiteral("alice"));
        counting(state)->feed(ConnectionValidator::Connected);
        Q_EMIT state->account()->invalidCredentials();
        QCOMPARE(state->state(), AccountState::AskingCredentials);
        QVERIFY(!state->isSignedOut());
        // Nobody is asked before the remote-wipe check has its answer: here the account keeps no app password,
        // so there is nothing to check.
        QCOMPARE(creds->asked, 0);
        QVERIFY(tray.messages.isEmpty());
        Q_EMIT state->account()->appPasswordRetrieved(QString());
        QCOMPARE(creds->asked, 1);
        // The server is named once, the user by name.
        QCOMPARE(tray.messages,
            QStringList { QStringLiteral("Log in again: The server at 127.0.0.1:9 no longer accepts the login of "
                                         "alice. Log in again to go on syncing.") });
        QCOMPARE(tray.warnings, QList<bool> { true });
        // The connection check finds the same, and other requests fail too: still one question.
        counting(state)->feed(ConnectionValidator::CredentialsWrong);
        Q_EMIT state->account()->invalidCredentials();
        QCOMPARE(creds->asked, 1);
        QCOMPARE(tray.messages.size(), 1);
        const auto checks = counting(state)->checksAsked;
        Q_EMIT state->account()->credentialsAsked(creds);
        QCOMPARE(counting(state)->checksAsked, checks + 1);
    }

    // A recent successful ETag check spares the connection check; a folder's run that found no server since
    // does not: the account checks at once and says the server cannot be reached.
    void recheckIgnoresARecentEtagCheck()
    {
        auto account = Account::create();
        // Nothing listens there.
        account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:9/")));
        account->setCredentials(new ReadyCredentials);
        QExplicitlySharedDataPointer<SettableAccountState> state(new SettableAccountState(account));
        state->set(AccountState::Connected);
        state->tagLastSuccessfulEtagRequest(QDateTime::currentDateTimeUtc());
        // The check queued at construction, and another: both spared.
        QCoreApplication::processEvents();
        state->checkConnectivity();
        QCoreApplication::processEvents();
        QCOMPARE(state->state(), AccountState::Connected);

        state->recheckConnection();
        QTRY_COMPARE_WITH_TIMEOUT(state->state(), AccountState::NetworkError, 20000);
        QVERIFY2(state->connectionErrors().join(u' ').contains(QStringLiteral("cannot be reached")),
            qPrintable(state->connectionErrors().join(u' ')));
    }

    // "Log in" asked by the user after a sign-out: the login window it opens is the answer, and the tray raises
    // no "Log in again" beside it. A sign-in the program tries of itself still says so; and once connected, a
    // later refusal is told again.
    void loginAskedByTheUserIsNotAnnounced_data()
    {
        QTest::addColumn<bool>("byUser");
        QTest::newRow("the user's Log in") << true;
        QTest::newRow("the program's own attempt") << false;
    }

    void loginAskedByTheUserIsNotAnnounced()
    {
        QFETCH(bool, byUser);
        FakeApplicationHost tray;
        ReadyCredentials *creds = nullptr;
        auto state = makeState(&creds);
        state->account()->setDavUser(QStringLiteral("alice"));
        counting(state)->feed(ConnectionValidator::Connected);
        state->signOutByUser();
        QVERIFY(state->isSignedOut());
        if (byUser) {
            state->signIn();
        } else {
            state->trySignIn();
        }
        QCOMPARE(state->state(), AccountState::Disconnected);
        counting(state)->feed(ConnectionValidator::CredentialsWrong);
        QCOMPARE(state->state(), AccountState::AskingCredentials);
        QCOMPARE(creds->asked, 1);
        const QString told = QStringLiteral("Log in again: The server at 127.0.0.1:9 no longer accepts the login of "
                                            "alice. Log in again to go on syncing.");
        QCOMPARE(tray.messages, byUser ? QStringList() : QStringList { told });

        // Logged in, then refused later: told.
        Q_EMIT state->account()->credentialsAsked(creds);
        counting(state)->feed(ConnectionValidator::Connected);
        QCOMPARE(state->state(), AccountState::Connected);
        tray.messages.clear();
        Q_EMIT state->account()->invalidCredentials();
        Q_EMIT state->account()->appPasswordRetrieved(QString());
        QCOMPARE(tray.messages, QStringList { told });
    }

    // Signing out forgets the credentials: the password in memory, and the keychain's entries of the password
    // and of the account's app password.
    void signingOutForgetsTheCredentials()
    {
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("http://127.0.0.1:9/")));
        account->setProperty("id", QStringLiteral("signout1"));
        account->setDavUser(QStringLiteral("alice"));
        auto *creds = new WebFlowCredentials(QStringLiteral("alice"), QStringLiteral("app-pw-to-forget"));
        account->setCredentials(creds);
        QSignalSpy persisted(creds, &AbstractCredentials::credentialsPersisted);
        creds->persist();
        QVERIFY(persisted.wait(20000));
        QSignalSpy appPasswordWritten(account.data(), &Account::appPasswordWriteFinished);
        account->writeAppPasswordOnce(QStringLiteral("app-pw-to-forget"));
        QVERIFY(appPasswordWritten.wait(20000));
        const auto passwordKey
            = AbstractCredentials::keychainKey(account->url().toString(), QStringLiteral("alice"), account->keychainId());
        const auto appPasswordKey = AbstractCredentials::keychainKey(
            account->url().toString(), QStringLiteral("alice_app-password"), account->keychainId());
        QCOMPARE(KeychainTest::read(passwordKey).data, QByteArray("app-pw-to-forget"));
        QCOMPARE(KeychainTest::read(appPasswordKey).data, QByteArray("app-pw-to-forget"));

        AccountStatePtr state(new CountingAccountState(account));
        QCoreApplication::processEvents();
        state->signOutByUser();
        QCOMPARE(state->state(), AccountState::SignedOut);
        QVERIFY(!creds->ready());
        QCOMPARE(creds->password(), QString());
        QTRY_COMPARE_WITH_TIMEOUT(KeychainTest::read(passwordKey).error, QKeychain::EntryNotFound, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(KeychainTest::read(appPasswordKey).error, QKeychain::EntryNotFound, 20000);
    }

    void setStateToTheSameStateStillSignals()
    {
        auto state = makeState();
        QSignalSpy changed(state.data(), &AccountState::stateChanged);
        counting(state)->feed(ConnectionValidator::NotConfigured);
        QCOMPARE(state->state(), AccountState::Disconnected);
        QCOMPARE(changed.size(), 2); // the status changed, and the state was set again
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestAccountState test;
    return QTest::qExec(&test, argc, argv);
}

#include "testaccountstate.moc"
