#pragma once

// Shared by the propagator tests: item jobs whose end the test decides, a board that makes and records them, a
// backend with scripted answers, and a propagator over a temporary folder and journal.

#include "account.h"
#include "corvelpropagator.h"
#include "discoverymoves.h"
#include "syncjournaldb.h"
#include "vfs.h"

#include <QHash>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <optional>

namespace PropagatorTest {

using namespace Quarn;

class JobBoard;

// What a test job does when it starts and when it is aborted.
struct Behaviour
{
    // counts as a transfer with a request in flight while it runs
    bool network = true;
    bool quick = false;
    // ends inside start() with finishStatus
    bool autoFinish = false;
    SyncFileItem::Status finishStatus = SyncFileItem::Success;
    QString finishError;
    // answers an asynchronous abort (from the event loop)
    bool confirmsAbort = true;
    qint64 committed = 0;
    std::optional<PropagatorJob::JobParallelism> parallelism;
};

class TestJob : public PropagateItemJob
{
    Q_OBJECT
public:
    TestJob(CorvelPropagator *propagator, const SyncFileItemPtr &item, JobBoard *board, const Behaviour &behaviour);

    bool isLikelyFinishedQuickly() override { return _behaviour.quick; }
    [[nodiscard]] qint64 committedDiskSpace() const override { return _state == Running ? _behaviour.committed : 0; }
    [[nodiscard]] JobParallelism parallelism() const override
    {
        ++parallelismAsked;
        return _behaviour.parallelism ? *_behaviour.parallelism : PropagateItemJob::parallelism();
    }

    void finish(
        SyncFileItem::Status status, const QString &error = QString(), ErrorCategory category = ErrorCategory::NoError);

    using PropagatorJob::errorCategoryFromNetworkError;

    // how often the scheduler asked whether this job holds back its siblings
    mutable qint64 parallelismAsked = 0;

public Q_SLOTS:
    void start() override;
    void abort(Quarn::PropagatorJob::AbortType abortType) override;

private:
    JobBoard *_board;
    Behaviour _behaviour;
};

// Makes a TestJob for every item that needs a job of the kinds not under test (ignore, metadata-only and the
// items that need no job are left to the propagator), and records what happens to them.
class JobBoard : public QObject
{
    Q_OBJECT
public:
    void install(CorvelPropagator *propagator)
    {
        _propagator = propagator;
        propagator->setJobFactory([this](CorvelPropagator *p, const SyncFileItemPtr &item) -> PropagateItemJob * {
            switch (item->_instruction) {
            case ROdidEnums::RODID_INSTRUCTION_NONE:
            case ROdidEnums::RODID_INSTRUCTION_EVAL:
            case ROdidEnums::RODID_INSTRUCTION_UPDATE_METADATA:
            case ROdidEnums::RODID_INSTRUCTION_IGNORE:
            case ROdidEnums::RODID_INSTRUCTION_ERROR:
            case ROdidEnums::RODID_INSTRUCTION_UPDATE_VFS_METADATA:
                return nullptr;
            default:
                break;
            }
            created << item->_path;
            auto *job = new TestJob(p, item, this, behaviours.value(item->_path, defaults));
            jobs.insert(item->_path, job);
            return job;
        });
    }

    // The job of path; fails the test when there is none.
    TestJob *job(const QString &path) const { return jobs.value(path).data(); }
    // Ends the newest job that is still running.
    void finishNewestRunning(SyncFileItem::Status status = SyncFileItem::Success)
    {
        if (!running.isEmpty()) {
            job(running.last())->finish(status);
        }
    }

