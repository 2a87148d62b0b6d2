#pragma once

// The size-limit settings of new and existing folders, set for one test and put back when it ends.

#include "configfile.h"

class SizeLimitSettings
{
public:
    // A limit of one megabyte on new folders, and existing folders that grow over it either asked about
    // (stopSyncing false) or stopped at once.
    explicit SizeLimitSettings(bool stopSyncing)
    {
        Quarn::ConfigFile config;
        _limit = config.newBigFolderSizeLimit();
        _notify = config.notifyExistingFoldersOverLimit();
        _stop = config.stopSyncingExistingFoldersOverLimit();
        config.setNewBigFolderSizeLimit(true, 1);
        config.setNotifyExistingFoldersOverLimit(true);
        config.setStopSyncingExistingFoldersOverLimit(stopSyncing);
    }

    ~SizeLimitSettings()
    {
        Quarn::ConfigFile config;
        config.setNewBigFolderSizeLimit(_limit.first, _limit.second);
        config.setNotifyExistingFoldersOverLimit(_notify);
        config.setStopSyncingExistingFoldersOverLimit(_stop);
    }

    SizeLimitSettings(const SizeLimitSettings &) = delete;
    SizeLimitSettings &operator=(const SizeLimitSettings &) = delete;

private:
    decltype(Quarn::ConfigFile().newBigFolderSizeLimit()) _limit;
    bool _notify = false;
    bool _stop = false;
};
