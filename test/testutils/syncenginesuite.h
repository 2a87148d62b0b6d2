#pragma once

// The scene of the sync engine's suites: whole runs against the test server with the engine's own settings, a small
// synchronised tree to start from, the items a run transferred, and no run left going at the end of a case.

#include "syncengine.h"
#include "syncfileitem.h"
#include "syncfixture.h"
#include "syncjournaldb.h"
#include "syncserversuite.h"

#include <QJsonObject>
#include <QStringList>
#include <QTest>

namespace SyncEngineTest {

using namespace Quarn;
using namespace Qt::StringLiterals;

inline QJsonObject faultRule(const QString &method, const QString &path, const QString &action, int status = 503)
{
    return QJsonObject { { u"method"_s, method }, { u"path"_s, path }, { u"count"_s, -1 }, { u"action"_s, action },
        { u"status"_s, status } };
}

inline SyncFileItemPtr makeItem(const QString &path, ROdidEnums::SyncInstructions instruction,
    SyncFileItem::Direction direction, ROdidEnums::ItemType type = ROdidEnums::ItemTypeFile)
{
    auto item = SyncFileItemPtr::create();
    item->_path = path;
    item->_initialPath = path;
    item->_instruction = instruction;
    item->_direction = direction;
    item->_type = type;
    return item;
}

inline bool storeRecord(SyncJournalDb &journal, const QString &path, ROdidEnums::ItemType type, qint64 size = 1,
    const QByteArray &fileId = {})
{
    SyncJournalFileRecord record;
    record._path = path.toUtf8();
    record._type = type;
    record._fileSize = size;
    record._modtime = SyncFixture::defaultMtime;
    record._etag = "etag";
    record._fileId = fileId.isEmpty() ? path.toUtf8() + "-id" : fileId;
    return bool(journal.setFileRecord(record));
}

} // namespace SyncEngineTest

using namespace Qt::StringLiterals;

class SyncEngineSuite : public SyncServerSuite
{
    Q_OBJECT

public:
    SyncEngineSuite()
        : SyncServerSuite({ .engineRuns = true })
    {
    }

protected:
    // A/a1.txt, A/a2.txt, B/b1.txt and top.txt on both sides, recorded as synchronised.
    void makeSyncedTree()
    {
        QVERIFY(_fx->mkBothDirs(u"A"_s));
        QVERIFY(_fx->mkBothDirs(u"B"_s));
        QVERIFY(_fx->writeBoth(u"A/a1.txt"_s, "a1"));
        QVERIFY(_fx->writeBoth(u"A/a2.txt"_s, "a2"));
        QVERIFY(_fx->writeBoth(u"B/b1.txt"_s, "b1"));
        QVERIFY(_fx->writeBoth(u"top.txt"_s, "top"));
        QCOMPARE(_fx->recordSyncedState(), QString());
    }

    static bool anySyncRunning() { return Quarn::SyncEngine::s_anySyncRunning; }

    // The completed items of a run that changed content or names on either side.
    static QStringList transfers(const SyncFixture::EngineRun &run)
    {
        QStringList result;
        for (const auto &item : run.completed) {
            switch (item->_instruction) {
            case ROdidEnums::RODID_INSTRUCTION_NEW:
            case ROdidEnums::RODID_INSTRUCTION_SYNC:
            case ROdidEnums::RODID_INSTRUCTION_CONFLICT:
            case ROdidEnums::RODID_INSTRUCTION_REMOVE:
            case ROdidEnums::RODID_INSTRUCTION_RENAME:
            case ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE:
                result.append(SyncFixture::Run::tuple(*item));
                break;
            default:
                break;
            }
        }
        return result;
    }

protected Q_SLOTS:
    void cleanup()
    {
        SyncServerSuite::cleanup();
        // A test that leaves the process-wide flag set would block every later run.
        QVERIFY(!anySyncRunning());
    }
};
