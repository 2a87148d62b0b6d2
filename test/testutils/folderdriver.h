#pragma once

// The engine the way the tray's folder drives it, over a SyncFixture: a partial run reads from the disk only what
// the change watcher reported (its tracker, which the test may feed) and what the last run left undone, the
// journal stands in for the rest; a full run reads it all.

#include "localdiscoverytracker.h"
#include "syncengine.h"
#include "syncfixture.h"
#include "syncjournaldb.h"

#include <QStringList>

#include <memory>

class FolderDriver
{
public:
    // What settle does after a run with what failed: leaves it to its back-off, or has the next run try it again.
    enum class Retries { AsScheduled, AtOnce };

    FolderDriver(SyncFixture &fixture, bool partialRuns, Retries retries = Retries::AsScheduled)
        : engine(fixture.makeEngine())
        , partial(partialRuns)
        , _fixture(fixture)
        , _retries(retries)
    {
        auto *discoveryTracker = &tracker;
        QObject::connect(engine.get(), &Quarn::SyncEngine::itemCompleted, discoveryTracker,
            [discoveryTracker](const Quarn::SyncFileItemPtr &item, Quarn::ErrorCategory) {
                discoveryTracker->slotItemCompleted(item);
            });
        QObject::connect(engine.get(), &Quarn::SyncEngine::finished, discoveryTracker,
            &Quarn::LocalDiscoveryTracker::slotSyncFinished);
    }

    SyncFixture::EngineRun run()
    {
        return _fixture.runEngine(*engine, 60000, [this] {
            if (partial) {
                engine->setLocalDiscoveryOptions(
                    Quarn::LocalDiscoveryEnums::LocalDiscoveryStyle::DatabaseAndFilesystem, tracker.localDiscoveryPaths());
                tracker.startSyncPartialDiscovery();
            } else {
                engine->setLocalDiscoveryOptions(Quarn::LocalDiscoveryEnums::LocalDiscoveryStyle::FilesystemOnly);
                tracker.startSyncFullDiscovery();
            }
        });
    }

    // Runs until a run succeeds and asks for no follow-up; at most five runs. Every error of every run is
    // collected in errors (conflicts and ignored items are none).
    bool settle(QStringList *errors)
    {
        for (int i = 0; i < 5; ++i) {
            const auto result = run();
            if (!result.finished) {
                errors->append(QStringLiteral("a run did not finish"));
                return false;
            }
            for (const auto &item : result.completed) {
                if (!item->_errorString.isEmpty() && item->_status != Quarn::SyncFileItem::Conflict
                    && item->_status != Quarn::SyncFileItem::FileIgnored) {
                    errors->append(item->_path + QStringLiteral(": ") + item->_errorString);
                }
            }
            if (_retries == Retries::AtOnce) {
                _fixture.journal().wipeErrorBlacklist();
            }
            if (result.success && result.followUp == Quarn::NoFollowUp) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<Quarn::SyncEngine> engine;
    Quarn::LocalDiscoveryTracker tracker;
    bool partial = true;

private:
    SyncFixture &_fixture;
    Retries _retries;
};