    Behaviour defaults;
    QHash<QString, Behaviour> behaviours;
    QHash<QString, QPointer<TestJob>> jobs;
    QStringList created;
    QStringList started;
    // started and not finished, in start order
    QStringList running;
    // "path:sync" or "path:async"
    QStringList aborts;
    qsizetype maxActive = 0;
    CorvelPropagator *_propagator = nullptr;

Q_SIGNALS:
    void jobStarted(const QString &path);
};

inline TestJob::TestJob(
    CorvelPropagator *propagator, const SyncFileItemPtr &item, JobBoard *board, const Behaviour &behaviour)
    : PropagateItemJob(propagator, item)
    , _board(board)
    , _behaviour(behaviour)
{
}

inline void TestJob::start()
{
    if (propagator()->_abortPending) {
        return;
    }
    _board->started << _item->_path;
    _board->running << _item->_path;
    if (_behaviour.network) {
        propagator()->_activeJobList.append(this);
        _board->maxActive = std::max(_board->maxActive, propagator()->_activeJobList.size());
    }
    Q_EMIT _board->jobStarted(_item->_path);
    if (_behaviour.autoFinish) {
        finish(_behaviour.finishStatus, _behaviour.finishError);
    }
}

inline void TestJob::finish(SyncFileItem::Status status, const QString &error, ErrorCategory category)
{
    _board->running.removeAll(_item->_path);
    propagator()->_activeJobList.removeAll(this);
    done(status, error, category);
}

inline void TestJob::abort(PropagatorJob::AbortType abortType)
{
    _board->aborts << _item->_path + (abortType == Asynchronous ? QStringLiteral(":async") : QStringLiteral(":sync"));
    if (abortType == Asynchronous && _behaviour.confirmsAbort) {
        QTimer::singleShot(0, this, [this] { Q_EMIT abortFinished(); });
    }
}

// A backend without placeholders whose two answers the test sets.
class ScriptedVfs : public VfsOff
{
public:
    Result<ConvertToPlaceholderResult, QString> convertToPlaceholder(
        const QString &filename, const SyncFileItem &, const QString &, UpdateMetadataTypes) override
    {
        converted << filename;
        return convertResult;
    }
    Result<ConvertToPlaceholderResult, QString> updatePlaceholderMarkInSync(
        const QString &filePath, const SyncFileItem &) override
    {
        marked << filePath;
        return markResult;
    }

    Result<ConvertToPlaceholderResult, QString> convertResult = ConvertToPlaceholderResult::Ok;
    Result<ConvertToPlaceholderResult, QString> markResult = ConvertToPlaceholderResult::Ok;
    QStringList converted;
    QStringList marked;
};

inline SyncFileItemPtr makeItem(const QString &path, ROdidEnums::SyncInstructions instruction,
    SyncFileItem::Direction direction, ROdidEnums::ItemType type = ROdidEnums::ItemTypeFile)
{
    auto item = SyncFileItemPtr::create();
    item->_path = path;
    item->_initialPath = path;
    item->_instruction = instruction;
    item->_direction = direction;
    item->_type = type;
    item->_modtime = 1700000000;
    item->_size = 1000000;
    item->_etag = "etag";
    item->_fileId = "id-" + path.toUtf8();
    return item;
}

inline SyncFileItemPtr makeDir(const QString &path, ROdidEnums::SyncInstructions instruction,
    SyncFileItem::Direction direction = SyncFileItem::Down)
{
    return makeItem(path, instruction, direction, ROdidEnums::ItemTypeDirectory);
}

// One propagation run over a temporary folder and journal, with the test's job board installed.
struct Run
{
    struct Completed
    {
        QString path;
        SyncFileItem::Status status;
        QString error;
        ErrorCategory category;
    };

    explicit Run(const SyncOptions &options = SyncOptions())
    {
        journal = std::make_unique<SyncJournalDb>(dir.filePath(QStringLiteral(".sync_test.db")));
        account = Account::create();
        propagator = std::make_unique<CorvelPropagator>(
            account, dir.path(), QStringLiteral("/remote/"), journal.get(), bulkUploadBlackList, moves);
        propagator->setSyncOptions(options);
        board.install(propagator.get());
        finishedSpy = std::make_unique<QSignalSpy>(propagator.get(), &CorvelPropagator::finished);
        QObject::connect(propagator.get(), &CorvelPropagator::itemCompleted, propagator.get(),
            [this](const SyncFileItemPtr &item, ErrorCategory category) {
                completed.append({ item->_path, item->_status, item->_errorString, category });
            });
    }

    void start(SyncFileItemVector items) { propagator->start(std::move(items)); }

    // The finished status; waits for it.
    SyncFileItem::Status waitFinished(int timeoutMs = 5000)
    {
        if (finishedSpy->isEmpty() && !finishedSpy->wait(timeoutMs)) {
            return SyncFileItem::NoStatus;
        }
        return finishedSpy->first().first().value<SyncFileItem::Status>();
    }

    std::optional<Completed> completedItem(const QString &path) const
    {
        for (const auto &entry : completed) {
            if (entry.path == path) {
                return entry;
            }
        }
        return std::nullopt;
    }

    QString localPath(const QString &rel) const { return dir.filePath(rel); }

    QTemporaryDir dir;
    std::unique_ptr<SyncJournalDb> journal;
    AccountPtr account;
    QSet<QString> bulkUploadBlackList;
    DiscoveryMoves moves;
    JobBoard board;
    std::unique_ptr<CorvelPropagator> propagator;
    std::unique_ptr<QSignalSpy> finishedSpy;
    QList<Completed> completed;
};

} // namespace PropagatorTest
