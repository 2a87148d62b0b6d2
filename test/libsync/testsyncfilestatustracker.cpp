// The status the file manager shows on each path of a sync folder: what the journal, the exclude list and a run's
// items say, how a problem below a folder shows on the folders above it, and which changes are announced.

#include "account.h"
#include "syncengine.h"
#include "syncfilestatustracker.h"
#include "syncjournaldb.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {

SyncFileItemPtr makeItem(
    const QString &path, ROdidEnums::SyncInstructions instruction, ROdidEnums::ItemType type = ROdidEnums::ItemTypeFile)
{
    auto item = SyncFileItemPtr::create();
    item->_path = path;
    item->_instruction = instruction;
    item->_direction = SyncFileItem::Up;
    item->_type = type;
    return item;
}

SyncFileStatus status(SyncFileStatus::SyncFileStatusTag tag, bool shared = false)
{
    SyncFileStatus result(tag);
    result.setShared(shared);
    return result;
}

} // namespace

class TestSyncFileStatusTracker : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> _dir;
    std::unique_ptr<SyncJournalDb> _journal;
    std::unique_ptr<SyncEngine> _engine;
    std::unique_ptr<QSignalSpy> _announced;

    QString root() const { return _dir->path() + QLatin1Char('/'); }
    SyncFileStatusTracker &tracker() { return _engine->syncFileStatusTracker(); }

    void storeRecord(const QString &path, ROdidEnums::ItemType type, const QByteArray &permissions = "WDNVR")
    {
        SyncJournalFileRecord record;
        record._path = path.toUtf8();
        record._type = type;
        record._etag = "e";
        record._modtime = 1700000000;
        record._fileId = path.toUtf8();
        record._remotePerm = RemotePermissions::fromDbValue(permissions);
        QVERIFY(bool(_journal->setFileRecord(record)));
    }

    // The announcements since the last call, as "path=tag" (with "+shared"), paths relative to the folder.
    QStringList takeAnnouncements()
    {
        QStringList result;
        for (const auto &arguments : std::as_const(*_announced)) {
            const auto path = arguments.at(0).toString().mid(root().size() - 1).mid(1);
            const auto fileStatus = arguments.at(1).value<SyncFileStatus>();
            result.append(
                u"%1=%2%3"_s.arg(path).arg(int(fileStatus.tag())).arg(fileStatus.shared() ? u"+shared"_s : QString()));
        }
        _announced->clear();
        return result;
    }

    static QString announcement(const QString &path, SyncFileStatus::SyncFileStatusTag tag)
    {
        return u"%1=%2"_s.arg(path).arg(int(tag));
    }

    // Runs the propagation start with the items and ends each with its status.
    void propagate(SyncFileItemVector items, const QHash<QString, SyncFileItem::Status> &outcomes = {})
    {
        Q_EMIT _engine->aboutToPropagate(items);
        for (const auto &item : std::as_const(items)) {
            item->_status = outcomes.value(item->_path, SyncFileItem::Success);
            Q_EMIT _engine->itemCompleted(item, ErrorCategory::NoError);
        }
    }

