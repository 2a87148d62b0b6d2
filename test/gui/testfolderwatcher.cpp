// The folder watcher on temporary trees: what the inotify back end reports for changes of every kind, the
// expansion of folders, repeated batches, lock files of office applications, lost notifications, the
// self-test and the watch limit.
#include "account.h"
#include "folderwatcher.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QProcess>
#include <QTest>

#ifdef VORLAN_HAVE_CLOUDFILES
#include "cloudfilesplatform.h"
#endif

#include <algorithm>
#include <memory>
#include <vector>

#include <unistd.h>

using namespace Quarn;

namespace {
constexpr int longWait = 30000;

// Reaches the batch handling the back end uses.
class TestableWatcher : public FolderWatcher
{
public:
    using FolderWatcher::changeDetected;
    using FolderWatcher::FolderWatcher;
};

bool write(const QString &path, const QByteArray &content, QIODevice::OpenMode mode = QIODevice::WriteOnly)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(mode) && file.write(content) == content.size();
}

QSet<QString> received(const QSignalSpy &spy)
{
    QSet<QString> result;
    for (const auto &arguments : spy) {
        result.insert(arguments.at(0).toString());
    }
    return result;
}

QString describe(const QSet<QString> &paths)
{
    auto list = paths.values();
    list.sort();
    return list.join(QStringLiteral(", "));
}
} // namespace

class TestFolderWatcher : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<QTemporaryDir> _outside;

    QString root() const { return _dir->path(); }
    QString path(const QString &rel) const { return _dir->path() + QLatin1Char('/') + rel; }

    // A watcher on the tree, its watches placed.
    std::unique_ptr<TestableWatcher> startedWatcher(int modificationIntervalMs = FolderWatcher::Timings().modificationIntervalMs)
    {
        auto watcher = std::make_unique<TestableWatcher>();
        FolderWatcher::Timings timings;
        timings.readyPollMs = 20;
        timings.notificationTestMs = 5000;
        timings.modificationIntervalMs = modificationIntervalMs;
        watcher->setTimings(timings);
        watcher->startWatching(root());
        [&] { QTRY_VERIFY_WITH_TIMEOUT(watcher->isReady(), longWait); }();
        return watcher;
    }

