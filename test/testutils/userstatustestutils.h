/*
 * Lets a test drive code that works with user-status connectors without a server. FakeSource
 * creates its connectors up front and shares them, so the object a test reaches through at() is
 * the one the code under test was given. The test sets accept, busy or current beforehand and
 * reads the counters and sent afterwards.
 */
#pragma once

// A user-status connector that records what it is asked and answers only when the test says so, a source of
// such connectors by user index, and a clock that stands still.

#include "userstatusconnector.h"
#include "userstatusselectormodel.h"

#include <QDateTime>

#include <memory>
#include <vector>

namespace UserStatusTest {

class FakeConnector : public Quarn::UserStatusConnector
{
public:
    void fetchUserStatus() override { ++fetches; }
    void fetchPredefinedStatuses() override { ++predefinedFetches; }
    bool setUserStatus(const Quarn::UserStatus &status) override
    {
        // Recorded before the answer, so an attempt refused with accept set to false shows up in
        // sent too.
        sent.append(status);
        return accept;
    }
    void clearMessage() override { ++clears; }
    [[nodiscard]] Quarn::UserStatus userStatus() const override { return current; }
    [[nodiscard]] bool supportsBusyStatus() const override { return busy; }

    int fetches = 0;
    int predefinedFetches = 0;
    int clears = 0;
    bool accept = true;
    bool busy = true;
    QList<Quarn::UserStatus> sent;
    Quarn::UserStatus current;
};

class FakeSource : public Quarn::UserStatusConnectorSource
{
public:
    explicit FakeSource(int accounts = 2)
    {
        for (int i = 0; i < accounts; ++i) {
            connectors.push_back(std::make_shared<FakeConnector>());
        }
    }

    [[nodiscard]] std::shared_ptr<Quarn::UserStatusConnector> userStatusConnector(int userIndex) const override
    {
        // With the default two accounts, index 2 or -1 gives null here, while at() throws
        // std::out_of_range for them.
        if (userIndex < 0 || userIndex >= static_cast<int>(connectors.size())) {
            return nullptr;
        }
        return connectors.at(userIndex);
    }

    FakeConnector &at(int index) { return *connectors.at(index); }

    std::vector<std::shared_ptr<FakeConnector>> connectors;
};

class FixedClock : public Quarn::DateTimeProvider
{
public:
    explicit FixedClock(const QDateTime &now)
        : _now(now)
    {
    }
    [[nodiscard]] QDateTime currentDateTime() const override { return _now; }
    // Taken from the same instant as currentDateTime(), so the two cannot disagree around
    // midnight.
    [[nodiscard]] QDate currentDate() const override { return _now.date(); }

private:
    QDateTime _now;
};

inline Quarn::UserStatus status(Quarn::UserStatus::OnlineStatus state, const QString &message = {},
    const QString &icon = {}, const Quarn::Optional<Quarn::ClearAt> &clearAt = {})
{
    // The constructor takes the state fourth; the helper puts it first so that a test can leave
    // out the rest.
    return Quarn::UserStatus({}, message, icon, state, false, clearAt);
}

} // namespace UserStatusTest