private slots:
    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        _journal = std::make_unique<SyncJournalDb>(root() + u".sync_tracker.db"_s);
        _engine = std::make_unique<SyncEngine>(Account::create(), root(), SyncOptions(), u"/"_s, _journal.get());
        _announced = std::make_unique<QSignalSpy>(&tracker(), &SyncFileStatusTracker::fileStatusChanged);
    }

    void cleanup()
    {
        _announced.reset();
        _engine.reset();
        _journal.reset();
        _dir.reset();
    }

    void testStatusFromJournalAndExcludes()
    {
        storeRecord(u"shared.txt"_s, ROdidEnums::ItemTypeFile, "WDNVRS");
        storeRecord(u"plain.txt"_s, ROdidEnums::ItemTypeFile);
        QCOMPARE(tracker().fileStatus(u"shared.txt"_s), status(SyncFileStatus::TagUpToDate, true));
        QCOMPARE(tracker().fileStatus(u"plain.txt"_s), status(SyncFileStatus::TagUpToDate));
        QCOMPARE(tracker().fileStatus(u"new.txt"_s), status(SyncFileStatus::TagNone));
        QCOMPARE(tracker().fileStatus(QString()), status(SyncFileStatus::TagUpToDate));

        // Excluded wins over a local edit in progress.
        tracker().slotPathTouched(root() + u".sync_other.db"_s);
        tracker().slotPathTouched(root() + u"plain.txt"_s);
        QCOMPARE(tracker().fileStatus(u".sync_other.db"_s).tag(), SyncFileStatus::TagExcluded);
        QCOMPARE(tracker().fileStatus(u"plain.txt"_s).tag(), SyncFileStatus::TagSyncing);
        QCOMPARE(takeAnnouncements(),
            (QStringList { announcement(u".sync_other.db"_s, SyncFileStatus::TagSyncing),
                announcement(u"plain.txt"_s, SyncFileStatus::TagSyncing) }));
    }

    // The folder, and every folder above a syncing item, is syncing during the run; each is announced once when it
    // starts and once when it ends.
    void testSyncingFoldersAreAnnouncedOnce()
    {
        storeRecord(u"a"_s, ROdidEnums::ItemTypeDirectory);
        storeRecord(u"a/b"_s, ROdidEnums::ItemTypeDirectory);
        SyncFileItemVector items { makeItem(u"a/b/1.txt"_s, ROdidEnums::RODID_INSTRUCTION_NEW),
            makeItem(u"a/b/2.txt"_s, ROdidEnums::RODID_INSTRUCTION_NEW) };
        Q_EMIT _engine->aboutToPropagate(items);
        QCOMPARE(takeAnnouncements(),
            (QStringList { announcement(u"a/b/1.txt"_s, SyncFileStatus::TagSyncing),
                announcement(u"a/b"_s, SyncFileStatus::TagSyncing), announcement(u"a"_s, SyncFileStatus::TagSyncing),
                announcement(QString(), SyncFileStatus::TagSyncing),
                announcement(u"a/b/2.txt"_s, SyncFileStatus::TagSyncing) }));
        QCOMPARE(tracker().fileStatus(QString()).tag(), SyncFileStatus::TagSyncing);

        items[0]->_status = SyncFileItem::Success;
        Q_EMIT _engine->itemCompleted(items[0], ErrorCategory::NoError);
        QCOMPARE(takeAnnouncements(), QStringList { announcement(u"a/b/1.txt"_s, SyncFileStatus::TagUpToDate) });
        QCOMPARE(tracker().fileStatus(u"a"_s).tag(), SyncFileStatus::TagSyncing);

        items[1]->_status = SyncFileItem::Success;
        Q_EMIT _engine->itemCompleted(items[1], ErrorCategory::NoError);
        QCOMPARE(takeAnnouncements(),
            (QStringList { announcement(u"a/b/2.txt"_s, SyncFileStatus::TagUpToDate),
                announcement(u"a/b"_s, SyncFileStatus::TagUpToDate), announcement(u"a"_s, SyncFileStatus::TagUpToDate),
                announcement(QString(), SyncFileStatus::TagUpToDate) }));

        Q_EMIT _engine->finished(true);
        QCOMPARE(tracker().fileStatus(QString()), status(SyncFileStatus::TagUpToDate));
    }

    // An error shows on the item and as a warning on every folder above it, but not on a sibling that only
    // shares the beginning of the name; problems are matched ignoring case.
    void testErrorsShowAsWarningsAbove()
    {
        for (const auto &dir : { u"a"_s, u"a/b"_s, u"a/bc"_s }) {
            storeRecord(dir, ROdidEnums::ItemTypeDirectory);
        }
        storeRecord(u"a/b/c.txt"_s, ROdidEnums::ItemTypeFile);
        propagate({ makeItem(u"a/b/c.txt"_s, ROdidEnums::RODID_INSTRUCTION_SYNC) },
            { { u"a/b/c.txt"_s, SyncFileItem::NormalError } });

        QCOMPARE(tracker().fileStatus(u"a/b/c.txt"_s).tag(), SyncFileStatus::TagError);
        QCOMPARE(tracker().fileStatus(u"A/B/C.TXT"_s).tag(), SyncFileStatus::TagError);
        QCOMPARE(tracker().fileStatus(u"a/b"_s).tag(), SyncFileStatus::TagWarning);
        QCOMPARE(tracker().fileStatus(u"a"_s).tag(), SyncFileStatus::TagWarning);
        QCOMPARE(tracker().fileStatus(QString()).tag(), SyncFileStatus::TagWarning);
        QCOMPARE(tracker().fileStatus(u"a/bc"_s).tag(), SyncFileStatus::TagUpToDate);
        const auto announced = takeAnnouncements();
        QVERIFY(announced.contains(announcement(u"a"_s, SyncFileStatus::TagWarning)));
        QVERIFY(announced.contains(announcement(u"a/b/c.txt"_s, SyncFileStatus::TagError)));

        // The next run no longer has the problem: the file and its folders are announced again.
        Q_EMIT _engine->finished(false);
        takeAnnouncements();
        propagate({});
        QCOMPARE(takeAnnouncements(),
            (QStringList { announcement(QString(), SyncFileStatus::TagUpToDate),
                announcement(u"a"_s, SyncFileStatus::TagUpToDate), announcement(u"a/b"_s, SyncFileStatus::TagUpToDate),
                announcement(u"a/b/c.txt"_s, SyncFileStatus::TagUpToDate) }));
    }

    void testItemClassification_data()
    {
        QTest::addColumn<int>("instruction");
        QTest::addColumn<int>("itemStatus");
        QTest::addColumn<bool>("blacklisted");
        QTest::addColumn<int>("tag");
        QTest::addColumn<bool>("counted");

        const int none = ROdidEnums::RODID_INSTRUCTION_NONE;
        const int newFile = ROdidEnums::RODID_INSTRUCTION_NEW;
        const int ignore = ROdidEnums::RODID_INSTRUCTION_IGNORE;
        QTest::newRow("error instruction")
            << int(ROdidEnums::RODID_INSTRUCTION_ERROR) << 0 << false << int(SyncFileStatus::TagError) << false;
        QTest::newRow("in the blacklist") << newFile << 0 << true << int(SyncFileStatus::TagError) << true;
        QTest::newRow("blacklisted error")
            << ignore << int(SyncFileItem::BlacklistedError) << false << int(SyncFileStatus::TagError) << false;
        QTest::newRow("ignored") << ignore << 0 << false << int(SyncFileStatus::TagExcluded) << false;
        QTest::newRow("conflict") << newFile << int(SyncFileItem::Conflict) << false << int(SyncFileStatus::TagExcluded)
                                  << true;
        QTest::newRow("soft error is no problem")
            << newFile << int(SyncFileItem::SoftError) << false << int(SyncFileStatus::TagSyncing) << true;
        QTest::newRow("ignore with a further flag is propagated")
            << int(ROdidEnums::RODID_INSTRUCTION_IGNORE | ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA) << 0 << false
            << int(SyncFileStatus::TagSyncing) << true;
        QTest::newRow("unchanged") << none << 0 << false << int(SyncFileStatus::TagNone) << false;
    }

    // What one item found at the start of propagation makes of its path.
    void testItemClassification()
    {
        QFETCH(int, instruction);
        QFETCH(int, itemStatus);
        QFETCH(bool, blacklisted);
        QFETCH(int, tag);
        QFETCH(bool, counted);

        auto item = makeItem(u"f.txt"_s, ROdidEnums::SyncInstructions(instruction));
        item->_status = SyncFileItem::Status(itemStatus);
        item->_inErrorBlacklist = blacklisted;
        SyncFileItemVector items { item };
        Q_EMIT _engine->aboutToPropagate(items);
        const auto fileStatus = tracker().fileStatus(u"f.txt"_s).tag();
        // A counted item shows syncing until it completes, whatever problem it had before.
        QCOMPARE(int(fileStatus), counted ? int(SyncFileStatus::TagSyncing) : tag);
        QCOMPARE(tracker().fileStatus(QString()).tag() == SyncFileStatus::TagSyncing, counted);
        // Leftover counts go at the end of the run.
        Q_EMIT _engine->finished(false);
        QVERIFY(tracker().fileStatus(QString()).tag() != SyncFileStatus::TagSyncing);
    }

    // A silently excluded folder shows excluded; when discovery finds it unchanged it is announced up to date, but
    // asked for, it stays excluded until the next propagation start.
    void testSilentlyExcludedFolder()
    {
        storeRecord(u"big"_s, ROdidEnums::ItemTypeDirectory);
        tracker().slotAddSilentlyExcluded(u"big"_s);
        QCOMPARE(takeAnnouncements(), QStringList { announcement(u"big"_s, SyncFileStatus::TagExcluded) });
        QCOMPARE(tracker().fileStatus(u"big"_s).tag(), SyncFileStatus::TagExcluded);

        tracker().slotCheckAndRemoveSilentlyExcluded(u"big"_s);
        QCOMPARE(takeAnnouncements(), QStringList { announcement(u"big"_s, SyncFileStatus::TagUpToDate) });
        QCOMPARE(tracker().fileStatus(u"big"_s).tag(), SyncFileStatus::TagExcluded);
        tracker().slotCheckAndRemoveSilentlyExcluded(u"big"_s);
        QVERIFY(takeAnnouncements().isEmpty());

        propagate({});
        QCOMPARE(tracker().fileStatus(u"big"_s).tag(), SyncFileStatus::TagUpToDate);
    }

    // Silently excluded names are found again in another letter case, ASCII or not, among others before and after
    // them in the order of the names.
    void testSilentlyExcludedFoundInAnotherCase()
    {
        const QStringList names { u"big"_s, u"Ärger"_s, u"a_b"_s, u"Zebra/ß"_s, u"_x"_s, u"Ωmega"_s };
        for (const auto &name : names) {
            tracker().slotAddSilentlyExcluded(name);
        }
        takeAnnouncements();
        for (const auto &asked : { u"BIG"_s, u"äRGER"_s, u"A_B"_s, u"zEBRA/ß"_s, u"_X"_s, u"ωMEGA"_s }) {
            tracker().slotCheckAndRemoveSilentlyExcluded(asked);
            QCOMPARE(takeAnnouncements(), QStringList { announcement(asked, SyncFileStatus::TagUpToDate) });
        }
        // each went once
        tracker().slotCheckAndRemoveSilentlyExcluded(u"Big"_s);
        tracker().slotCheckAndRemoveSilentlyExcluded(u"ärger"_s);
        QVERIFY(takeAnnouncements().isEmpty());
    }

    // A touched file that the run does not propagate loses its syncing status at the propagation start.
    void testTouchedFileWithoutJob()
    {
        storeRecord(u"t.txt"_s, ROdidEnums::ItemTypeFile);
        tracker().slotPathTouched(root() + u"t.txt"_s);
        QCOMPARE(takeAnnouncements(), QStringList { announcement(u"t.txt"_s, SyncFileStatus::TagSyncing) });
        propagate({});
        QCOMPARE(takeAnnouncements(), QStringList { announcement(u"t.txt"_s, SyncFileStatus::TagUpToDate) });
        QCOMPARE(tracker().fileStatus(u"t.txt"_s).tag(), SyncFileStatus::TagUpToDate);
    }

    void testFolderIsAnnouncedAtStartAndEnd()
    {
        Q_EMIT _engine->started();
        Q_EMIT _engine->finished(true);
        QCOMPARE(takeAnnouncements(),
            (QStringList { announcement(QString(), SyncFileStatus::TagUpToDate),
                announcement(QString(), SyncFileStatus::TagUpToDate) }));
    }
};

QTEST_GUILESS_MAIN(TestSyncFileStatusTracker)
#include "testsyncfilestatustracker.moc"