private slots:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        _outside = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid() && _outside->isValid());
        FolderWatcher::setWatchLimitForTests(-1);
    }

    void cleanup()
    {
        FolderWatcher::setWatchLimitForTests(-1);
        _dir.reset();
        _outside.reset();
    }

    // What arrives for one change of the tree. "before" arranges the tree, "change" is applied with the
    // watcher running; every expected path must arrive, none of the unexpected ones.
    void changes_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("change");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("notExpected");

        QTest::newRow("create") << QStringList() << QStringList { QStringLiteral("write a.txt") }
                                << QStringList { QStringLiteral("a.txt") } << QStringList();
        QTest::newRow("create in a folder") << QStringList { QStringLiteral("mkdir sub/deeper") }
                                            << QStringList { QStringLiteral("write sub/deeper/a.txt") }
                                            << QStringList { QStringLiteral("sub/deeper/a.txt") } << QStringList();
        QTest::newRow("modify") << QStringList { QStringLiteral("write a.txt") }
                                << QStringList { QStringLiteral("append a.txt") } << QStringList { QStringLiteral("a.txt") }
                                << QStringList();
        QTest::newRow("rename: both names")
            << QStringList { QStringLiteral("write a.txt") } << QStringList { QStringLiteral("move a.txt b.txt") }
            << QStringList { QStringLiteral("a.txt"), QStringLiteral("b.txt") } << QStringList();
        QTest::newRow("delete") << QStringList { QStringLiteral("write sub/a.txt") }
                                << QStringList { QStringLiteral("remove sub/a.txt") }
                                << QStringList { QStringLiteral("sub/a.txt") } << QStringList();
        QTest::newRow("attributes") << QStringList { QStringLiteral("write a.txt") }
                                    << QStringList { QStringLiteral("chmod a.txt") } << QStringList { QStringLiteral("a.txt") }
                                    << QStringList();
        // A folder that arrives whole: nothing below it was ever notified, the watcher expands it. Hidden
        // entries are the folder's business and are not listed.
        QTest::newRow("folder moved in, expanded")
            << QStringList() << QStringList { QStringLiteral("movein pack") }
            << QStringList { QStringLiteral("pack"), QStringLiteral("pack/one.txt"), QStringLiteral("pack/inner"),
                   QStringLiteral("pack/inner/two.txt") }
            << QStringList { QStringLiteral("pack/.hidden") };
        // A folder whose own entry changes (as when a sync sets its times after its files) is that one path: its
        // files were not touched.
        QTest::newRow("folder's own attributes, not expanded")
            << QStringList { QStringLiteral("write sub/a.txt"), QStringLiteral("write sub/inner/b.txt") }
            << QStringList { QStringLiteral("chmoddir sub") } << QStringList { QStringLiteral("sub") }
            << QStringList { QStringLiteral("sub/a.txt"), QStringLiteral("sub/inner"), QStringLiteral("sub/inner/b.txt") };
        // A folder renamed inside the tree keeps being watched under its new name.
        QTest::newRow("folder renamed, then written in")
            << QStringList { QStringLiteral("mkdir old/inner") }
            << QStringList { QStringLiteral("move old new"), QStringLiteral("write new/inner/late.txt") }
            << QStringList { QStringLiteral("old"), QStringLiteral("new"), QStringLiteral("new/inner/late.txt") }
            << QStringList { QStringLiteral("old/inner/late.txt") };
        // A folder made while watching gets watched itself.
        QTest::newRow("new folder, then written in")
            << QStringList() << QStringList { QStringLiteral("mkdir fresh/deep"), QStringLiteral("write fresh/deep/x.txt") }
            << QStringList { QStringLiteral("fresh"), QStringLiteral("fresh/deep/x.txt") } << QStringList();
        // Changes outside the tree say nothing.
        QTest::newRow("outside") << QStringList() << QStringList { QStringLiteral("writeoutside y.txt"), QStringLiteral("write a.txt") }
                                 << QStringList { QStringLiteral("a.txt") } << QStringList { QStringLiteral("y.txt") };
    }

    void changes()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, change);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, notExpected);

        auto apply = [this](const QString &step) {
            const auto words = step.split(QLatin1Char(' '));
            const auto &op = words.at(0);
            if (op == QLatin1String("write")) {
                return write(path(words.at(1)), "content");
            }
            if (op == QLatin1String("append")) {
                return write(path(words.at(1)), " more", QIODevice::Append);
            }
            if (op == QLatin1String("move")) {
                return QDir().rename(path(words.at(1)), path(words.at(2)));
            }
            if (op == QLatin1String("remove")) {
                return QFile::remove(path(words.at(1)));
            }
            if (op == QLatin1String("mkdir")) {
                return QDir().mkpath(path(words.at(1)));
            }
            if (op == QLatin1String("chmod")) {
                return QFile::setPermissions(path(words.at(1)), QFile::ReadOwner);
            }
            if (op == QLatin1String("chmoddir")) {
                return QFile::setPermissions(
                    path(words.at(1)), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup);
            }
            if (op == QLatin1String("writeoutside")) {
                return write(_outside->filePath(words.at(1)), "x");
            }
            if (op == QLatin1String("movein")) {
                const auto source = _outside->filePath(words.at(1));
                return write(source + QStringLiteral("/one.txt"), "1") && write(source + QStringLiteral("/inner/two.txt"), "2")
                    && write(source + QStringLiteral("/.hidden"), "h") && QDir().rename(source, path(words.at(1)));
            }
            return false;
        };

        for (const auto &step : before) {
            QVERIFY2(apply(step), qPrintable(step));
        }
        auto watcher = startedWatcher();
        QSignalSpy spy(watcher.get(), &FolderWatcher::pathChanged);
        for (const auto &step : change) {
            QVERIFY2(apply(step), qPrintable(step));
            // One step's notifications first: a folder must be watched before something is written into it.
            if (step.startsWith(QLatin1String("move ")) || step.startsWith(QLatin1String("mkdir"))) {
                QTRY_VERIFY_WITH_TIMEOUT(!spy.isEmpty(), longWait);
            }
        }
        QSet<QString> expectedPaths;
        for (const auto &rel : expected) {
            expectedPaths.insert(path(rel));
        }
        QTRY_VERIFY2_WITH_TIMEOUT(received(spy).contains(expectedPaths), qPrintable(describe(received(spy))), longWait);
        // What must not come would have come with the others.
        for (const auto &rel : notExpected) {
            QVERIFY2(!received(spy).contains(path(rel)), qPrintable(rel));
            QVERIFY2(!received(spy).contains(_outside->filePath(rel)), qPrintable(rel));
        }
        QVERIFY(watcher->isReliable());
    }

    // A file written in place is reported without waiting for its writer to close it: a program that keeps its
    // file open (a log, a database) and a truncation by name. Every write shows, the ones that follow the first
    // within the modification interval together once it has passed.
    void writesInPlace_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::newRow("existing file kept open") << QStringLiteral("open");
        QTest::newRow("new file made and kept open") << QStringLiteral("new");
        QTest::newRow("truncated by name") << QStringLiteral("truncate");
    }

    void writesInPlace()
    {
        QFETCH(QString, writer);
        const auto file = path(QStringLiteral("log.txt"));
        if (writer != QLatin1String("new")) {
            QVERIFY(write(file, "0123456789"));
        }
        auto watcher = startedWatcher(1500);
        QSignalSpy spy(watcher.get(), &FolderWatcher::pathChanged);
        const auto reports = [&] {
            return std::count_if(spy.cbegin(), spy.cend(), [&](const QList<QVariant> &a) { return a.at(0) == file; });
        };

        QFile open(file);
        if (writer == QLatin1String("new")) {
            // made: reported as before, the writes into it must show as well
            QVERIFY(open.open(QIODevice::WriteOnly));
            QTRY_VERIFY_WITH_TIMEOUT(reports() >= 1, longWait);
        } else if (writer == QLatin1String("open")) {
            QVERIFY(open.open(QIODevice::Append));
        }
        const auto change = [&](int step) {
            if (writer == QLatin1String("truncate")) {
                return ::truncate(QFile::encodeName(file).constData(), 8 - step) == 0;
            }
            const QByteArray line = "line " + QByteArray::number(step) + '\n';
            return open.write(line) == line.size() && open.flush();
        };
        for (int step = 1; step <= 2; ++step) {
            const auto before = reports();
            QVERIFY(change(step));
            QTRY_VERIFY2_WITH_TIMEOUT(reports() > before, qPrintable(describe(received(spy))), longWait);
        }
        QVERIFY(writer == QLatin1String("truncate") || open.isOpen());
    }

    // A program that keeps writing its file is reported at its first write and then once per interval, not
    // at every write.
    void repeatedWritesGathered()
    {
        constexpr int interval = 5000;
        const auto file = path(QStringLiteral("log.txt"));
        QVERIFY(write(file, "start\n"));
        auto watcher = startedWatcher(interval);
        QSignalSpy spy(watcher.get(), &FolderWatcher::pathChanged);
        const auto reports = [&] {
            return std::count_if(spy.cbegin(), spy.cend(), [&](const QList<QVariant> &a) { return a.at(0) == file; });
        };
        QFile log(file);
        QVERIFY(log.open(QIODevice::Append));
        QElapsedTimer rounds;
        rounds.start();
        for (int round = 0; round < 5; ++round) {
            QVERIFY(log.write("more\n") == 5 && log.flush());
            // The kernel keeps its notifications in order: once the marker is in, the write before it is too.
            const auto marker = path(QStringLiteral("marker%1.txt").arg(round));
            QVERIFY(write(marker, "x"));
            QTRY_VERIFY_WITH_TIMEOUT(received(spy).contains(marker), longWait);
        }
        QVERIFY2(rounds.elapsed() < interval, "the rounds took longer than the interval");
        QCOMPARE(reports(), 1);
        // the writes after the first, once the interval has passed
        QTRY_COMPARE_WITH_TIMEOUT(reports(), 2, longWait);
    }

    // What the sync writes into its own files while it runs (its journal with the database's companions, a
    // download's temporary file) is not reported; a user's file written the same way after them is.
    void syncWorkFilesWrittenSayNothing()
    {
        const QStringList own { QStringLiteral(".sync_0123456789ab.db"), QStringLiteral(".sync_0123456789ab.db-wal"),
            QStringLiteral(".sync_0123456789ab.db-shm"), QStringLiteral("sub/.report.pdf.~3fa0c91e") };
        const auto mine = path(QStringLiteral("sub/mine.txt"));
        for (const auto &name : own) {
            QVERIFY(write(path(name), "start"));
        }
        QVERIFY(write(mine, "start"));
        auto watcher = startedWatcher();
        QSignalSpy spy(watcher.get(), &FolderWatcher::pathChanged);
        std::vector<std::unique_ptr<QFile>> open;
        for (const auto &name : own) {
            open.push_back(std::make_unique<QFile>(path(name)));
            QVERIFY(open.back()->open(QIODevice::Append));
            QVERIFY(open.back()->write(" more") == 5 && open.back()->flush());
        }
        open.push_back(std::make_unique<QFile>(mine));
        QVERIFY(open.back()->open(QIODevice::Append));
        QVERIFY(open.back()->write(" more") == 5 && open.back()->flush());
        QTRY_VERIFY_WITH_TIMEOUT(received(spy).contains(mine), longWait);
        for (const auto &name : own) {
            QVERIFY2(!received(spy).contains(path(name)), qPrintable(describe(received(spy))));
        }
    }

    // Batches handed to the watcher directly: one signal per distinct path, repeated batches dropped.
    void batches()
    {
        QVERIFY(write(path(QStringLiteral("d/one.txt")), "1"));
        QVERIFY(write(path(QStringLiteral("d/two/three.txt")), "3"));
        TestableWatcher watcher;
        FolderWatcher::Timings timings;
        timings.repeatedBatchMs = 60000;
        watcher.setTimings(timings);
        QSignalSpy spy(&watcher, &FolderWatcher::pathChanged);

        // A folder with nested entries: each once.
        watcher.changeDetected(path(QStringLiteral("d")));
        QCOMPARE(spy.size(), 4);
        QCOMPARE(received(spy),
            (QSet<QString> { path(QStringLiteral("d")), path(QStringLiteral("d/one.txt")), path(QStringLiteral("d/two")),
                path(QStringLiteral("d/two/three.txt")) }));
        spy.clear();

        const auto a = path(QStringLiteral("a")), b = path(QStringLiteral("b"));
        // A path twice and an empty one: one signal.
        watcher.changeDetected(QStringList { a, a, QString() });
        QCOMPARE(spy.size(), 1);
        watcher.changeDetected(QStringList { QString(), a }); // the same batch again: dropped
        QCOMPARE(spy.size(), 1);
        watcher.changeDetected(b);
        watcher.changeDetected(a); // only the previous batch counts
        QCOMPARE(spy.size(), 3);

        // Once the time is over, the same batch counts again.
        timings.repeatedBatchMs = 0;
        watcher.setTimings(timings);
        watcher.changeDetected(a);
        QCOMPARE(spy.size(), 4);
    }

    // Lock files of office applications, debounced: the signals come once, after the quiet period.
    void lockFiles_data()
    {
        QTest::addColumn<bool>("lockingSupported");
        QTest::addColumn<QStringList>("steps"); // "lock" makes the lock file, "unlock" removes it
        QTest::addColumn<bool>("imposed");
        QTest::addColumn<bool>("released");

        QTest::newRow("locked") << true << QStringList { QStringLiteral("lock") } << true << false;
        QTest::newRow("locked, then released later")
            << true << QStringList { QStringLiteral("lock"), QStringLiteral("wait"), QStringLiteral("unlock") } << true
            << true;
        QTest::newRow("locked and released at once: the last state") << true
                                                                     << QStringList { QStringLiteral("lock"), QStringLiteral("unlock") }
                                                                     << false << true;
        QTest::newRow("no locking on the server: releases unseen")
            << false << QStringList { QStringLiteral("lock"), QStringLiteral("wait"), QStringLiteral("unlock") } << true
            << false;
        QTest::newRow("no locking on the server: a short lock still counts")
            << false << QStringList { QStringLiteral("lock"), QStringLiteral("unlock") } << true << false;
    }

    void lockFiles()
    {
        QFETCH(bool, lockingSupported);
        QFETCH(QStringList, steps);
        QFETCH(bool, imposed);
        QFETCH(bool, released);

        const auto document = path(QStringLiteral("report.odt"));
        const auto lockFile = path(QStringLiteral(".~lock.report.odt#"));
        QVERIFY(write(document, "doc"));

        TestableWatcher watcher;
        FolderWatcher::Timings timings;
        timings.lockDebounceMs = 100;
        timings.repeatedBatchMs = 0;
        watcher.setTimings(timings);
        // An account whose server offers file locking, or one that does not.
        auto account = Account::create();
        watcher.setAccount(account);
        if (lockingSupported) {
            account->setCapabilities({ { QStringLiteral("files"),
                QVariantMap { { QStringLiteral("locking"), QStringLiteral("1.0") } } } });
        }
        QSignalSpy imposedSpy(&watcher, &FolderWatcher::filesLockImposed);
        QSignalSpy foundSpy(&watcher, &FolderWatcher::lockedFilesFound);
        QSignalSpy releasedSpy(&watcher, &FolderWatcher::filesLockReleased);
        QSignalSpy changed(&watcher, &FolderWatcher::pathChanged);

        for (const auto &step : steps) {
            if (step == QLatin1String("lock")) {
                QVERIFY(write(lockFile, "user"));
                watcher.changeDetected(lockFile);
            } else if (step == QLatin1String("unlock")) {
                QVERIFY(QFile::remove(lockFile));
                watcher.changeDetected(lockFile);
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(!imposedSpy.isEmpty(), longWait);
            }
            // Nothing before the quiet period.
            if (step != QLatin1String("wait")) {
                QVERIFY(releasedSpy.isEmpty());
            }
        }
        // The lock file is a change like any other.
        QVERIFY(received(changed).contains(lockFile));

        const auto expectedImposed = imposed ? 1 : 0;
        const auto expectedReleased = released ? 1 : 0;
        QTRY_COMPARE_WITH_TIMEOUT(imposedSpy.size() + releasedSpy.size(), expectedImposed + expectedReleased, longWait);
        if (imposed) {
            QCOMPARE(imposedSpy.first().at(0).value<QSet<QString>>(), QSet<QString> { document });
            QCOMPARE(foundSpy.size(), 1);
            QCOMPARE(foundSpy.first().at(0).value<QSet<QString>>(), QSet<QString> { document });
        }
        if (released) {
            QCOMPARE(releasedSpy.first().at(0).value<QSet<QString>>(), QSet<QString> { document });
        }
    }

    // The back end reports dropped notifications: lostChanges, then the whole tree.
    void lostChanges()
    {
        QVERIFY(write(path(QStringLiteral("a.txt")), "a"));
        QVERIFY(write(path(QStringLiteral("sub/b.txt")), "b"));
        auto watcher = startedWatcher();
        QSignalSpy lost(watcher.get(), &FolderWatcher::lostChanges);
        QSignalSpy changed(watcher.get(), &FolderWatcher::pathChanged);
        // Made while "notifications were lost": the new folder is watched afterwards all the same.
        watcher->injectLostChanges();
        QTRY_COMPARE_WITH_TIMEOUT(lost.size(), 1, longWait);
        QTRY_VERIFY_WITH_TIMEOUT(received(changed).contains(QSet<QString> { path(QStringLiteral("a.txt")),
                                     path(QStringLiteral("sub")), path(QStringLiteral("sub/b.txt")) }),
            longWait);
        changed.clear();
        QVERIFY(write(path(QStringLiteral("sub/c.txt")), "c"));
        QTRY_VERIFY_WITH_TIMEOUT(received(changed).contains(path(QStringLiteral("sub/c.txt"))), longWait);
    }

    // The self-test: the test file's notification arrives, or the watcher becomes unreliable.
    void selfTest_data()
    {
        QTest::addColumn<bool>("inside");
        QTest::addColumn<bool>("exists");
        QTest::newRow("passes with a new file") << true << false;
        QTest::newRow("passes with an old file") << true << true;
        QTest::newRow("fails: no notification") << false << false;
    }

    void selfTest()
    {
        QFETCH(bool, inside);
        QFETCH(bool, exists);

        // A file outside the watched tree stands for a back end that reports nothing.
        const auto testFile = inside ? path(QStringLiteral(".brelmontsync.log"))
                                     : _outside->filePath(QStringLiteral(".brelmontsync.log"));
        if (exists) {
            QVERIFY(write(testFile, ""));
        }
        TestableWatcher watcher;
        FolderWatcher::Timings timings;
        timings.readyPollMs = 20;
        timings.notificationTestMs = inside ? 60000 : 300;
        watcher.setTimings(timings);
        QSignalSpy unreliable(&watcher, &FolderWatcher::becameUnreliable);
        watcher.startWatching(root());
        watcher.startNotificationTest(testFile);
        if (inside) {
            QTRY_VERIFY_WITH_TIMEOUT(watcher.testNotificationPath().isEmpty(), longWait);
            QVERIFY(unreliable.isEmpty());
            QVERIFY(watcher.isReliable());
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(unreliable.size(), 1, longWait);
            QCOMPARE(unreliable.first().at(0).toString(), QStringLiteral("The watcher did not receive a test notification."));
            QVERIFY(!watcher.isReliable());
            QVERIFY(watcher.testNotificationPath().isEmpty());
        }
        QVERIFY(QFile::exists(testFile));
    }

    // A watcher whose back end cannot place every watch is not to be trusted; the user hears of it once.
    void watchLimit()
    {
        for (const auto &dir : { "a/b/c", "d/e", "f" }) {
            QVERIFY(QDir().mkpath(path(QString::fromLatin1(dir))));
        }
        FolderWatcher::setWatchLimitForTests(3);
        TestableWatcher watcher;
        QSignalSpy unreliable(&watcher, &FolderWatcher::becameUnreliable);
        watcher.startWatching(root());
        QTRY_VERIFY_WITH_TIMEOUT(watcher.isReady(), longWait);
        QTRY_COMPARE_WITH_TIMEOUT(unreliable.size(), 1, longWait);
        QVERIFY(!watcher.isReliable());
        QVERIFY2(unreliable.first().at(0).toString().contains(QStringLiteral("max_user_watches")),
            qPrintable(unreliable.first().at(0).toString()));

        // More folders beyond the limit: still one message.
        QSignalSpy changed(&watcher, &FolderWatcher::pathChanged);
        QVERIFY(QDir().mkpath(path(QStringLiteral("g/h"))));
        QVERIFY(QDir().mkpath(path(QStringLiteral("i/j"))));
        QTRY_VERIFY_WITH_TIMEOUT(received(changed).contains(path(QStringLiteral("i"))), longWait);
        QCOMPARE(unreliable.size(), 1);
    }

    // A root that is missing is watched once it appears.
    void missingRoot()
    {
        const auto missing = _outside->filePath(QStringLiteral("later"));
        TestableWatcher watcher;
        watcher.startWatching(missing);
        QVERIFY(!watcher.isReady());
        QVERIFY(QDir().mkpath(missing));
        QTRY_VERIFY_WITH_TIMEOUT(watcher.isReady(), longWait);
        QSignalSpy changed(&watcher, &FolderWatcher::pathChanged);
        QVERIFY(write(missing + QStringLiteral("/x.txt"), "x"));
        QTRY_VERIFY_WITH_TIMEOUT(received(changed).contains(missing + QStringLiteral("/x.txt")), longWait);
    }

    // A root that goes (removed, moved away, replaced by a file) is reported at once and once; when a folder is
    // there again it is watched again and reported back.
    void rootGoesAndComesBack_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("removed") << QStringLiteral("removed");
        QTest::newRow("moved away") << QStringLiteral("moved");
        QTest::newRow("replaced by a file") << QStringLiteral("file");
    }

    void rootGoesAndComesBack()
    {
        QFETCH(QString, how);
        QVERIFY(write(path(QStringLiteral("sub/x.txt")), "x"));
        auto watcher = startedWatcher();
        QSignalSpy missing(watcher.get(), &FolderWatcher::rootMissing);
        QSignalSpy available(watcher.get(), &FolderWatcher::rootAvailable);
        QSignalSpy unreliable(watcher.get(), &FolderWatcher::becameUnreliable);

        if (how == QLatin1String("moved")) {
            QVERIFY(QDir().rename(root(), _outside->filePath(QStringLiteral("moved"))));
        } else {
            QVERIFY(QDir(root()).removeRecursively());
            if (how == QLatin1String("file")) {
                QVERIFY(write(root(), "not a folder"));
            }
        }
        QTRY_COMPARE_WITH_TIMEOUT(missing.size(), 1, longWait);
        QVERIFY(!watcher->isReady());
        QVERIFY(available.isEmpty());

        if (how == QLatin1String("file")) {
            QVERIFY(QFile::remove(root()));
        }
        QVERIFY(QDir().mkpath(root()));
        QTRY_COMPARE_WITH_TIMEOUT(available.size(), 1, longWait);
        QTRY_VERIFY_WITH_TIMEOUT(watcher->isReady(), longWait);
        // Reported once for the whole absence, and not taken for an unreliable watcher.
        QCOMPARE(missing.size(), 1);
        QVERIFY(unreliable.isEmpty());
        QSignalSpy changed(watcher.get(), &FolderWatcher::pathChanged);
        QVERIFY(write(path(QStringLiteral("y.txt")), "y"));
        QTRY_VERIFY_WITH_TIMEOUT(received(changed).contains(path(QStringLiteral("y.txt"))), longWait);
    }

    // Stopping is prompt: the thread waits on its wake-up descriptor, not on a timer.
    void stopsPromptly()
    {
        auto watcher = startedWatcher();
        QElapsedTimer timer;
        timer.start();
        watcher.reset();
        QVERIFY2(timer.elapsed() < 1500, qPrintable(QString::number(timer.elapsed())));
    }

