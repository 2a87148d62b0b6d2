#pragma once

// Shared by the tests of the local and remote item jobs: the job choice for their items, a propagator over a sync
// fixture that records what it reports, one job run on its own or a whole item list through the job tree, and a
// log capture that keeps the category of every line.

#include "corvelpropagator.h"
#include "discoverymoves.h"
#include "propagateremotedelete.h"
#include "propagateremotemkdir.h"
#include "propagateremotemove.h"
#include "propagatorjobs.h"
#include "syncfixture.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

namespace ItemJobTest {

using namespace Quarn;

// The jobs of removals, renames and new folders, in both directions; every other item gets the propagator's own
// choice. replaceExisting is the type-change case.
inline PropagateItemJob *makeItemJob(CorvelPropagator *propagator, const SyncFileItemPtr &item)
{
    const bool replaceExisting = item->_instruction == ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE;
    switch (item->_instruction) {
    case ROdidEnums::RODID_INSTRUCTION_REMOVE:
        if (item->_direction == SyncFileItem::Down) {
            return new PropagateLocalRemove(propagator, item);
        }
        return new PropagateRemoteDelete(propagator, item);
    case ROdidEnums::RODID_INSTRUCTION_RENAME:
        if (item->_direction == SyncFileItem::Up) {
            return new PropagateRemoteMove(propagator, item);
        }
        return new PropagateLocalRename(propagator, item);
    case ROdidEnums::RODID_INSTRUCTION_NEW:
    case ROdidEnums::RODID_INSTRUCTION_CONFLICT:
    case ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE:
        if (item->isDirectory()) {
            if (item->_direction == SyncFileItem::Up) {
                auto *job = new PropagateRemoteMkdir(propagator, item);
                job->setDeleteExisting(replaceExisting);
                return job;
            }
            auto *job = new PropagateLocalMkdir(propagator, item);
            job->setReplaceExistingFile(replaceExisting);
            return job;
        }
        return nullptr;
    default:
        return nullptr;
    }
}

// One line of the log with its category.
struct LogLine
{
    QString category;
    QString message;
};

// Records every message logged while it lives, with its category.
class LogCapture
{
public:
    LogCapture()
    {
        instance = this;
        _previous = qInstallMessageHandler(&LogCapture::handle);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(_previous);
        instance = nullptr;
    }
    Q_DISABLE_COPY_MOVE(LogCapture)

    // The messages of one category.
    QStringList messages(const QString &category) const
    {
        QMutexLocker locker(&_mutex);
        QStringList result;
        for (const auto &line : _lines) {
            if (line.category == category) {
                result << line.message;
            }
        }
        return result;
    }

private:
    static void handle(QtMsgType, const QMessageLogContext &context, const QString &message)
    {
        QMutexLocker locker(&instance->_mutex);
        instance->_lines.append({ QString::fromLatin1(context.category ? context.category : ""), message });
    }

    static inline LogCapture *instance = nullptr;
    QtMessageHandler _previous = nullptr;
    mutable QMutex _mutex;
    QList<LogLine> _lines;
};

// A propagator over the fixture's folder, journal and account, and what it reported.
class Propagation
{
public:
    explicit Propagation(SyncFixture &fixture, const SyncOptions &options)
    {
        propagator = std::make_unique<CorvelPropagator>(fixture.account(), fixture.localRoot(), fixture.remoteRoot(),
            &fixture.journal(), _bulkUploadBlackList, moves);
        propagator->setSyncOptions(options);
        propagator->setJobFactory(&makeItemJob);
        QObject::connect(propagator.get(), &CorvelPropagator::touchedFile, propagator.get(),
            [this](const QString &path) { touched << path; });
        QObject::connect(propagator.get(), &CorvelPropagator::seenLockedFile, propagator.get(),
            [this](const QString &path) { lockedSeen << path; });
        QObject::connect(propagator.get(), &CorvelPropagator::newItem, propagator.get(),
            [this](const SyncFileItemPtr &item) { newItems << item; });
        QObject::connect(propagator.get(), &CorvelPropagator::itemCompleted, propagator.get(),
            [this](const SyncFileItemPtr &item, ErrorCategory category) {
                completed << item;
                categories << category;
            });
    }
    explicit Propagation(SyncFixture &fixture)
        : Propagation(fixture, fixture.options())
    {
    }

