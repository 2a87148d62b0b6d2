#pragma once

// Shared by the tests of the activities window and the call dialog: a clock for call state checkers that moves
// only when the test says so, and the QML types the windows need besides the program's table.

#include "accountstate.h"
#include "activitieswindowactions.h"
#include "callstatechecker.h"
#include "qmlregistration.h"
#include "sortedactivitylistmodel.h"

#include "accountstatetestutils.h"
#include "davjobtestutils.h"

#include <QList>
#include <QPointer>
#include <QQmlEngine>

#include <memory>

// The timers of the checkers it makes fire in deadline order as the test advances the time.
class ManualCallClock
{
public:
    class Timer : public Quarn::CallStateTimer
    {
    public:
        explicit Timer(ManualCallClock *clock)
            : _clock(clock)
        {
        }
        void start(std::chrono::milliseconds interval, bool singleShot) override
        {
            _interval = interval.count();
            _singleShot = singleShot;
            _deadline = _clock->now + _interval;
            _active = true;
        }
        void stop() override { _active = false; }

    private:
        friend class ManualCallClock;
        ManualCallClock *_clock;
        qint64 _interval = 0;
        qint64 _deadline = 0;
        bool _singleShot = false;
        bool _active = false;
    };

    // Checkers made from now on run on this clock, until it goes.
    void install()
    {
        Quarn::CallStateChecker::setTimerFactory([this] {
            auto timer = std::make_unique<Timer>(this);
            _timers << timer.get();
            return std::unique_ptr<Quarn::CallStateTimer>(std::move(timer));
        });
    }
    ~ManualCallClock() { Quarn::CallStateChecker::setTimerFactory({}); }

    void advance(std::chrono::milliseconds by)
    {
        const auto target = now + by.count();
        for (;;) {
            Timer *next = nullptr;
            for (const auto &timer : std::as_const(_timers)) {
                if (timer && timer->_active && timer->_deadline <= target
                    && (!next || timer->_deadline < next->_deadline)) {
                    next = timer;
                }
            }
            if (!next) {
                break;
            }
            now = next->_deadline;
            if (next->_singleShot) {
                next->_active = false;
            } else {
                next->_deadline += next->_interval;
            }
            Q_EMIT next->timeout();
        }
        now = target;
    }

    qint64 now = 0;

private:
    QList<QPointer<Timer>> _timers;
};

// A connected account of alice on the test server, with activities and notifications, of that server version.
inline QExplicitlySharedDataPointer<ManualAccountState> connectedActivityAccount(
    const QUrl &url, const QString &serverVersion = QStringLiteral("34.0.4"))
{
    auto account = DavJobTest::makeAccount(url);
    account->setServerVersion(serverVersion);
    account->setCapabilities({
        { QStringLiteral("notifications"),
            QVariantMap { { QStringLiteral("ocs-endpoints"), QStringList { QStringLiteral("list") } } } },
        { QStringLiteral("activity"),
            QVariantMap { { QStringLiteral("apiv2"), QStringList { QStringLiteral("filters") } } } },
    });
    QExplicitlySharedDataPointer<ManualAccountState> state(new ManualAccountState(account));
    state->set(Quarn::AccountState::Connected);
    return state;
}

// The program's QML module with the activities window's own types; the sorting proxy until the program's table
// registers it.
inline void registerActivitiesWindowTestTypes()
{
    Quarn::registerDesktopClientQmlModule();
    Quarn::registerActivitiesWindowQmlTypes();
    if (qmlTypeId(Quarn::desktopClientQmlModule, 1, 0, "SortedActivityListModel") < 0) {
        qmlRegisterType<Quarn::SortedActivityListModel>(
            Quarn::desktopClientQmlModule, 1, 0, "SortedActivityListModel");
    }
}
