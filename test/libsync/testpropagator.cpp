// The propagator core: the job tree built from a sorted item list, its scheduling within the parallelism limits,
// folder phases, abort, the directory jobs' folder bookkeeping, the small jobs and the free-space limits. Item
// jobs are the test's own (propagatortestutils.h) and end when the test says so.

#include "corvelpropagator_p.h"
#include "discoverymoves.h"
#include "filesystem.h"
#include "messagelogtestutils.h"
#include "propagatortestutils.h"
#include "utility.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace Quarn;
using namespace PropagatorTest;
using namespace Qt::StringLiterals;

namespace {

using I = ROdidEnums::SyncInstructions;

// Gives an item as path, instruction and direction, the last two as numbers. The state lambda in
// the saved-folder rows builds the same form, so the two formats have to change together.
QString describe(const SyncFileItemPtr &item)
{
    return QStringLiteral("%1:%2:%3")
        .arg(item->_path, QString::number(int(item->_instruction)), QString::number(int(item->_direction)));
}

QStringList strings(std::initializer_list<const char *> texts)
{
    QStringList result;
    for (const auto *text : texts) {
        result << QString::fromLatin1(text);
    }
    return result;
}

} // namespace

// A test fills a Run with items and starts it; the jobs come from the run's board, which records
// what was created, started and aborted. A job ends by itself when its Behaviour says so, or when
// the test calls finish on it. That makes the scheduling visible step by step: wait until the
// expected jobs run, check that nothing more starts, end one, look again. Items are shared
// pointers, so the propagator's changes to instruction and status can be read from them after the
// run.
class TestPropagator : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void renamedPath_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no slash") << "f"
                                  << "f";
        QTest::newRow("leading slash only") << "/f"
                                            << "/f";
        // Both A and A/B are renamed. The search goes from the nearest parent upwards and stops at
        // the first hit, so A/B gives Y. Starting from the top would give X/B/f, a path that does
        // not exist once A/B has moved to Y.
        QTest::newRow("deepest renamed parent wins") << "A/B/f"
                                                     << "Y/f";
        QTest::newRow("deeper below the deepest") << "A/B/c/d"
                                                  << "Y/c/d";
        QTest::newRow("other child of a renamed parent") << "A/C/f"
                                                         << "X/C/f";
        // the folder itself is not looked up, but its renamed parent is
        QTest::newRow("a renamed folder follows its parent") << "A/B"
                                                             << "X/B";
        QTest::newRow("a renamed top-level folder itself stays") << "A"
                                                                 << "A";
        // Whole parent paths are looked up, not text prefixes. AA begins with A but is another
        // folder and keeps its name.
        QTest::newRow("only exact keys") << "AA/f"
                                         << "AA/f";
        QTest::newRow("case-sensitive") << "a/B/f"
                                        << "a/B/f";
    }

    void renamedPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        const QMap<QString, QString> renamed { { QStringLiteral("A"), QStringLiteral("X") },
            { QStringLiteral("A/B"), QStringLiteral("Y") } };
        QCOMPARE(adjustRenamedPath(renamed, path), expected);

        Run run;
        for (auto it = renamed.cbegin(); it != renamed.cend(); ++it) {
            // The propagator's own method has to agree with the free function, so it is fed the
            // same two renames through the record of moves already carried out.
            run.propagator->moves().noteFolderMoveCarriedOut(it.key(), it.value());
        }
        QCOMPARE(run.propagator->adjustRenamedPath(path), expected);
        // with only the deeper folder renamed, that folder's own path stays
        const QMap<QString, QString> deeperOnly { { QStringLiteral("A/B"), QStringLiteral("Y") } };
        QCOMPARE(adjustRenamedPath(deeperOnly, QStringLiteral("A/B")), QStringLiteral("A/B"));
    }

    void emptyRunFinishesOnce()
    {
        Run run;
        run.start({});
        QCOMPARE(run.waitFinished(), SyncFileItem::Success);
        // an abort after the end changes nothing
        run.propagator->abort();
        // The spy's wait returns false when no further signal comes within 200 ms. A second
        // finished would reach whoever started the run after it had already been wrapped up.
        QVERIFY(!run.finishedSpy->wait(200));
        QCOMPARE(run.finishedSpy->count(), 1);
    }

    void transferLimits_data()
    {
        QTest::addColumn<int>("maxParallel");
        QTest::addColumn<int>("uploadLimit");
        QTest::addColumn<int>("downloadLimit");
        QTest::addColumn<QStringList>("quick");
        QTest::addColumn<int>("expectedMax");

        const QStringList all = strings({ "a", "b", "c", "d", "e", "f", "g", "h" });
        // The expected numbers follow one pattern. The base is 3 at parallelism 6, 2 at
        // parallelism 4, and 1 when a bandwidth limit is set. Quick jobs among the first ones up
        // to the base admit one more each, and the parallelism caps the sum: 3 + 3 = 6, 2 + 2 = 4,
        // and 1 + 1 = 2 with a limit.
        QTest::newRow("defaults: three large transfers") << 6 << 0 << 0 << QStringList() << 3;
        QTest::newRow("one small among the first three admits one more") << 6 << 0 << 0 << strings({ "a" }) << 4;
        QTest::newRow("small files up to the hard limit") << 6 << 0 << 0 << all << 6;
        QTest::newRow("upload limit: one transfer") << 6 << 1000 << 0 << QStringList() << 1;
        QTest::newRow("negative download limit counts as set") << 6 << 0 << -1 << QStringList() << 1;
        QTest::newRow("a limit keeps the small-file extra") << 6 << 0 << 5000 << all << 2;
        QTest::newRow("parallelism 4") << 4 << 0 << 0 << QStringList() << 2;
        QTest::newRow("parallelism 4, small files") << 4 << 0 << 0 << all << 4;
        QTest::newRow("parallelism 1") << 1 << 0 << 0 << all << 1;
        // With 0 or a negative number the limit is raised to one job. Without that floor no job
        // could start and the run would wait forever.
        QTest::newRow("parallelism 0: one, also for small files") << 0 << 0 << 0 << all << 1;
        QTest::newRow("negative parallelism does not hang") << -4 << 0 << 0 << all << 1;
    }

    void transferLimits()
    {
        QFETCH(int, maxParallel);
        QFETCH(int, uploadLimit);
        QFETCH(int, downloadLimit);
        QFETCH(QStringList, quick);
        QFETCH(int, expectedMax);

        SyncOptions options;
        options._maxParallel = maxParallel;
        Run run(options);
        run.propagator->_uploadBandwidthLimit = uploadLimit;
        run.propagator->_downloadBandwidthLimit = downloadLimit;
        SyncFileItemVector items;
        const QStringList names = strings({ "a", "b", "c", "d", "e", "f", "g", "h" });
        for (const auto &name : names) {
            // All items are plain downloads without a folder, so nothing but the limits holds a
            // job back.
            items << makeItem(name, I::RODID_INSTRUCTION_SYNC, SyncFileItem::Down);
            run.board.behaviours[name].quick = quick.contains(name);
        }
        QSignalSpy startedSpy(&run.board, &JobBoard::jobStarted);
        run.start(items);

        // Ending the newest job each time keeps the earliest (small) ones at the front of the active list, so
        // every free slot is filled again until the items run out.
        for (qsizetype done = 0; done < names.size(); ++done) {
            // The number running stays at the limit until the remaining items no longer fill it.
            // For a limit of 3 and 8 items that is 3 for the first six rounds, then 2, then 1.
            const auto expectedRunning = std::min<qsizetype>(expectedMax, names.size() - done);
            QTRY_COMPARE_WITH_TIMEOUT(run.board.running.size(), expectedRunning, 30000);
            // Waiting for something not to happen costs the full 60 ms, so it is done in the first
            // round. Later overshoots still show, because the board keeps the highest number of
            // active jobs for the check after the loop.
            if (done == 0) {
                startedSpy.clear();
                QVERIFY2(!startedSpy.wait(60), "a job beyond the limit started");
            }
            run.board.finishNewestRunning();
        }
        QCOMPARE(run.waitFinished(), SyncFileItem::Success);
        QCOMPARE(run.board.maxActive, qsizetype(expectedMax));
        QCOMPARE(run.board.started.size(), names.size());
        // Whatever the options say, both limits have to be at least 1, including for the rows with
        // parallelism 0 and -4.
        QCOMPARE(run.propagator->maximumActiveTransferJob() >= 1, true);
        QCOMPARE(run.propagator->hardMaximumActiveJob() >= 1, true);
    }

    void phasesAndFolderRemovalOrder()
    {
        Run run;
        run.board.defaults.autoFinish = true;
        run.board.defaults.network = false;
        // This one download does not end by itself, unlike the board's default. It keeps the first
        // phase open, so the test can see that no folder removal starts while a transfer is still
        // running.
        run.board.behaviours[QStringLiteral("B/f")] = Behaviour {};
        auto removedA = makeDir(QStringLiteral("A"), I::RODID_INSTRUCTION_REMOVE);
        auto renamed = makeItem(QStringLiteral("A/z"), I::RODID_INSTRUCTION_RENAME, SyncFileItem::Down);
        renamed->_renameTarget = QStringLiteral("A/z2");
        auto removedInside = makeItem(QStringLiteral("A/t"), I::RODID_INSTRUCTION_REMOVE, SyncFileItem::Down);
        const SyncFileItemVector items { removedA, removedInside,
            makeItem(QStringLiteral("A/x"), I::RODID_INSTRUCTION_REMOVE, SyncFileItem::Down),
            makeDir(QStringLiteral("A/y"), I::RODID_INSTRUCTION_NEW), renamed,
            makeDir(QStringLiteral("B"), I::RODID_INSTRUCTION_NEW),
            makeItem(QStringLiteral("B/f"), I::RODID_INSTRUCTION_SYNC, SyncFileItem::Down),
            makeDir(QStringLiteral("C"), I::RODID_INSTRUCTION_REMOVE),
            makeItem(QStringLiteral("f"), I::RODID_INSTRUCTION_TYPE_CHANGE, SyncFileItem::Down),
            makeItem(QStringLiteral("f/x"), I::RODID_INSTRUCTION_REMOVE, SyncFileItem::Down),
            makeItem(QStringLiteral("f/y"), I::RODID_INSTRUCTION_IGNORE, SyncFileItem::None),
            makeItem(QStringLiteral("g"), I::RODID_INSTRUCTION_SYNC, SyncFileItem::Down) };
        run.start(items);

        // everything else first; the removals wait for the running download
        QTRY_COMPARE_WITH_TIMEOUT(run.board.started,
            (QStringList { QStringLiteral("B"), QStringLiteral("B/f"), QStringLiteral("g") }), 30000);
        QVERIFY(!run.finishedSpy->wait(60));
        QCOMPARE(run.board.started.size(), 3);

        run.board.job(QStringLiteral("B/f"))->finish(SyncFileItem::Success);
        QCOMPARE(run.waitFinished(), SyncFileItem::Success);
        // the removal found last goes first; a removed folder's own job precedes the renames inside it
        QCOMPARE(run.board.started,
            (QStringList { QStringLiteral("B"), QStringLiteral("B/f"), QStringLiteral("g"), QStringLiteral("f"),
                QStringLiteral("C"), QStringLiteral("A"), QStringLiteral("A/z") }));
        // the removal of A stands for the items inside it
        for (const auto &skipped : { "A/t", "A/x", "A/y", "f/x", "f/y" }) {
            QVERIFY2(!run.board.created.contains(QString::fromLatin1(skipped)), skipped);
            QVERIFY2(!run.completedItem(QString::fromLatin1(skipped)), skipped);
        }
        // The folder itself, A/t, A/x and A/y make 4. The rename A/z has a job and reports for
        // itself, so it is not among them. A wrong number here would keep the completed files from
        // meeting the total.
        QCOMPARE(removedA->_affectedCount, 4);
    }

    void removalLeavesAncestorMetadataAndConflictContentsAlone()
    {
        Run run;
        run.board.defaults.autoFinish = true;
        run.board.defaults.network = false;
        // P needs its metadata updated and contains a folder to be removed. Recording P as up to
        // date before the removal has succeeded would hide the unfinished work from the next run
        // if the removal failed, so the update is dropped from this run.
        auto updated = makeDir(QStringLiteral("P"), I::RODID_INSTRUCTION_UPDATE_METADATA);
        auto typeChangeUp = makeDir(QStringLiteral("T"), I::RODID_INSTRUCTION_TYPE_CHANGE, SyncFileItem::Up);
        auto insideTypeChange = makeItem(QStringLiteral("T/a"), I::RODID_INSTRUCTION_NEW, SyncFileItem::Up);
        auto conflict = makeItem(QStringLiteral("c"), I::RODID_INSTRUCTION_CONFLICT, SyncFileItem::Down);
        auto insideConflict = makeItem(QStringLiteral("c/x"), I::RODID_INSTRUCTION_SYNC, SyncFileItem::Down);
        // The closing item d lies outside the conflict at c. It shows that the skipping of paths
        // below c/ stops there and does not swallow the rest of the list.
        const SyncFileItemVector items { updated, makeDir(QStringLiteral("P/Q"), I::RODID_INSTRUCTION_REMOVE),
            typeChangeUp, insideTypeChange, conflict, insideConflict,
            makeItem(QStringLiteral("d"), I::RODID_INSTRUCTION_SYNC, SyncFileItem::Down) };
        run.start(items);
        QCOMPARE(run.waitFinished(), SyncFileItem::Success);

        // an ancestor's metadata is not written before the removal inside it
        QCOMPARE(updated->_instruction, I::RODID_INSTRUCTION_NONE);
        SyncJournalFileRecord record;
        QVERIFY(run.journal->getFileRecord(QStringLiteral("P"), &record));
        QVERIFY(!record.isValid());
        // a local folder replacing a server file uploads its contents in the same run, once it is made
        QCOMPARE(insideTypeChange->_instruction, I::RODID_INSTRUCTION_NEW);
        // nothing inside a conflicting file's path, and the prefix ends with the next item outside it
        QCOMPARE(insideConflict->_instruction, I::RODID_INSTRUCTION_NONE);
        // This is the order in which jobs were created, not started. P/Q stands first because it
        // is met first in the list, although folder removals run last. P has no job of its own,
        // and c/x was skipped.
        QCOMPARE(run.board.created,
            (QStringList { QStringLiteral("P/Q"), QStringLiteral("T"), QStringLiteral("T/a"), QStringLiteral("c"),
                QStringLiteral("d") }));
    }

    void filePatternKeepsMatchesAndTheirFolders()
    {
        SyncOptions options;
        // The C++ escape leaves the expression c\.txt, with a literal dot. It matches neither a
        // nor a/b, yet both must stay in the run, or there would be no folder to put a/b/c.txt
        // into. a/d.txt and e.txt have no match and are left out.
        options.setPathPattern(QStringLiteral("c\\.txt"));
        Run run(options);
        run.board.defaults.autoFinish = true;
        run.start({ makeDir(QStringLiteral("a"), I::RODID_INSTRUCTION_NEW),
            makeDir(QStringLiteral("a/b"), I::RODID_INSTRUCTION_NEW),
            makeItem(QStringLiteral("a/b/c.txt"), I::RODID_INSTRUCTION_NEW, SyncFileItem::Down),
            makeItem(QStringLiteral("a/d.txt"), I::RODID_INSTRUCTION_NEW, SyncFileItem::Down),
            makeItem(QStringLiteral("e.txt"), I::RODID_INSTRUCTION_NEW, SyncFileItem::Down) });
        QCOMPARE(run.waitFinished(), SyncFileItem::Success);
        QCOMPARE(run.board.created,
            (QStringList { QStringLiteral("a"), QStringLiteral("a/b"), QStringLiteral("a/b/c.txt") }));
    }

    void newLocalItemsInsideServerDeletedFolder_data()
    {
        QTest::addColumn<SyncFileItemVector>("items");
        QTest::addColumn<QStringList>("finalStates");
        QTest::addColumn<QStringList>("started");

        const auto up = SyncFileItem::Up;
        const auto down = SyncFileItem::Down;
        // Marked as a removal with the trash option, this stands for a new local file that would
        // go to the trash together with its folder. The two trashed items are separate objects
        // because a run rewrites its items in place, and the rows must not affect each other.
        auto trashed = makeItem(QStringLiteral("A/n.txt"), I::RODID_INSTRUCTION_REMOVE, down);
        trashed->_synchronizationOptions = SyncFileItem::SynchronizationOptions::MoveToClientTrashBin;
        auto trashedDeep = makeItem(QStringLiteral("A/B/n.txt"), I::RODID_INSTRUCTION_REMOVE, down);
        trashedDeep->_synchronizationOptions = SyncFileItem::SynchronizationOptions::MoveToClientTrashBin;

        const auto state = [](const char *path, I instruction, SyncFileItem::Direction direction) {
            return QStringLiteral("%1:%2:%3")
                .arg(QString::fromLatin1(path), QString::number(int(instruction)), QString::number(int(direction)));
        };
        const auto newUp = I::RODID_INSTRUCTION_NEW;
        const auto remove = I::RODID_INSTRUCTION_REMOVE;
        // The new folder N sits two levels below A. Both removals above it are turned into
        // uploads, since N needs its parents on the server. A/old is not new and is still removed,
        // though now by a job of its own inside the saved folder.
        QTest::newRow("new local folder")
            << SyncFileItemVector { makeDir(QStringLiteral("A"), remove), makeDir(QStringLiteral("A/B"), remove),
                   makeDir(QStringLiteral("A/B/N"), newUp, up), makeItem(QStringLiteral("A/old"), remove, down) }
            << QStringList { state("A", newUp, up), state("A/B", newUp, up), state("A/B/N", newUp, up),
                   state("A/old", remove, down) }
            << strings({ "A", "A/B", "A/B/N", "A/old" });
        QTest::newRow("new local file marked for the trash")
            << SyncFileItemVector { makeDir(QStringLiteral("A"), remove), trashed,
                   makeItem(QStringLiteral("A/old"), remove, down) }
            << QStringList { state("A", newUp, up), state("A/n.txt", newUp, up), state("A/old", remove, down) }
            << strings({ "A", "A/n.txt", "A/old" });
        QTest::newRow("new local file two levels down")
            << SyncFileItemVector { makeDir(QStringLiteral("A"), remove), makeDir(QStringLiteral("A/B"), remove),
                   trashedDeep }
            << QStringList { state("A", newUp, up), state("A/B", newUp, up), state("A/B/n.txt", newUp, up) }
            << strings({ "A", "A/B", "A/B/n.txt" });
        // AB shares its first letter with A but does not lie inside it, so the new file there must
        // not rescue A. A is still removed, after AB/n, because folder removals wait for the other
        // work.
        QTest::newRow("new item elsewhere leaves the removal")
            << SyncFileItemVector { makeDir(QStringLiteral("A"), remove),
                   makeItem(QStringLiteral("A/old"), remove, down),
                   makeDir(QStringLiteral("AB"), I::RODID_INSTRUCTION_NONE),
                   makeItem(QStringLiteral("AB/n"), newUp, up) }
            << QStringList { state("A", remove, down), state("A/old", remove, down),
                   state("AB", I::RODID_INSTRUCTION_NONE, down), state("AB/n", newUp, up) }
            << strings({ "AB/n", "A" });
    }

    // A new local item inside a folder deleted on the server is saved: uploaded with its folders, never removed
    // with them.
    void newLocalItemsInsideServerDeletedFolder()
    {
        QFETCH(SyncFileItemVector, items);
        QFETCH(QStringList, finalStates);
        QFETCH(QStringList, started);
        Run run;
        run.board.defaults.autoFinish = true;
        run.board.defaults.network = false;
        run.start(items);
        QCOMPARE(run.waitFinished(), SyncFileItem::Success);

        QStringList states;
        for (const auto &item : std::as_const(items)) {
            states << describe(item);
            // The trash option has to be cleared along with the changed instruction, or an item
            // that is now uploaded would still carry the mark that sends it to the trash.
            QCOMPARE(item->_synchronizationOptions, SyncFileItem::SynchronizationOptions::NormalSynchronization);
        }
        QCOMPARE(states, finalStates);
        QCOMPARE(run.board.started, started);
    }

    void fatalErrorAbortsRun()
    {
        Run run;
        // The third value lets the job end by itself. C would therefore finish at once if it were
        // started, and its absence from the started list shows that the abort kept it from
        // running.
        run.board.behaviours[QStringLiteral("C")] = Behaviour { false, false, true };
        SyncFileItemVector items;
        for (const auto &name : { "g1", "g2", "g3", "g4", "g5" }) {
            items << makeItem(QString::fromLatin1(name), I::RODID_INSTRUCTION_SYNC, SyncFileItem::Down);
        }
        items.prepend(makeDir(QStringLiteral("C"), I::RODID_INSTRUCTION_REMOVE));
        run.start(items);
        // Three transfers fill the default limit. g4 and g5 are still waiting, so the test can
        // also see that the abort starts no more of them.
        QTRY_COMPARE_WITH_TIMEOUT(run.board.running, (strings({ "g1", "g2", "g3" })), 30000);

        run.board.job(QStringLiteral("g1"))->finish(SyncFileItem::FatalError, QStringLiteral("server gone"));
        // The flag is set as soon as the fatal error is reported, while the remaining jobs are
        // told later. g2 can therefore still end by itself in between, which is why g3 is the one
        // job in the list of aborts.
        QVERIFY(run.propagator->_abortPending);
        // an error that comes with the abort is not held against the file
        run.board.job(QStringLiteral("g2"))->finish(SyncFileItem::NormalError, QStringLiteral("cancelled"));

        const auto status = run.waitFinished();
        QVERIFY(status == SyncFileItem::NormalError || status == SyncFileItem::FatalError);
        QCOMPARE(run.completedItem(QStringLiteral("g1"))->status, SyncFileItem::FatalError);
        // g2 reported a normal error, but during an abort it is lowered to a soft one. Otherwise a
        // file would be blamed for a cancellation it had no part in.
        QCOMPARE(run.completedItem(QStringLiteral("g2"))->status, SyncFileItem::SoftError);
        QCOMPARE(run.board.aborts, QStringList { QStringLiteral("g3:async") });
        // nothing new starts, and no folder is removed
        QCOMPARE(run.board.started, (strings({ "g1", "g2", "g3" })));
        // g3 confirmed its abort and the run ended. The extra wait gives a late second finished,
        // or a job started too late, the chance to show.
        QVERIFY(!run.finishedSpy->wait(100));
        QCOMPARE(run.finishedSpy->count(), 1);
        QCOMPARE(run.board.started.size(), 3);
    }

    // A job that waits with nothing in flight that could ever wake it is ended by the net with an error row that
    // names its item (its work is stopped first); the rest of the run goes on and the run ends. A folder whose own
    // job stalls ends with it, its children untried.
    void stalledJobEndsWithARowAndTheRunGoesOn_data()
    {
        QTest::addColumn<QStringList>("paths");
        QTest::addColumn<QString>("stalled");
        // the items of the run that end in success
        QTest::addColumn<QStringList>("succeeded");
        QTest::newRow("a file beside others") << strings({ "a", "stuck", "z" }) << u"stuck"_s << strings({ "a", "z" });
        QTest::newRow("a file in a folder")
            << strings({ "d/", "d/a", "d/stuck", "z" }) << u"d/stuck"_s << strings({ "d/a", "z" });
        QTest::newRow("a folder's own job")
            << strings({ "a", "stuck/", "stuck/child", "z" }) << u"stuck"_s << strings({ "a", "z" });
    }

    void stalledJobEndsWithARowAndTheRunGoesOn()
    {
        QFETCH(QStringList, paths);
        QFETCH(QString, stalled);
        QFETCH(QStringList, succeeded);
        Run run;
        // The check for a run without anything under way normally waits longer; 5 ms keeps the
        // test short.
        run.propagator->setIdleNetInterval(std::chrono::milliseconds(5));
        run.board.defaults.autoFinish = true;
        run.board.defaults.network = false;
        // started, and then nothing: no request, no timer, nothing on another thread
        run.board.behaviours[stalled] = Behaviour { false, false, false };
        SyncFileItemVector items;
        for (const auto &path : std::as_const(paths)) {
            // A trailing slash in the row's path marks a folder. It is cut off before the item is
            // built, since item paths carry none.
            items << (path.endsWith(u'/') ? makeDir(path.chopped(1), I::RODID_INSTRUCTION_NEW)
                                          : makeItem(path, I::RODID_INSTRUCTION_SYNC, SyncFileItem::Down));
        }
        run.start(items);

        // The stalled job counts as a normal error, so the whole run reports one even though the
        // other items succeeded.
        QCOMPARE(run.waitFinished(30000), SyncFileItem::NormalError);
        const auto row = run.completedItem(stalled);
        QVERIFY(row);
        QCOMPARE(row->status, SyncFileItem::NormalError);
        QCOMPARE(row->error,
            stalled
                + u" was not synced: its sync stopped with nothing left under way. The next sync tries it again."_s);
        // The stop is the synchronous kind. Nothing is in flight that could confirm an
        // asynchronous one, so waiting for an answer would stall the run again.
        QCOMPARE(run.board.aborts, QStringList { stalled + u":sync"_s });
        for (const auto &path : std::as_const(succeeded)) {
            QVERIFY2(
                run.completedItem(path) && run.completedItem(path)->status == SyncFileItem::Success, qPrintable(path));
        }
        // Matters for the row where the folder's own job stalls: without its folder the child must
        // not be tried. In the other rows no such path exists and the check holds by itself.
        QCOMPARE(run.board.started.contains(u"stuck/child"_s), false);
        QCOMPARE(run.finishedSpy->count(), 1);
    }

    void abortEndsWithFinished_data()
    {
        QTest::addColumn<bool>("confirms");
        QTest::newRow("jobs confirm the abort") << true;
        QTest::newRow("a job never confirms") << false;
    }

    void abortEndsWithFinished()
    {
        QFETCH(bool, confirms);
        Run run;
        run.board.defaults.confirmsAbort = confirms;
        run.start({ makeItem(QStringLiteral("a"), I::RODID_INSTRUCTION_SYNC, SyncFileItem::Down),
            makeItem(QStringLiteral("b"), I::RODID_INSTRUCTION_SYNC, SyncFileItem::Down) });
        QTRY_COMPARE_WITH_TIMEOUT(run.board.running.size(), 2, 30000);

        QElapsedTimer timer;
        timer.start();
        run.propagator->abort();
        // The second call comes while the first abort is still going on and must have no effect.
        // The lists below would otherwise show a:async and b:async twice.
        run.propagator->abort();
        // the fallback's five seconds, with room for a loaded machine
        QCOMPARE(run.waitFinished(20000), SyncFileItem::NormalError);
        const auto elapsed = timer.elapsed();
        if (confirms) {
            // Four seconds is less than the fallback's five, so passing here means that the
            // confirmations ended the run and not the fallback.
            QVERIFY2(elapsed < 4000, qPrintable(QString::number(elapsed)));
            QCOMPARE(run.board.aborts, (strings({ "a:async", "b:async" })));
        } else {
            // the fallback stops the jobs at once and ends the run
            QVERIFY2(elapsed >= 4500 && elapsed < 20000, qPrintable(QString::number(elapsed)));
            QCOMPARE(run.board.aborts, (strings({ "a:async", "b:async", "a:sync", "b:sync" })));
        }
        QCOMPARE(run.finishedSpy->count(), 1);
        // The flag has to be down again once the run has ended, after both ways of ending it.
        QVERIFY(!run.propagator->_abortPending);
    }

    void abortBeforeStart()
    {
        Run run;
        run.propagator->abort();
        // The signal has already arrived when abort returns: nothing was started, so there is
        // nothing to wait for and no event loop is needed. The status is an error, because the run
        // did not do its work.
        QCOMPARE(run.finishedSpy->count(), 1);
        QCOMPARE(run.finishedSpy->first().first().value<SyncFileItem::Status>(), SyncFileItem::NormalError);
        run.propagator->abort();
        QCOMPARE(run.finishedSpy->count(), 1);
    }

    void compositeAndRootStatus_data()
    {
        QTest::addColumn<QList<int>>("first");
        QTest::addColumn<QList<int>>("second");
        QTest::addColumn<int>("expected");
        // The folder's children end as SoftError and then BlacklistedError, and the later one
        // becomes the folder's status. The error is not chosen by how serious it is.
        QTest::newRow("the last error of a folder wins")
            << QList<int> { SyncFileItem::SoftError, SyncFileItem::BlacklistedError } << QList<int>()
            << int(SyncFileItem::BlacklistedError);
        QTest::newRow("conflicts and ignored files are no errors")
            << QList<int> { SyncFileItem::Conflict, SyncFileItem::FileIgnored, SyncFileItem::Success } << QList<int>()
            << int(SyncFileItem::Success);
        // A success after the error must not clear it, or the folder would be recorded as done
        // with a failed file inside.
        QTest::newRow("an error between successes") << QList<int> { SyncFileItem::Success, SyncFileItem::NormalError,
            SyncFileItem::Success } << QList<int>() << int(SyncFileItem::NormalError);
        QTest::newRow("the last failing folder wins at the root")
            << QList<int> { SyncFileItem::SoftError } << QList<int> { SyncFileItem::NormalError }
            << int(SyncFileItem::NormalError);
    }

    void compositeAndRootStatus()
    {
        QFETCH(QList<int>, first);
        QFETCH(QList<int>, second);
        QFETCH(int, expected);
        Run run;
        SyncFileItemVector items;
        const auto addFolder = [&](const QString &folder, const QList<int> &statuses) {
            if (statuses.isEmpty()) {
                return;
            }
            // The folder has nothing to do itself and just holds its children, so the status it
            // ends with comes from them alone.
            items << makeDir(folder, I::RODID_INSTRUCTION_NONE);
            for (qsizetype i = 0; i < statuses.size(); ++i) {
                const QString path = folder + QStringLiteral("/c") + QString::number(i);
                items << makeItem(path, I::RODID_INSTRUCTION_SYNC, SyncFileItem::Down);
                // The fourth value is the status the job ends with. The children finish on their
                // own in list order, which decides what counts as the last error.
                run.board.behaviours[path]
                    = Behaviour { false, false, true, static_cast<SyncFileItem::Status>(statuses.at(i)) };
            }
        };
        addFolder(QStringLiteral("D"), first);
        addFolder(QStringLiteral("E"), second);
        run.start(items);
        QCOMPARE(int(run.waitFinished()), expected);
    }

    void folderFirstJobOutcome_data()
    {
        QTest::addColumn<int>("firstJobStatus");
        QTest::addColumn<bool>("childrenRun");
        QTest::addColumn<int>("runStatus");
        QTest::newRow("success") << int(SyncFileItem::Success) << true << int(SyncFileItem::Success);
        // Conflict and Restoration mean that the folder is there, with something worth reporting,
        // so its children can go ahead. They do not turn into an error of the run either.
        QTest::newRow("conflict") << int(SyncFileItem::Conflict) << true << int(SyncFileItem::Success);
        QTest::newRow("restoration") << int(SyncFileItem::Restoration) << true << int(SyncFileItem::Success);
        // Without the folder its children have no place to go. They are not started, and the run
        // takes over the status of the folder's own job.
        QTest::newRow("error") << int(SyncFileItem::NormalError) << false << int(SyncFileItem::NormalError);
        QTest::newRow("soft error") << int(SyncFileItem::SoftError) << false << int(SyncFileItem::SoftError);
    }

    void folderFirstJobOutcome()
    {
        QFETCH(int, firstJobStatus);
        QFETCH(bool, childrenRun);
        QFETCH(int, runStatus);
        Run run;
        run.board.defaults = Behaviour { false, false, true };
        run.board.behaviours[QStringLiteral("D")]
            = Behaviour { false, false, true, static_cast<SyncFileItem::Status>(firstJobStatus) };
        run.start({ makeDir(QStringLiteral("D"), I::RODID_INSTRUCTION_NEW),
            makeItem(QStringLiteral("D/a"), I::RODID_INSTRUCTION_SYNC, SyncFileItem::Down),
            makeItem(QStringLiteral("D/b"), I::RODID_INSTRUCTION_SYNC, SyncFileItem::Down) });
        QCOMPARE(int(run.waitFinished()), runStatus);
        QCOMPARE(run.board.started.contains(QStringLiteral("D/a")), childrenRun);
        QCOMPARE(run.board.started.contains(QStringLiteral("D/b")), childrenRun);
        // When the first job fails, the folder finishes early while children are still queued. The
        // wait shows that this path does not report the end of the run a second time.
        QVERIFY(!run.finishedSpy->wait(60));
        QCOMPARE(run.finishedSpy->count(), 1);
    }

    void encryptedFolderJobsWaitForEachOther()
    {
        Run run;
        SyncJournalFileRecord folder;
        folder._path = "E";
        folder._type = ROdidEnums::ItemTypeDirectory;
        // The propagator learns from the journal that the folder is encrypted, so the record has
        // to be written before the run starts. The items themselves say nothing about it.
        folder._e2eEncryptionStatus = EncryptionStatusEnums::JournalDbEncryptionStatus::EncryptedMigratedV2_0;
        QVERIFY(run.journal->setFileRecord(folder));
        run.start({ makeDir(QStringLiteral("E"), I::RODID_INSTRUCTION_NONE),
            makeItem(QStringLiteral("E/a"), I::RODID_INSTRUCTION_SYNC, SyncFileItem::Down),
            makeItem(QStringLiteral("E/b"), I::RODID_INSTRUCTION_SYNC, SyncFileItem::Down),
            makeItem(QStringLiteral("g"), I::RODID_INSTRUCTION_SYNC, SyncFileItem::Down) });

        QTRY_COMPARE_WITH_TIMEOUT(run.board.started, QStringList { QStringLiteral("E/a") }, 30000);
        // Inside the encrypted folder a job holds back whatever comes after it until it has
        // finished. That covers E/b and also g, which lies outside the folder but later in the
        // list.
        QCOMPARE(run.board.job(QStringLiteral("E/a"))->parallelism(), PropagatorJob::WaitForFinished);
        QSignalSpy startedSpy(&run.board, &JobBoard::jobStarted);
        // There is room for three transfers and just one is running, so it is the job's own
        // parallelism that holds the others back and not the limit.
        QVERIFY(!startedSpy.wait(60));
        run.board.job(QStringLiteral("E/a"))->finish(SyncFileItem::Success);
        QTRY_COMPARE_WITH_TIMEOUT(
            run.board.started, (QStringList { QStringLiteral("E/a"), QStringLiteral("E/b") }), 30000);
        QVERIFY(!startedSpy.wait(60));
        run.board.job(QStringLiteral("E/b"))->finish(SyncFileItem::Success);
        QTRY_COMPARE_WITH_TIMEOUT(run.board.started.size(), 3, 30000);
        // g has no encrypted folder above it and goes back to full parallelism, which shows that
        // the restriction belongs to the folder and not to the whole run.
        QCOMPARE(run.board.job(QStringLiteral("g"))->parallelism(), PropagatorJob::FullParallelism);
        run.board.job(QStringLiteral("g"))->finish(SyncFileItem::Success);
        QCOMPARE(run.waitFinished(), SyncFileItem::Success);
    }

    void deepFolderHoldsBackItsSiblingsInLinearTime()
    {
        // A job deep in the tree that must finish first (a folder move) holds back what comes after it. Each
        // level asks the one below whether it waits; when a level asks twice, a tree thirty folders deep keeps
        // the run busy for hours.
        constexpr int depth = 24;
        Run run;
        SyncFileItemVector items;
        QString path;
        for (int level = 0; level < depth; ++level) {
            path += level == 0 ? QStringLiteral("d") : QStringLiteral("/d");
            items << makeDir(path, I::RODID_INSTRUCTION_NONE);
        }
        // The job sits below all 24 folders, so a question about waiting has to pass through each
        // level before it reaches the one job that knows the answer.
        const QString deepest = path + QStringLiteral("/moved");
        Behaviour waits;
        waits.parallelism = PropagatorJob::WaitForFinished;
        run.board.behaviours.insert(deepest, waits);
        items << makeItem(deepest, I::RODID_INSTRUCTION_SYNC, SyncFileItem::Down)
              << makeItem(QStringLiteral("g"), I::RODID_INSTRUCTION_SYNC, SyncFileItem::Down);
        run.start(items);

        QTRY_COMPARE_WITH_TIMEOUT(run.board.started, QStringList { deepest }, 30000);
        QSignalSpy startedSpy(&run.board, &JobBoard::jobStarted);
        QVERIFY(!startedSpy.wait(60));
        // the walks of the tree while it ran, each asking every level once: some hundreds, not millions
        QCOMPARE_LT(run.board.job(deepest)->parallelismAsked, qint64(20 * depth * depth));
        run.board.job(deepest)->finish(SyncFileItem::Success);
        QTRY_COMPARE_WITH_TIMEOUT(run.board.started, (QStringList { deepest, QStringLiteral("g") }), 30000);
        run.board.job(QStringLiteral("g"))->finish(SyncFileItem::Success);
        QCOMPARE(run.waitFinished(), SyncFileItem::Success);
    }

    void itemDoneRules_data()
    {
        QTest::addColumn<bool>("restoration");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("previousError");
        QTest::addColumn<int>("expectedStatus");
        QTest::addColumn<QString>("expectedError");
        // All rows let the job end with the text "disk full". A successful restoration drops that
        // text and keeps the reason for restoring, because the user should learn why the file came
        // back.
        QTest::newRow("restored") << true << int(SyncFileItem::Success) << "Not allowed, restoring"
                                  << int(SyncFileItem::Restoration) << "Not allowed, restoring";
        QTest::newRow("restored after a conflict")
            << true << int(SyncFileItem::Conflict) << "" << int(SyncFileItem::Restoration) << "";
        // A failed restoration needs both texts: why it was attempted and why it did not work.
        // They are joined as the earlier text, ". Restoration failed: " and the job's text.
        QTest::newRow("restoration failed")
            << true << int(SyncFileItem::NormalError) << "Not allowed, restoring" << int(SyncFileItem::NormalError)
            << "Not allowed, restoring. Restoration failed: disk full";
        // Outside a restoration the first error text is kept and the job's is used when there is
        // none, so a more specific earlier message is not overwritten.
        QTest::newRow("an earlier text stays")
            << false << int(SyncFileItem::NormalError) << "first" << int(SyncFileItem::NormalError) << "first";
        QTest::newRow("the job's text") << false << int(SyncFileItem::NormalError) << ""
                                        << int(SyncFileItem::NormalError) << "disk full";
    }

    void itemDoneRules()
    {
        QFETCH(bool, restoration);
        QFETCH(int, status);
        QFETCH(QString, previousError);
        QFETCH(int, expectedStatus);
        QFETCH(QString, expectedError);
        Run run;
        auto item = makeItem(QStringLiteral("a"), I::RODID_INSTRUCTION_NEW, SyncFileItem::Down);
        item->_isRestoration = restoration;
        item->_errorString = previousError;
        run.start({ item });
        QTRY_COMPARE_WITH_TIMEOUT(run.board.running.size(), 1, 30000);
        run.board.job(QStringLiteral("a"))
            ->finish(static_cast<SyncFileItem::Status>(status), QStringLiteral("disk full"));
        // The result is not compared, because it differs between the rows. The call is there to
        // let the run end before the completed item is read.
        run.waitFinished();
        QCOMPARE(int(run.completedItem(QStringLiteral("a"))->status), expectedStatus);
        QCOMPARE(run.completedItem(QStringLiteral("a"))->error, expectedError);
    }

    void successWipesBlacklistOfBothPaths()
    {
        Run run;
        for (const auto &path : { "old", "new", "other" }) {
            SyncJournalErrorBlacklistRecord record;
            record._path = QString::fromLatin1(path);
            record._lastTryEtag = "e";
            record._lastTryTime = 1700000000;
            record._retryCount = 1;
            run.journal->setErrorBlacklistEntry(record);
        }
        auto moved = makeItem(QStringLiteral("new"), I::RODID_INSTRUCTION_SYNC, SyncFileItem::Down);
        // The item was moved from old to new, so a failure may have been noted under either name.
        // An entry left under the old name would go on holding back a file that has since synced.
        // The third entry shows that the wipe is not broader than those two paths.
        moved->_initialPath = QStringLiteral("old");
        moved->_inErrorBlacklist = true;
        run.board.defaults.autoFinish = true;
        run.start({ moved });
        QCOMPARE(run.waitFinished(), SyncFileItem::Success);
        QVERIFY(!run.journal->errorBlacklistEntry(QStringLiteral("new")).isValid());
        QVERIFY(!run.journal->errorBlacklistEntry(QStringLiteral("old")).isValid());
        QVERIFY(run.journal->errorBlacklistEntry(QStringLiteral("other")).isValid());
    }

    void errorCategory_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<int>("category");
        QTest::newRow("none") << int(QNetworkReply::NoError) << int(ErrorCategory::NoError);
        QTest::newRow("closed") << int(QNetworkReply::RemoteHostClosedError) << int(ErrorCategory::NetworkError);
        QTest::newRow("temporary") << int(QNetworkReply::TemporaryNetworkFailureError)
                                   << int(ErrorCategory::NetworkError);
        QTest::newRow("not found") << int(QNetworkReply::ContentNotFoundError) << int(ErrorCategory::GenericError);
        QTest::newRow("refused") << int(QNetworkReply::ConnectionRefusedError) << int(ErrorCategory::GenericError);
        QTest::newRow("proxy") << int(QNetworkReply::UnknownProxyError) << int(ErrorCategory::GenericError);
        QTest::newRow("server") << int(QNetworkReply::UnknownServerError) << int(ErrorCategory::GenericError);
        // within the enumeration's range, but no enumerator has it (a code a later Qt might add)
        QTest::newRow("not listed") << 450 << int(ErrorCategory::NoError);
    }

    void errorCategory()
    {
        QFETCH(int, error);
        QFETCH(int, category);
        QCOMPARE(
            int(TestJob::errorCategoryFromNetworkError(static_cast<QNetworkReply::NetworkError>(error))), category);
    }

    void newFolderModificationTime_data()
    {
        QTest::addColumn<qint64>("modtime");
        QTest::addColumn<bool>("valid");
        QTest::newRow("valid") << qint64(1600000000) << true;
        QTest::newRow("zero") << qint64(0) << false;
        QTest::newRow("negative") << qint64(-5) << false;
    }

    void newFolderModificationTime()
    {
        QFETCH(qint64, modtime);
        QFETCH(bool, valid);
        Run run;
        run.board.defaults.autoFinish = true;
        // The board's job does not create the folder, so the test does. Without it there would be
        // nothing on disk whose modification time could be set.
        QVERIFY(QDir(run.dir.path()).mkdir(QStringLiteral("D")));
        // Read before the run, so that a rejected time can be shown to have left the folder as it
        // was.
        const qint64 before = FileSystem::getModTime(run.localPath(QStringLiteral("D")));
        auto folder = makeDir(QStringLiteral("D"), I::RODID_INSTRUCTION_NEW);
        folder->_modtime = modtime;
        run.start({ folder });
        QCOMPARE(run.waitFinished(), valid ? SyncFileItem::Success : SyncFileItem::NormalError);
        QCOMPARE(folder->_status, valid ? SyncFileItem::Success : SyncFileItem::NormalError);
        QCOMPARE(FileSystem::getModTime(run.localPath(QStringLiteral("D"))), valid ? modtime : before);
        if (!valid) {
            QCOMPARE(folder->_errorString, QStringLiteral("Error updating metadata due to invalid modification time"));
        }
        // the record is written either way
        SyncJournalFileRecord record;
        QVERIFY(run.journal->getFileRecord(QStringLiteral("D"), &record));
        QVERIFY(record.isValid());
        QCOMPARE(record._etag, QByteArray("etag"));
    }

    void folderWritePermission_data()
    {
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<bool>("writable");
        QTest::newRow("read only") << "G" << false;
        QTest::newRow("writable") << "GWCK" << true;
        // An empty string means that the server sent no permissions. The folder then stays
        // writable: locking it without knowing would keep the user from changing their own files.
        QTest::newRow("unknown") << "" << true;
    }

    void folderWritePermission()
    {
        QFETCH(QString, permissions);
        QFETCH(bool, writable);
        Run run;
        run.board.defaults.autoFinish = true;
        QVERIFY(QDir(run.dir.path()).mkpath(QStringLiteral("old")));
        QVERIFY(QDir(run.dir.path()).mkpath(QStringLiteral("new")));
        // The new folder starts with the opposite of what the row expects, so the final check can
        // pass only if the run really changed it.
        FileSystem::setFolderPermissions(run.localPath(QStringLiteral("new")),
            writable ? FileSystem::FolderPermissions::ReadOnly : FileSystem::FolderPermissions::ReadWrite);
        auto folder = makeDir(QStringLiteral("old"), I::RODID_INSTRUCTION_RENAME);
        folder->_renameTarget = QStringLiteral("new");
        if (!permissions.isEmpty()) {
            folder->_remotePerm = RemotePermissions::fromServerString(
                permissions, RemotePermissions::MountedPermissionAlgorithm {}, QMap<QString, QString>());
        }
        QSignalSpy touched(run.propagator.get(), &CorvelPropagator::touchedFile);
        run.start({ folder });
        QCOMPARE(run.waitFinished(), SyncFileItem::Success);
        // Both names are checked, as the permission is applied to the old path and to the rename
        // target, with touchedFile emitted for each of them.
        for (const auto &name : { "old", "new" }) {
            const QString path = run.localPath(QString::fromLatin1(name));
            QCOMPARE(bool(QFileInfo(path).permissions() & QFileDevice::WriteOwner), writable);
            QVERIFY(std::any_of(touched.cbegin(), touched.cend(),
                [&path](const QList<QVariant> &args) { return args.first().toString() == path; }));
            // Makes the folders writable again after the checks. On some systems a read-only
            // folder could not be emptied when the temporary directory is cleaned up.
            FileSystem::setFolderPermissions(path, FileSystem::FolderPermissions::ReadWrite);
        }
    }

    void renamedFolderDropsRecordsOfItsOldName()
    {
        Run run;
        run.board.defaults.autoFinish = true;
        // oldish begins with old but is neither that folder nor inside it. It shows that the
        // records below the old name are picked by the path with its slash, not by a bare text
        // prefix.
        for (const auto &path : { "old", "old/x", "oldish" }) {
            SyncJournalFileRecord record;
            record._path = path;
            record._type = ROdidEnums::ItemTypeFile;
            QVERIFY(run.journal->setFileRecord(record));
        }
        auto folder = makeDir(QStringLiteral("old"), I::RODID_INSTRUCTION_RENAME);
        folder->_renameTarget = QStringLiteral("new");
        run.start({ folder });
        QCOMPARE(run.waitFinished(), SyncFileItem::Success);
        SyncJournalFileRecord record;
        for (const auto &gone : { "old", "old/x" }) {
            QVERIFY(run.journal->getFileRecord(QString::fromLatin1(gone), &record));
            QVERIFY2(!record.isValid(), gone);
        }
        QVERIFY(run.journal->getFileRecord(QStringLiteral("oldish"), &record));
        QVERIFY(record.isValid());
        QVERIFY(run.journal->getFileRecord(QStringLiteral("new"), &record));
        QVERIFY(record.isValid());
        // what no job of the run wrote under the new name went there with its folder
        QVERIFY(run.journal->getFileRecord(QStringLiteral("new/x"), &record));
        QVERIFY(record.isValid());
    }

    void folderWithNameProblemChildKeepsNoRecord_data()
    {
        QTest::addColumn<int>("childStatus");
        QTest::addColumn<bool>("recordWritten");
        QTest::newRow("case clash") << int(SyncFileItem::FileNameClash) << false;
        QTest::newRow("invalid name") << int(SyncFileItem::FileNameInvalid) << false;
        QTest::newRow("ignored") << int(SyncFileItem::FileIgnored) << true;
    }

    void folderWithNameProblemChildKeepsNoRecord()
    {
        QFETCH(int, childStatus);
        QFETCH(bool, recordWritten);
        Run run;
        run.board.defaults.autoFinish = true;
        auto parent = makeDir(QStringLiteral("P"), I::RODID_INSTRUCTION_NEW);
        auto folder = makeDir(QStringLiteral("P/D"), I::RODID_INSTRUCTION_NEW);
        auto child = makeItem(QStringLiteral("P/D/x"), I::RODID_INSTRUCTION_IGNORE, SyncFileItem::None);
        // The child's problem is already known when the run starts, as discovery would have left
        // it, and the ignore job passes it on. The run itself still succeeds, so the missing
        // record is the one trace that brings the folder back.
        child->_status = static_cast<SyncFileItem::Status>(childStatus);
        run.start({ parent, folder, child });
        QCOMPARE(run.waitFinished(), SyncFileItem::Success);
        // the folder and, through it, its parent are propagated again in the next run
        for (const auto &path : { "P/D", "P" }) {
            SyncJournalFileRecord record;
            QVERIFY(run.journal->getFileRecord(QString::fromLatin1(path), &record));
            QCOMPARE(record.isValid(), recordWritten);
        }
        // P is two levels above the item. The flags have to climb through P/D to reach it, and
        // each status sets its own flag and not the other.
        QCOMPARE(parent->_hasCaseClashChild, childStatus == SyncFileItem::FileNameClash);
        QCOMPARE(parent->_hasInvalidNameChild, childStatus == SyncFileItem::FileNameInvalid);
    }

    void lockedPlaceholderIsSoftErrorOfTheFolderOnly()
    {
        SyncOptions options;
        auto vfs = QSharedPointer<ScriptedVfs>::create();
        // Locked is a successful result of the conversion and not an error, which is why it does
        // not fail the run. The folder gets a soft error, and its record is written all the same.
        vfs->convertResult = Vfs::ConvertToPlaceholderResult::Locked;
        options._vfs = vfs;
        Run run(options);
        run.board.defaults.autoFinish = true;
        auto folder = makeDir(QStringLiteral("D"), I::RODID_INSTRUCTION_NEW);
        run.start({ folder });
        QCOMPARE(run.waitFinished(), SyncFileItem::Success);
        QCOMPARE(folder->_status, SyncFileItem::SoftError);
        QCOMPARE(folder->_errorString, QStringLiteral("File is currently in use"));
        QCOMPARE(vfs->converted, QStringList { run.propagator->fullLocalPath(QStringLiteral("D")) });
        SyncJournalFileRecord record;
        QVERIFY(run.journal->getFileRecord(QStringLiteral("D"), &record));
        QVERIFY(record.isValid());
    }

    void folderMetadataErrorIsFatal()
    {
        SyncOptions options;
        auto vfs = QSharedPointer<ScriptedVfs>::create();
        // A text in place of a result value is the error side of the conversion, unlike Locked in
        // the test above. It makes the run end as a fatal error.
        vfs->convertResult = QStringLiteral("backend refused");
        options._vfs = vfs;
        Run run(options);
        run.board.defaults.autoFinish = true;
        auto folder = makeDir(QStringLiteral("D"), I::RODID_INSTRUCTION_NEW);
        // The removal of Z would run in the last phase. That it never starts shows that the error
        // stops the run before anything is deleted.
        run.start({ folder, makeDir(QStringLiteral("Z"), I::RODID_INSTRUCTION_REMOVE) });
        QCOMPARE(run.waitFinished(), SyncFileItem::FatalError);
        QCOMPARE(folder->_errorString, QStringLiteral("Error updating metadata: backend refused"));
        // no folder removal after a fatal error
        QVERIFY(!run.board.started.contains(QStringLiteral("Z")));
    }

    void ignoreJob_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("presetStatus");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("caseClashRecord");
        QTest::addColumn<int>("expectedStatus");
        QTest::addColumn<QString>("expectedPath");
        QTest::addColumn<QString>("expectedError");
        const QString copy = QStringLiteral("readme (case clash from 2024-01-01 101010).txt");
        QTest::newRow("ignored") << int(I::RODID_INSTRUCTION_IGNORE) << int(SyncFileItem::NoStatus) << "a.txt" << false
                                 << int(SyncFileItem::FileIgnored) << "a.txt"
                                 << "discovery's text";
        QTest::newRow("error") << int(I::RODID_INSTRUCTION_ERROR) << int(SyncFileItem::NoStatus) << "a.txt" << false
                               << int(SyncFileItem::NormalError) << "a.txt"
                               << "discovery's text";
        // The item is the renamed copy, but the user knows the file by its original name. The
        // journal's record leads from the copy's path to Readme.txt, and the completed item is
        // reported under that.
        QTest::newRow("case clash reported under its base")
            << int(I::RODID_INSTRUCTION_IGNORE) << int(SyncFileItem::FileNameClash) << copy << true
            << int(SyncFileItem::FileNameClash) << "Readme.txt"
            << "discovery's text";
        // Without a record there is nothing to lead back to the original name, so the copy's own
        // path is kept and no error is raised.
        QTest::newRow("case clash without record")
            << int(I::RODID_INSTRUCTION_IGNORE) << int(SyncFileItem::FileNameClash) << copy << false
            << int(SyncFileItem::FileNameClash) << copy << "discovery's text";
        QTest::newRow("invalid name stays") << int(I::RODID_INSTRUCTION_IGNORE) << int(SyncFileItem::FileNameInvalid)
                                            << "a:b" << false << int(SyncFileItem::FileNameInvalid) << "a:b"
                                            << "discovery's text";
    }

    void ignoreJob()
    {
        QFETCH(int, instruction);
        QFETCH(int, presetStatus);
        QFETCH(QString, path);
        QFETCH(bool, caseClashRecord);
        QFETCH(int, expectedStatus);
        QFETCH(QString, expectedPath);
        QFETCH(QString, expectedError);
        Run run;
        if (caseClashRecord) {
            ConflictRecord record;
            // The record is looked up by the copy's path, stored as UTF-8 bytes, so it must match
            // the item's path exactly.
            record._path = path.toUtf8();
            record._initialBasePath = "Readme.txt";
            run.journal->setCaseConflictRecord(record);
        }
        auto item = makeItem(path, static_cast<I>(instruction), SyncFileItem::None);
        item->_status = static_cast<SyncFileItem::Status>(presetStatus);
        item->_errorString = QStringLiteral("discovery's text");
        // Created before the run starts, so that it catches what is logged from then on. The check
        // below wants no assertion message, which matters most for the row without a record.
        MessageLog log;
        run.start({ item });
        QCOMPARE(run.waitFinished(),
            expectedStatus == SyncFileItem::NormalError ? SyncFileItem::NormalError : SyncFileItem::Success);
        QCOMPARE(run.completed.size(), 1);
        QCOMPARE(int(run.completed.first().status), expectedStatus);
        QCOMPARE(run.completed.first().path, expectedPath);
        QCOMPARE(run.completed.first().error, expectedError);
        QCOMPARE(log.assertions(), QStringList());
        // These items are handled by the propagator itself and never reach the board's factory, so
        // no test job may appear for them.
        QVERIFY(run.board.created.isEmpty());
    }

    void metadataOnlyJob_data()
    {
        QTest::addColumn<bool>("backendFails");
        QTest::newRow("marked") << false;
        QTest::newRow("backend fails") << true;
    }

    void metadataOnlyJob()
    {
        QFETCH(bool, backendFails);
        SyncOptions options;
        auto vfs = QSharedPointer<ScriptedVfs>::create();
        if (backendFails) {
            // As with the conversion, a text stands for the backend's error. Left alone, the
            // result is a success.
            vfs->markResult = QStringLiteral("placeholder is gone");
        }
        options._vfs = vfs;
        Run run(options);
        QSignalSpy touched(run.propagator.get(), &CorvelPropagator::touchedFile);
        run.start({ makeItem(QStringLiteral("v.txt"), I::RODID_INSTRUCTION_UPDATE_VFS_METADATA, SyncFileItem::None) });
        run.waitFinished();
        const QString fullPath = run.propagator->fullLocalPath(QStringLiteral("v.txt"));
        QCOMPARE(vfs->marked, QStringList { fullPath });
        QCOMPARE(touched.count(), 1);
        // The path is announced in both rows, also when the backend fails, so a file watcher can
        // tell the change from one made by the user.
        QCOMPARE(touched.first().first().toString(), fullPath);
        const auto completed = run.completedItem(QStringLiteral("v.txt"));
        QVERIFY(completed);
        // a failure is retried by the next run, never reported as done
        QCOMPARE(completed->status, backendFails ? SyncFileItem::SoftError : SyncFileItem::Success);
        QCOMPARE(completed->error.contains(QStringLiteral("placeholder is gone")), backendFails);
    }

    void jobOfEachKind_data()
    {
        QTest::addColumn<SyncFileItemPtr>("item");
        QTest::addColumn<QString>("jobClass");
        const auto down = SyncFileItem::Down;
        const auto up = SyncFileItem::Up;
        QTest::newRow("download") << makeItem(QStringLiteral("f"), I::RODID_INSTRUCTION_SYNC, down)
                                  << QStringLiteral("Quarn::PropagateDownloadFile");
        QTest::newRow("upload") << makeItem(QStringLiteral("f"), I::RODID_INSTRUCTION_NEW, up)
                                << QStringLiteral("Quarn::PropagateUploadFileV1");
        QTest::newRow("local removal") << makeItem(QStringLiteral("f"), I::RODID_INSTRUCTION_REMOVE, down)
                                       << QStringLiteral("Quarn::PropagateLocalRemove");
        QTest::newRow("remote removal") << makeItem(QStringLiteral("f"), I::RODID_INSTRUCTION_REMOVE, up)
                                        << QStringLiteral("Quarn::PropagateRemoteDelete");
        QTest::newRow("local move") << makeItem(QStringLiteral("f"), I::RODID_INSTRUCTION_RENAME, down)
                                    << QStringLiteral("Quarn::PropagateLocalRename");
        QTest::newRow("remote move") << makeItem(QStringLiteral("f"), I::RODID_INSTRUCTION_RENAME, up)
                                     << QStringLiteral("Quarn::PropagateRemoteMove");
        QTest::newRow("remote folder") << makeDir(QStringLiteral("f"), I::RODID_INSTRUCTION_NEW, up)
                                       << QStringLiteral("Quarn::PropagateRemoteMkdir");
        QTest::newRow("local folder") << makeDir(QStringLiteral("f"), I::RODID_INSTRUCTION_NEW, down)
                                      << QStringLiteral("Quarn::PropagateLocalMkdir");
        QTest::newRow("conflict") << makeItem(QStringLiteral("f"), I::RODID_INSTRUCTION_CONFLICT, down)
                                  << QStringLiteral("Quarn::PropagateDownloadFile");
        QTest::newRow("encrypted folder metadata")
            << makeItem(QStringLiteral("f"), I::RODID_INSTRUCTION_UPDATE_ENCRYPTION_METADATA, down)
            << QStringLiteral("Quarn::UpdateMigratedE2eeMetadataJob");
        // An empty class name means that createJob returns null. In these cases no item job is
        // needed, and the caller has to cope with getting none.
        QTest::newRow("nothing to do") << makeItem(QStringLiteral("f"), I::RODID_INSTRUCTION_NONE, down) << QString();
        QTest::newRow("metadata in the journal only")
            << makeItem(QStringLiteral("f"), I::RODID_INSTRUCTION_UPDATE_METADATA, down) << QString();
        QTest::newRow("case clash conflict")
            << makeItem(QStringLiteral("f"), I::RODID_INSTRUCTION_CASE_CLASH_CONFLICT, down) << QString();
        // The direction is what separates this from the row before: with None the copy has to be
        // kept as a conflict copy, which takes a job of its own, while Down gets none.
        QTest::newRow("case-clash copy that outlived its clash")
            << makeItem(QStringLiteral("f"), I::RODID_INSTRUCTION_CASE_CLASH_CONFLICT, SyncFileItem::None)
            << QStringLiteral("Quarn::PropagateCaseClashCopyKept");
    }

    // Each instruction gets its one kind of job.
    void jobOfEachKind()
    {
        QFETCH(SyncFileItemPtr, item);
        QFETCH(QString, jobClass);
        Run run;
        // Takes the board's factory out, so that createJob picks from the propagator's own
        // classes. The job is created and not started, so no server or file is needed.
        run.propagator->setJobFactory({});
        // Nothing takes over the job, so the test deletes it. The pointer is declared after the
        // run and is destroyed before it, while the propagator the job refers to still exists.
        QScopedPointer<PropagateItemJob> job(run.propagator->createJob(item));
        QCOMPARE(job ? QString::fromLatin1(job->metaObject()->className()) : QString(), jobClass);
    }

    void committedDiskSpaceOfRunningJobs()
    {
        Run run;
        run.board.behaviours[QStringLiteral("D/a")].committed = 100;
        run.board.behaviours[QStringLiteral("D/b")].committed = 20;
        run.board.behaviours[QStringLiteral("c")].committed = 3;
        run.start({ makeDir(QStringLiteral("D"), I::RODID_INSTRUCTION_NONE),
            makeItem(QStringLiteral("D/a"), I::RODID_INSTRUCTION_SYNC, SyncFileItem::Down),
            makeItem(QStringLiteral("D/b"), I::RODID_INSTRUCTION_SYNC, SyncFileItem::Down),
            makeItem(QStringLiteral("c"), I::RODID_INSTRUCTION_SYNC, SyncFileItem::Down) });
        // Three transfers are just what the default limit allows, so all the committed bytes are
        // counted at the same time.
        QTRY_COMPARE_WITH_TIMEOUT(run.board.running.size(), 3, 30000);
        // 100 + 20 through the folder D plus 3 for c make 123. The folder has to add up its own
        // running jobs, or the space check would overlook the downloads inside folders.
        QCOMPARE(run.propagator->rootJob()->committedDiskSpace(), qint64(123));
        run.board.job(QStringLiteral("D/a"))->finish(SyncFileItem::Success);
        // The 100 bytes of a finished job drop out at once. They are on disk by then and already
        // missing from the free space, so keeping them would count them twice.
        QCOMPARE(run.propagator->rootJob()->committedDiskSpace(), qint64(23));
        run.board.job(QStringLiteral("D/b"))->finish(SyncFileItem::Success);
        run.board.job(QStringLiteral("c"))->finish(SyncFileItem::Success);
        QCOMPARE(run.waitFinished(), SyncFileItem::Success);
    }

    void freeSpaceLimits_data()
    {
        QTest::addColumn<QByteArray>("freeText");
        QTest::addColumn<QByteArray>("criticalText");
        QTest::addColumn<qint64>("free");
        QTest::addColumn<qint64>("critical");
        QTest::newRow("defaults") << QByteArray() << QByteArray() << qint64(1000000000) << qint64(512000000);
        // The critical limit can never be above the ordinary one: 2000000000 is cut to 1000000000.
        // Otherwise a run could be stopped as critical before it had reached the milder verdict.
        QTest::newRow("critical above the limit is cut")
            << QByteArray() << QByteArray("2000000000") << qint64(1000000000) << qint64(1000000000);
        QTest::newRow("negative critical") << QByteArray() << QByteArray("-5") << qint64(1000000000) << qint64(0);
        // Text that is not a whole number falls back to the default. That includes 1e6, which is
        // not read as a million.
        QTest::newRow("not a number") << QByteArray("lots") << QByteArray("1e6") << qint64(1000000000)
                                      << qint64(512000000);
        QTest::newRow("small limit bounds the critical one")
            << QByteArray("100") << QByteArray() << qint64(100) << qint64(100);
        // With the ordinary limit at 0, the bound pulls the critical default of 512000000 down to
        // 0 as well, so one setting switches both off.
        QTest::newRow("zero switches the limit off") << QByteArray("0") << QByteArray() << qint64(0) << qint64(0);
    }

    void freeSpaceLimits()
    {
        QFETCH(QByteArray, freeText);
        QFETCH(QByteArray, criticalText);
        QFETCH(qint64, free);
        QFETCH(qint64, critical);
        const qint64 freeLimit = freeSpaceLimitFrom(freeText);
        QCOMPARE(freeLimit, free);
        // The order matters: the ordinary limit is worked out first, because its result is the
        // upper bound for the critical one.
        QCOMPARE(criticalFreeSpaceLimitFrom(criticalText, freeLimit), critical);
    }

    void diskSpaceVerdict_data()
    {
        QTest::addColumn<qint64>("freeBytes");
        QTest::addColumn<qint64>("committed");
        QTest::addColumn<int>("expected");
        QTest::newRow("plenty") << qint64(3000000000) << qint64(0) << int(CorvelPropagator::DiskSpaceOk);
        QTest::newRow("below the limit even with nothing committed")
            << qint64(700000000) << qint64(0) << int(CorvelPropagator::DiskSpaceFailure);
        QTest::newRow("critical whatever is committed")
            << qint64(400000000) << qint64(0) << int(CorvelPropagator::DiskSpaceCritical);
        // Free minus committed leaves 500000000, which is below the ordinary limit. It is also
        // below the critical 512000000, yet the verdict is only a failure: the critical check
        // looks at the free bytes alone, here 2000000000.
        QTest::newRow("committed bytes count")
            << qint64(2000000000) << qint64(1500000000) << int(CorvelPropagator::DiskSpaceFailure);
        // A negative number means that the free space could not be determined. That must not block
        // the sync, so it passes although -1 is less than both limits.
        QTest::newRow("unknown free space") << qint64(-1) << qint64(0) << int(CorvelPropagator::DiskSpaceOk);
        // only less than a limit fails it
        QTest::newRow("exactly the critical limit is not critical")
            << qint64(512000000) << qint64(0) << int(CorvelPropagator::DiskSpaceFailure);
        // 1500000000 - 500000000 leaves exactly 1000000000. The comparison is a strict one, so
        // this still passes, and one byte less would fail.
        QTest::newRow("exactly the limit left after the committed bytes")
            << qint64(1500000000) << qint64(500000000) << int(CorvelPropagator::DiskSpaceOk);
    }

    void diskSpaceVerdict()
    {
        QFETCH(qint64, freeBytes);
        QFETCH(qint64, committed);
        QFETCH(int, expected);
        QCOMPARE(int(CorvelPropagator::diskSpaceVerdict(freeBytes, committed, 1000000000, 512000000)), expected);
    }

    void processLimitsAndDiskCheck()
    {
        // the test environment sets neither variable
        QCOMPARE(freeSpaceLimit(), qint64(1000000000));
        QCOMPARE(criticalFreeSpaceLimit(), qint64(512000000));
        Run run;
        const qint64 freeBytes = Utility::freeDiskSpace(run.dir.path());
        // Nothing has been started, so the committed bytes are 0. The free space is read twice at
        // slightly different moments, which is why the verdicts are compared and not the byte
        // counts.
        QCOMPARE(run.propagator->diskSpaceCheck(),
            CorvelPropagator::diskSpaceVerdict(freeBytes, 0, freeSpaceLimit(), criticalFreeSpaceLimit()));
    }

    void metadataGoesUnderTheRenameTarget()
    {
        SyncOptions options;
        auto vfs = QSharedPointer<ScriptedVfs>::create();
        vfs->convertResult = Vfs::ConvertToPlaceholderResult::Locked;
        options._vfs = vfs;
        Run run(options);
        // The file has to exist under its new name, because the record takes its inode from there.
        // The rename counts as done already, and nothing exists under the old name.
        QFile file(run.localPath(QStringLiteral("new.txt")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        auto item = makeItem(QStringLiteral("old.txt"), I::RODID_INSTRUCTION_RENAME, SyncFileItem::Down);
        item->_renameTarget = QStringLiteral("new.txt");
        // Called directly, without a run, to look at the returned value. It holds either a
        // conversion result or an error, so it is tested for success before it is read.
        const auto result = run.propagator->updateMetadata(*item);
        QVERIFY(result);
        // locked, but the journal already holds the row
        QCOMPARE(*result, Vfs::ConvertToPlaceholderResult::Locked);
        QCOMPARE(vfs->converted, QStringList { run.localPath(QStringLiteral("new.txt")) });
        SyncJournalFileRecord record;
        QVERIFY(run.journal->getFileRecord(QStringLiteral("new.txt"), &record));
        QVERIFY(record.isValid());
        QVERIFY(record._inode != 0);
        // A row under the old name would describe a file that is no longer there, and the next
        // discovery would take it for a deletion.
        QVERIFY(run.journal->getFileRecord(QStringLiteral("old.txt"), &record));
        QVERIFY(!record.isValid());
    }
};

// No GUI is needed, but the application object is: the runs depend on its event loop for their
// signals and timers.
QTEST_GUILESS_MAIN(TestPropagator)
#include "testpropagator.moc"
