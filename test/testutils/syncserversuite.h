#pragma once

// The base of the sync suites that run against the test server: the server starts once for the suite, each case
// gets a fresh scene (the server reset, a new local folder, journal and account; with two devices a second one on
// the same server folder) and leaves no fault rule behind.

#include "syncfixture.h"

#include <QObject>
#include <QTemporaryDir>

#include <memory>

class SyncServerSuite : public QObject
{
    Q_OBJECT

public:
    struct Settings
    {
        // Whole runs of the sync engine: the suite has a configuration folder of its own, the engine uploads files
        // however young they are, and no deletion waits for the user's say.
        bool engineRuns = false;
        // A second device of the account (_secondDevice), joined to the server the first set up.
        bool secondDevice = false;
    };

protected:
    explicit SyncServerSuite(Settings settings);

    std::unique_ptr<BrelmontTestServer> _server;
    // the scene of the case (the first device)
    std::unique_ptr<SyncFixture> _fx;
    std::unique_ptr<SyncFixture> _secondDevice;

protected Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

private:
    Settings _settings;
    QTemporaryDir _configDir;
};