    // Runs one job by itself (outside any folder job) and waits for its end; NoStatus when it never ended.
    SyncFileItem::Status runJob(PropagateItemJob *job, int timeoutMs = 30000)
    {
        QSignalSpy finished(job, &PropagatorJob::finished);
        job->scheduleSelfOrChild();
        if (finished.isEmpty() && !finished.wait(timeoutMs)) {
            return SyncFileItem::NoStatus;
        }
        return finished.first().first().value<SyncFileItem::Status>();
    }

    // The job of the item as the run would make it, run by itself.
    SyncFileItem::Status runItem(const SyncFileItemPtr &item, int timeoutMs = 30000)
    {
        auto *job = makeItemJob(propagator.get(), item);
        if (!job) {
            return SyncFileItem::NoStatus;
        }
        return runJob(job, timeoutMs);
    }

    // Runs the items through the job tree, as a sync run does; the run's status, NoStatus when it never ended.
    SyncFileItem::Status runTree(SyncFileItemVector items, int timeoutMs = 60000)
    {
        QSignalSpy finished(propagator.get(), &CorvelPropagator::finished);
        propagator->start(std::move(items));
        if (finished.isEmpty() && !finished.wait(timeoutMs)) {
            return SyncFileItem::NoStatus;
        }
        return finished.first().first().value<SyncFileItem::Status>();
    }

    // the run's moves, which the propagator's jobs read and write
    DiscoveryMoves moves;
    std::unique_ptr<CorvelPropagator> propagator;
    QStringList touched;
    QStringList lockedSeen;
    QList<SyncFileItemPtr> newItems;
    QList<SyncFileItemPtr> completed;
    QList<ErrorCategory> categories;

private:
    QSet<QString> _bulkUploadBlackList;
};

// The item discovery makes for a name the journal knows: the record's data, with the instruction and direction.
inline SyncFileItemPtr itemFromJournal(SyncFixture &fixture, const QString &path,
    ROdidEnums::SyncInstructions instruction, SyncFileItem::Direction direction)
{
    SyncJournalFileRecord record;
    if (!fixture.journal().getFileRecord(path, &record) || !record.isValid()) {
        return {};
    }
    auto item = SyncFileItem::fromSyncJournalFileRecord(record);
    item->_initialPath = path;
    item->_instruction = instruction;
    item->_direction = direction;
    item->_otherSize = record._fileSize;
    item->_otherModtime = record._modtime;
    return item;
}

inline SyncFileItemPtr newItem(const QString &path, ROdidEnums::SyncInstructions instruction,
    SyncFileItem::Direction direction, ROdidEnums::ItemType type)
{
    auto item = SyncFileItemPtr::create();
    item->_path = path;
    item->_initialPath = path;
    item->_instruction = instruction;
    item->_direction = direction;
    item->_type = type;
    item->_modtime = SyncFixture::defaultMtime;
    return item;
}

inline SyncJournalFileRecord journalRecord(SyncFixture &fixture, const QString &path)
{
    SyncJournalFileRecord record;
    fixture.journal().getFileRecord(path, &record);
    return record;
}

// The paths the journal holds, sorted.
inline QStringList journalPaths(SyncFixture &fixture)
{
    QStringList paths;
    fixture.journal().getFilesBelowPath(
        QByteArray(), [&paths](const SyncJournalFileRecord &record) { paths << record.path(); });
    paths.sort();
    return paths;
}

// The requests the server saw with one of the methods, oldest first.
inline QList<QJsonObject> serverRequests(BrelmontTestServer &server, const QStringList &methods)
{
    QList<QJsonObject> result;
    const auto requests = server.requests();
    for (const auto &value : requests) {
        const auto request = value.toObject();
        if (methods.contains(request.value(QStringLiteral("method")).toString())) {
            result << request;
        }
    }
    return result;
}

// A request header by name, whatever its letter case; a null string when absent.
inline QString requestHeader(const QJsonObject &request, const QString &name)
{
    const auto headers = request.value(QStringLiteral("headers")).toObject();
    for (auto it = headers.constBegin(); it != headers.constEnd(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0) {
            return it.value().toString();
        }
    }
    return {};
}

} // namespace ItemJobTest
