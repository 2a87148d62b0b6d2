// The run's index of local spellings: two new names that differ only in letter case where the drive keeps case
// apart and where it ignores it, and the folder readings the run's downloads cost for their questions.

#include "corvelpropagator.h"
#include "filesystem.h"
#include "syncengine.h"

#include "syncenginesuite.h"
#include "syncfixture.h"

#include <QTest>

#include <optional>
#include <utility>

using namespace Quarn;
using namespace SyncEngineTest;
using namespace Qt::StringLiterals;

class TestCaseClashIndex : public SyncEngineSuite
{
    Q_OBJECT

private slots:
    // Two new local names that differ only in letter case. Where the drive keeps case apart (this machine's
    // temporary folder, as the run finds out itself or as the options say) each is a file of its own and both go
    // up; where it ignores case (said by the options here; a drive that does never holds both) neither can be told
    // from the other: both stay back with their row, and the other files of their folder go up.
    void testNamesDifferingOnlyInCase_data()
    {
        QTest::addColumn<int>("foldsCase");
        QTest::addColumn<bool>("bothUp");
        QTest::newRow("the run asks the drive") << -1 << true;
        QTest::newRow("the drive keeps case") << 0 << true;
        QTest::newRow("the drive ignores case") << 1 << false;
    }

    void testNamesDifferingOnlyInCase()
    {
        QFETCH(int, foldsCase);
        QFETCH(bool, bothUp);
        if (foldsCase >= 0) {
            _fx->options()._localFoldsCase = foldsCase == 1;
        }
        QVERIFY(_fx->mkBothDirs(u"D"_s));
        if (foldsCase < 0 && FileSystem::foldsCase(_fx->localRoot()) != std::optional<bool>(false)) {
            QSKIP("the temporary folder of this machine does not keep letter case apart");
        }
        QCOMPARE(_fx->recordSyncedState(), QString());
        QVERIFY(_fx->writeLocal(u"D/Readme.txt"_s, "mixed"));
        QVERIFY(_fx->writeLocal(u"D/README.txt"_s, "upper"));
        QVERIFY(_fx->writeLocal(u"D/other.txt"_s, "other"));

        auto engine = _fx->makeEngine();
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.finished);
        QString error;
        const auto remote = _fx->remoteTree(&error);
        QCOMPARE(error, QString());
        QCOMPARE(remote.value(u"D/other.txt"_s), QByteArray("other"));
        for (const auto &[name, content] : { std::pair { u"D/Readme.txt"_s, QByteArray("mixed") },
                 std::pair { u"D/README.txt"_s, QByteArray("upper") } }) {
            const auto item = run.item(name);
            QVERIFY2(item, qPrintable(name));
            if (bothUp) {
                QCOMPARE(item->_status, SyncFileItem::Success);
                QCOMPARE(remote.value(name), content);
            } else {
                QCOMPARE(item->_status, SyncFileItem::NormalError);
                QCOMPARE(item->_errorString,
                    u"File %1 cannot be uploaded because another file with the same name, differing only in case, "
                    u"exists"_s.arg(name));
                QVERIFY(!remote.contains(name));
            }
        }
        QCOMPARE(run.success, bothUp);
        if (bothUp) {
            QCOMPARE(_fx->checkInSync(), QString());
        }
    }

    // Where the drive ignores letter case, each download, new folder and removal asks whether its name stands in
    // its folder only under another spelling. A run reads each folder once for that, however many files it places
    // there next to each other; a name that reaches an entry on the disk while the run's own files change the folder
    // may cost one more (here the edited file at its two looks and the removed one). Where the drive keeps case
    // apart it reads none.
    void testDownloadsReadTheirFolderOnce_data()
    {
        QTest::addColumn<bool>("foldsCase");
        QTest::addColumn<qint64>("reads");
        // the sync folder (for the new folder E), D and E, and the three names in D
        QTest::newRow("the drive ignores case") << true << qint64(3 + 3);
        QTest::newRow("the drive keeps case") << false << qint64(0);
    }

    void testDownloadsReadTheirFolderOnce()
    {
        QFETCH(bool, foldsCase);
        QFETCH(qint64, reads);
        _fx->options()._localFoldsCase = foldsCase;
        QVERIFY(_fx->mkBothDirs(u"D"_s));
        QVERIFY(_fx->writeBoth(u"D/edited.txt"_s, "old"));
        QVERIFY(_fx->writeBoth(u"D/removed.txt"_s, "removed"));
        QCOMPARE(_fx->recordSyncedState(), QString());
        constexpr int files = 150;
        for (int i = 0; i < files; ++i) {
            QVERIFY(_fx->putRemote(u"D/new%1.txt"_s.arg(i), "new"));
        }
        QVERIFY(_fx->putRemote(u"D/edited.txt"_s, "the server's", 1700000500));
        QVERIFY(_fx->removeRemote(u"D/removed.txt"_s));
        QVERIFY(_fx->mkRemoteDir(u"E"_s));
        for (int i = 0; i < 10; ++i) {
            QVERIFY(_fx->putRemote(u"E/e%1.txt"_s.arg(i), "e"));
        }

        auto engine = _fx->makeEngine();
        // read as the propagation ends, while the run's propagator is still there
        qint64 readsSeen = -1;
        connect(engine.get(), &SyncEngine::transmissionProgress, this, [&](const ProgressInfo &progress) {
            if (progress._status == ProgressInfo::Done && engine->getPropagator()) {
                readsSeen = engine->getPropagator()->localCaseClashes().folderReads();
            }
        });
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.finished);
        QVERIFY2(run.success, qPrintable(run.errors.join(u"; "_s) + u" / "_s + run.tuples().join(u"; "_s)));
        QCOMPARE(_fx->checkInSync(), QString());
        const auto local = _fx->localTree();
        QCOMPARE(local.value(u"D/edited.txt"_s), QByteArray("the server's"));
        QVERIFY(!local.contains(u"D/removed.txt"_s));
        QVERIFY2(readsSeen >= 0 && readsSeen <= reads, qPrintable(QString::number(readsSeen)));
    }

    // A run that replaces many files of a folder on a drive that ignores letter case: each download places a
    // temporary file and moves it over its name, changes of the run's own that cost no new reading of the folder.
    // A change of another program in between still does: the file it gives another spelling keeps it.
    void testReplacingDownloadsReadTheirFolderOnce_data()
    {
        QTest::addColumn<bool>("foreignSpelling");
        QTest::addColumn<qint64>("reads");
        // the sync folder and D
        QTest::newRow("only the run changes the folder") << false << qint64(2);
        // and D again after the rename, where the file's download meets it, and where its case-clash copy goes
        QTest::newRow("another program gives a file another spelling meanwhile") << true << qint64(2 + 5);
    }

    void testReplacingDownloadsReadTheirFolderOnce()
    {
        QFETCH(bool, foreignSpelling);
        QFETCH(qint64, reads);
        _fx->options()._localFoldsCase = true;
        constexpr int files = 200;
        const QString clashed = u"D/f%1.txt"_s.arg(files - 1);
        const QString renamed = u"D/F%1.txt"_s.arg(files - 1);
        QVERIFY(_fx->mkBothDirs(u"D"_s));
        for (int i = 0; i < files; ++i) {
            QVERIFY(_fx->writeBoth(u"D/f%1.txt"_s.arg(i), "old"));
        }
        QCOMPARE(_fx->recordSyncedState(), QString());
        for (int i = 0; i < files; ++i) {
            QVERIFY(_fx->putRemote(u"D/f%1.txt"_s.arg(i), "the server's", 1700000500));
        }

        auto engine = _fx->makeEngine();
        qint64 readsSeen = -1;
        connect(engine.get(), &SyncEngine::transmissionProgress, this, [&](const ProgressInfo &progress) {
            if (progress._status == ProgressInfo::Done && engine->getPropagator()) {
                readsSeen = engine->getPropagator()->localCaseClashes().folderReads();
            }
        });
        bool madeForeignSpelling = false;
        if (foreignSpelling) {
            // after the first download, long before the last one's first look
            connect(engine.get(), &SyncEngine::itemCompleted, this, [&](const SyncFileItemPtr &item) {
                if (!madeForeignSpelling && item->_path == u"D/f0.txt"_s) {
                    madeForeignSpelling = QFile::rename(_fx->localPath(clashed), _fx->localPath(renamed));
                }
            });
        }
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.finished);
        const auto local = _fx->localTree();
        for (int i = 0; i < files - 1; ++i) {
            QCOMPARE(local.value(u"D/f%1.txt"_s.arg(i)), QByteArray("the server's"));
        }
        if (foreignSpelling) {
            QVERIFY(madeForeignSpelling);
            // the download of the file meets its other spelling and goes aside as a case-clash copy
            QCOMPARE(local.value(renamed), QByteArray("old"));
            QVERIFY(!local.contains(clashed));
        } else {
            QVERIFY2(run.success, qPrintable(run.errors.join(u"; "_s) + u" / "_s + run.tuples().join(u"; "_s)));
            QCOMPARE(_fx->checkInSync(), QString());
            QCOMPARE(local.value(clashed), QByteArray("the server's"));
        }
        // not a reading a file
        QVERIFY2(readsSeen >= 0 && readsSeen <= reads, qPrintable(QString::number(readsSeen)));
    }
};

QTEST_GUILESS_MAIN(TestCaseClashIndex)
#include "testcaseclashindex.moc"
