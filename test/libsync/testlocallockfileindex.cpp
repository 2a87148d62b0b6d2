// The lock files of the documents a run uploads: the one listing of a folder that many new documents share, a lock
// file made during the run still found.

#include "syncengine.h"

#include "syncenginesuite.h"
#include "syncfixture.h"

#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>

using namespace Quarn;
using namespace SyncEngineTest;
using namespace Qt::StringLiterals;

class TestLocalLockFileIndex : public SyncEngineSuite
{
    Q_OBJECT

private slots:
    void testUploadedDocumentsListTheirFolderOnce_data()
    {
        QTest::addColumn<bool>("editorOpensOneDuringRun");
        QTest::newRow("the folder stays as it was") << false;
        QTest::newRow("an editor opens a document during the run") << true;
    }

    // Many new documents of one folder look for their lock files in one listing of it, and a lock file made while
    // the run uploads is still found.
    void testUploadedDocumentsListTheirFolderOnce()
    {
        QFETCH(bool, editorOpensOneDuringRun);
        _fx->account()->setCapabilities({ { u"files"_s, QVariantMap { { u"locking"_s, u"1.0"_s } } } });
        constexpr int documents = 120;
        for (int i = 0; i < documents; ++i) {
            QVERIFY(_fx->writeLocal(u"Docs/doc%1.docx"_s.arg(i), "doc"));
        }
        QVERIFY(_fx->writeLocal(u"Docs/.~lock.doc3.docx#"_s, "lock"));
        // The folder was last changed long ago, as when the documents were copied in before the run.
        const QByteArray docs = QFile::encodeName(_fx->localPath(u"Docs"_s));
        const timespec longAgo[2] = { { SyncFixture::defaultMtime, 0 }, { SyncFixture::defaultMtime, 0 } };
        QVERIFY(::utimensat(AT_FDCWD, docs.constData(), longAgo, 0) == 0);

        auto engine = _fx->makeEngine();
        QSignalSpy locks(engine.get(), &SyncEngine::lockFileDetected);
        QSet<QString> uploaded;
        QString openedDuringRun;
        int documentsDone = 0;
        connect(engine.get(), &SyncEngine::itemCompleted, this, [&](const SyncFileItemPtr &item) {
            uploaded.insert(item->_path);
            // after the first document has looked for its lock files
            if (!editorOpensOneDuringRun || !openedDuringRun.isEmpty() || !item->_path.startsWith(u"Docs/doc"_s)
                || ++documentsDone < 2) {
                return;
            }
            for (int i = documents - 1; i >= 0; --i) {
                const QString document = u"Docs/doc%1.docx"_s.arg(i);
                if (!uploaded.contains(document) && i != 3) {
                    openedDuringRun = u"Docs/~$doc%1.docx"_s.arg(i);
                    QVERIFY(_fx->writeLocal(openedDuringRun, "lock"));
                    return;
                }
            }
        });
        const auto run = _fx->runEngine(*engine);
        QVERIFY(run.finished);
        QVERIFY2(run.success, qPrintable(run.errors.join(u"; "_s)));

        QStringList detected;
        for (const auto &signal : std::as_const(locks)) {
            detected.append(signal.first().toString());
        }
        detected.sort();
        QStringList expected { _fx->localPath(u"Docs/.~lock.doc3.docx#"_s) };
        if (editorOpensOneDuringRun) {
            QVERIFY(!openedDuringRun.isEmpty());
            expected.append(_fx->localPath(openedDuringRun));
            expected.sort();
        } else {
            QCOMPARE(_fx->checkInSync(), QString());
            QCOMPARE(engine->localLockFiles().folderListings(), qint64(1));
        }
        QCOMPARE(detected, expected);
    }
};

QTEST_GUILESS_MAIN(TestLocalLockFileIndex)
#include "testlocallockfileindex.moc"