#ifdef VORLAN_HAVE_CLOUDFILES
    // A folder in the Cloud Files mode is a mount over its own directory: a user's write through the mount
    // reaches the watcher.
    void cloudFilesMount()
    {
        using namespace Quarn::CloudFiles;
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            QSKIP("/dev/fuse is missing or not usable: this machine cannot mount user-space file systems");
        }
        QTemporaryDir state;
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
        const auto syncRoot = QFileInfo(root()).canonicalFilePath();
        auto registered = registerSyncRoot(
            syncRoot, { QStringLiteral("Vorlan"), QStringLiteral("1"), QStringLiteral("watchertest"), {} }, RegisterNone);
        if (!registered && registered.error().code == ErrorCode::NoExtendedAttributes) {
            QSKIP("The temporary folder's file system keeps no user extended attributes");
        }
        QVERIFY(registered);
        static const CallbackRegistration noCallbacks[] = { { CallbackType::None, nullptr } };
        auto key = connectSyncRoot(syncRoot, noCallbacks, nullptr, ConnectNone);
        QVERIFY2(key, qPrintable(key ? QString() : key.error().message));
        auto disconnect = qScopeGuard([&] {
            disconnectSyncRoot(*key);
            unregisterSyncRoot(syncRoot);
        });

        TestableWatcher watcher;
        QSignalSpy changed(&watcher, &FolderWatcher::pathChanged);
        watcher.startWatching(syncRoot);
        QTRY_VERIFY_WITH_TIMEOUT(watcher.isReady(), longWait);
        // Another program writes, as a user would.
        const auto file = syncRoot + QStringLiteral("/written through the mount.txt");
        QProcess shell;
        shell.start(QStringLiteral("/bin/sh"), { QStringLiteral("-c"), QStringLiteral("printf hello > \"$1\""),
                                                   QStringLiteral("sh"), file });
        QVERIFY(shell.waitForFinished(longWait));
        QCOMPARE(shell.exitCode(), 0);
        QTRY_VERIFY2_WITH_TIMEOUT(received(changed).contains(file), qPrintable(describe(received(changed))), longWait);
    }
#endif

    void permissionsTest()
    {
        TestableWatcher watcher;
        const auto testFile = path(QStringLiteral(".brelmontpermissions.log"));
        watcher.performSetPermissionsTest(testFile);
        QVERIFY(!QFile::exists(testFile));
        // As the superuser a read-only file stays writable; otherwise read-only works here.
        QCOMPARE(watcher.filesystemPermissionsReliable(), ::geteuid() != 0);
    }
};

QTEST_GUILESS_MAIN(TestFolderWatcher)
#include "testfolderwatcher.moc"
