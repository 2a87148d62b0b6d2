/*
 * Feeds one hand-built local name, new.txt, through DiscoveryLocalMoves::processLocalRename and
 * checks what comes out, with no directory job running. Each data row first shapes the disk, the
 * server and the journal record of old.txt, because the decision is drawn from all three. The
 * name's outcome and any server check both come back through one RecordingHost, which the moves
 * and name-end objects share. Rows that need no server answer are finished when the call returns;
 * the others finish only after an event loop has delivered the reply.
 */
#include "discovery.h"
#include "discoverylocalmoves.h"
#include "discoverynameend.h"
#include "discoveryphase.h"
#include "discoveryturn.h"
#include "syncjournaldb.h"

#include "syncfixture.h"
#include "syncserversuite.h"

#include <QEventLoop>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <sys/stat.h>

using namespace Quarn;

namespace {

// The job's side of a folder's turn, as the moves room sees it: every call is counted.
class RecordingHost : public DiscoveryTurnHost
{
public:
    void childIgnored() override { ++ignored; }
    void childModified() override { ++modified; }
    // The lambda given to the check marks its end: it counts it and, if the test is blocked in an
    // event loop, quits that loop. With waiting still null the end is only counted, so a check
    // that ended too early shows up in checksDone instead of touching a loop.
    DiscoveryCheck beginCheck() override
    {
        ++checksBegun;
        return DiscoveryCheck(&context, [this] {
            ++checksDone;
            if (waiting) {
                waiting->quit();
            }
        });
    }
    // Items are kept as text such as "new.txt: NEW Up", the same form as the expected column, so
    // path, instruction and direction are compared in one go.
    void nameFinished(const SyncFileItemPtr &item) override { finished.append(SyncFixture::Run::tuple(*item)); }
    void walkSubFolder(const SubFolderWalk &walk) override { walked.append(walk.path._targetPath); }
    void databaseError() override { ++databaseErrors; }

    QObject context;
    QEventLoop *waiting = nullptr;
    int ignored = 0;
    int modified = 0;
    int checksBegun = 0;
    int checksDone = 0;
    int databaseErrors = 0;
    QStringList finished;
    QStringList walked;
};

} // namespace

// The moves room alone, over a journal, a disk and the server: a new local name whose inode the journal knows at
// another name is taken for that file moved, or for a new file, as the journal, the disk and the server say.
class TestDiscoveryLocalMoves : public SyncServerSuite
{
    Q_OBJECT

public:
    TestDiscoveryLocalMoves()
        : SyncServerSuite({})
    {
    }

private Q_SLOTS:
    void testNewNameWithAKnownInode_data()
    {
        QTest::addColumn<bool>("sameInode");
        QTest::addColumn<bool>("sourceStillHere");
        // Added to the real content size for the journal record: the content is 13 bytes, so an
        // offset of 1 records 14 and the sizes disagree.
        QTest::addColumn<qint64>("recordSizeOffset");
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<bool>("removalSeen");
        QTest::addColumn<bool>("sourceOnServer");
        // what the room hands to the run; whether it asked the server first
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("askedServer");

        const QString upload = QStringLiteral("new.txt: NEW Up");
        // A rename is reported under the source path, old.txt, although the name handed in is
        // new.txt.
        const QString rename = QStringLiteral("old.txt: RENAME Up");
        QTest::newRow("no record of the inode") << false << false << qint64(0) << QString() << false << true << upload
                                                << false;
        QTest::newRow("the record's file is still there") << true << true << qint64(0) << QString() << false << true
                                                          << upload << false;
        QTest::newRow("another size than recorded") << true << false << qint64(1) << QString() << false << true
                                                    << upload << false;
        // A removal already noted for old.txt settles the rename without a server request; the
        // next two rows lack it and must ask.
        QTest::newRow("moved, its removal seen earlier") << true << false << qint64(0) << QString() << true << true
                                                         << rename << false;
        QTest::newRow("moved, the server still holds the source")
            << true << false << qint64(0) << QString() << false << true << rename << true;
        QTest::newRow("moved, the source gone on the server")
            << true << false << qint64(0) << QString() << false << false << upload << true;
        // "DW" lacks the N and V of the renamable row below, and the refusal comes from the
        // recorded permissions alone, so no check is begun.
        QTest::newRow("moved, the server does not let it be renamed")
            << true << false << qint64(0) << QStringLiteral("DW") << false << true << upload << false;
        QTest::newRow("moved, renamable") << true << false << qint64(0) << QStringLiteral("DNVW") << true << true
                                          << rename << false;
    }

