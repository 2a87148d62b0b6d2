/*
 * Keeps one server for the whole suite and rebuilds the client fixtures around each case; a failed
 * check returns from its slot at once.
 */
#include "syncserversuite.h"

#include "configfile.h"
#include "syncengine.h"

#include <QTest>

using namespace Quarn;

SyncServerSuite::SyncServerSuite(Settings settings)
    : _settings(settings)
{
}

void SyncServerSuite::initTestCase()
{
    if (_settings.engineRuns) {
        QVERIFY(_configDir.isValid());
        QVERIFY(ConfigFile::setConfDir(_configDir.path()));
        // The scenes' files are written with old times; nothing waits for a younger file to settle.
        SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
    }
    _server = std::make_unique<BrelmontTestServer>();
    QVERIFY2(_server->start(), qPrintable(_server->errorString()));
}

void SyncServerSuite::init()
{
    // Written again before each case, so a case that changes these settings does not affect the
    // next.
    if (_settings.engineRuns) {
        ConfigFile config;
        config.setPromptDeleteFiles(false);
        config.setDeleteFilesThreshold(100);
    }
    _fx = std::make_unique<SyncFixture>(*_server);
    QCOMPARE(_fx->setUp(), QString());
    // Joins only after the first device's setUp has succeeded, since that prepares the server
    // folder both share.
    if (_settings.secondDevice) {
        _secondDevice = std::make_unique<SyncFixture>(*_server);
        QCOMPARE(_secondDevice->joinServer(), QString());
    }
}

void SyncServerSuite::cleanup()
{
    _secondDevice.reset();
    _fx.reset();
    // Checked last, so both fixtures are already gone even when this fails.
    QVERIFY(_server->clearFaults());
}
