#pragma once

// Shared by the targets that read server replies for an account of the tray: the set-up with a settings folder,
// the account, an account state that never checks its connection, and the rule for the links the tray may open.

#include "fuzzsupport.h"

#include "account.h"
#include "accountstate.h"
#include "configfile.h"
#include "startuprestore.h"

#include <QUrl>

#include <limits>

namespace FuzzSupport {

// Made with the remote wipe the program's states get.
class QuietAccountState : public Quarn::AccountState
{
public:
    explicit QuietAccountState(const Quarn::AccountPtr &account)
        : AccountState(account, Quarn::StartupRestore::remoteWipeMaker())
    {
    }
    void checkConnectivity() override { }
};

// initialize, with the program's settings in the scratch folder as well.
inline void initializeWithSettings(int *argc, char ***argv)
{
    Quarn::ConfigFile::setConfDir(initialize(argc, argv) + QStringLiteral("/config/Vorlan"));
}

inline Quarn::AccountPtr fuzzAccount()
{
    static Quarn::AccountPtr account = [] {
        auto created = Quarn::Account::create();
        created->setUrl(QUrl(QStringLiteral("https://cloud.example.org/brelmont")));
        created->setDavUser(QStringLiteral("alice"));
        return created;
    }();
    return account;
}

// Lives as long as the process, as the tray's do. Its timers never come due within a run of the fuzzer: the account
// has no credentials and no server to ask.
inline Quarn::AccountState *fuzzAccountState()
{
    static auto *state = [] {
        auto timing = Quarn::AccountState::timing();
        timing.checkConnectionInterval = std::numeric_limits<int>::max();
        timing.serverAvailabilityInterval = std::numeric_limits<int>::max();
        Quarn::AccountState::setTiming(timing);
        return new QuietAccountState(fuzzAccount());
    }();
    return state;
}

// A link the tray may open is empty or http(s).
inline void checkLink(const QUrl &link, const char *what)
{
    if (!link.isEmpty() && link.scheme() != QLatin1String("https") && link.scheme() != QLatin1String("http")) {
        violated(what, link.toEncoded());
    }
}

} // namespace FuzzSupport
