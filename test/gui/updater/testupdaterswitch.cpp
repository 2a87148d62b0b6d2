// A build without the updater: no updater exists, whatever the branding's address.

#include "updater.h"
#include "updaterscheduler.h"

#include <QTest>

using namespace Quarn;

class TestUpdaterSwitch : public QObject
{
    Q_OBJECT
private slots:
    void noUpdaterInThisBuild()
    {
        QVERIFY(!Updater::isBuiltIn());
        QVERIFY(!Updater::updateUrl().isEmpty());
        QVERIFY(!Updater::instance());
        // the scheduler runs all the same and checks nothing
        QObject parent;
        auto *scheduler = new UpdaterScheduler(&parent);
        QVERIFY(QMetaObject::invokeMethod(scheduler, "slotTimerFired"));
        QVERIFY(!Updater::instance());
    }
};

QTEST_GUILESS_MAIN(TestUpdaterSwitch)
#include "testupdaterswitch.moc"