    void testNewNameWithAKnownInode()
    {
        QFETCH(bool, sameInode);
        QFETCH(bool, sourceStillHere);
        QFETCH(qint64, recordSizeOffset);
        QFETCH(QString, permissions);
        QFETCH(bool, removalSeen);
        QFETCH(bool, sourceOnServer);
        QFETCH(QString, expected);
        QFETCH(bool, askedServer);

        const QByteArray content = "moved content";
        QVERIFY(_fx->writeLocal(QStringLiteral("new.txt"), content));
        if (sourceStillHere) {
            QVERIFY(_fx->writeLocal(QStringLiteral("old.txt"), content));
        }
        // Stands in the record when old.txt was never put on the server; otherwise the server's
        // real ETag replaces it, so record and server agree.
        QByteArray sourceEtag = "gone";
        if (sourceOnServer) {
            QVERIFY(_fx->putRemote(QStringLiteral("old.txt"), content));
            sourceEtag = _fx->remoteEtag(QStringLiteral("old.txt"));
            QVERIFY(!sourceEtag.isEmpty());
        }
        // The inode is read from the file just written, so the record and the local entry can
        // carry the number that is really on the disk.
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(_fx->localRoot() + QStringLiteral("new.txt")).constData(), &st), 0);

        SyncJournalFileRecord record;
        record._path = "old.txt";
        record._type = ROdidEnums::ItemTypeFile;
        // Adding 7 gives the record a different inode, so new.txt's inode has no match in the
        // journal.
        record._inode = sameInode ? quint64(st.st_ino) : quint64(st.st_ino) + 7;
        record._fileSize = content.size() + recordSizeOffset;
        record._modtime = SyncFixture::defaultMtime;
        record._etag = sourceEtag;
        record._fileId = "00000001oc";
        // Rows without permissions leave the record's field at its default, which still allows the
        // rename in the rows that expect one.
        if (!permissions.isEmpty()) {
            record._remotePerm = RemotePermissions::fromDbValue(permissions.toLatin1());
        }
        QVERIFY(_fx->journal().setFileRecord(record));

        DiscoveryPhase phase;
        DiscoverySettings settings;
        settings.account = _fx->account();
        settings.journal = &_fx->journal();
        settings.localRoot = _fx->localRoot();
        settings.remoteRoot = _fx->remoteRoot();
        settings.options = _fx->options();
        settings.excludedFiles = &_fx->excludes();
        phase.setSettings(settings);
        // Plays the case where discovery met the missing old.txt before new.txt. The removal must
        // be noted before processLocalRename runs, and it carries the same ETag as the journal
        // record.
        if (removalSeen) {
            auto removal = SyncFileItemPtr::create();
            removal->_path = removal->_initialPath = QStringLiteral("old.txt");
            removal->_instruction = ROdidEnums::RODID_INSTRUCTION_REMOVE;
            removal->_direction = SyncFileItem::Up;
            removal->_etag = sourceEtag;
            phase.moves().noteRemoval(QStringLiteral("old.txt"), removal);
        }

        const DiscoveryTurn turn({}, {}, {}, ProcessDirectoryJob::NormalQuery, ProcessDirectoryJob::NormalQuery, 0);
        RecordingHost host;
        DiscoveryNameEnd nameEnd(turn, host, &phase);
        DiscoveryLocalMoves moves(turn, host, &phase, nameEnd);

        ProcessDirectoryJob::NameContext name;
        name.path = ProcessDirectoryJob::PathTuple().appendName(QStringLiteral("new.txt"));
        name.localEntry.name = QStringLiteral("new.txt");
        name.localEntry.inode = quint64(st.st_ino);
        name.localEntry.size = content.size();
        name.localEntry.modtime = SyncFixture::defaultMtime;
        name.localEntry.type = ROdidEnums::ItemTypeFile;
        name.noServerEntry = true;
        name.item = SyncFileItemPtr::create();
        name.item->_path = name.item->_initialPath = QStringLiteral("new.txt");
        name.item->_type = ROdidEnums::ItemTypeFile;
        // The item starts as a plain upload: the upload rows expect exactly this back, while the
        // rename rows expect it changed.
        name.item->_instruction = ROdidEnums::RODID_INSTRUCTION_NEW;
        name.item->_direction = SyncFileItem::Up;
        name.item->_size = content.size();
        name.item->_modtime = SyncFixture::defaultMtime;

        moves.processLocalRename(name);
        QCOMPARE(host.checksBegun, askedServer ? 1 : 0);
        if (askedServer) {
            // The name waits for the server's answer, and the folder's turn with it.
            QVERIFY(host.finished.isEmpty());
            QCOMPARE(host.checksDone, 0);
            QEventLoop loop;
            host.waiting = &loop;
            // Keeps a missing answer from hanging the test: after 30 seconds the loop quits,
            // checksDone is still 0 and the comparison below fails.
            QTimer::singleShot(30000, &loop, &QEventLoop::quit);
            loop.exec();
            QCOMPARE(host.checksDone, 1);
        }
        // Comparing the whole list also catches a name that is finished twice or not at all.
        QCOMPARE(host.finished, QStringList { expected });
        QCOMPARE(host.databaseErrors, 0);
        QVERIFY(host.walked.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDiscoveryLocalMoves)
#include "testdiscoverylocalmoves.moc"
