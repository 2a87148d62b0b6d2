// Journal throughput: writing records in one transaction, reading them back by path, and a full
// enumeration. Usage: benchjournal [record count] (default 100000).

#include "syncjournaldb.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdio>

using namespace Quarn;

namespace {

QByteArray pathOf(int i)
{
    // About a hundred files per folder, two levels deep.
    return "folder" + QByteArray::number(i / 10000) + "/sub" + QByteArray::number((i / 100) % 100) + "/file"
        + QByteArray::number(i) + ".txt";
}

void report(const char *name, double value, const char *unit)
{
    std::printf("%s: %.0f %s\n", name, value, unit);
}

double perSecond(int count, qint64 nsecs)
{
    return nsecs > 0 ? count * 1e9 / double(nsecs) : 0.0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("brelmont.*.info=false\nbrelmont.*.debug=false"));

    const int count = argc > 1 ? QByteArray(argv[1]).toInt() : 100000;
    if (count <= 0) {
        std::fprintf(stderr, "usage: %s [record count]\n", argv[0]);
        return 2;
    }

    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    SyncJournalDb db(dir.filePath(QStringLiteral(".sync_bench.db")));
    if (!db.open())
        return 1;

    SyncJournalFileRecord rec;
    rec._type = ROdidEnums::ItemTypeFile;
    rec._modtime = 1700000000;
    rec._etag = "\"5f1c0a7e2d\"";
    rec._fileSize = 4096;
    rec._checksumHeader = "SHA1:2fd4e1c67a2d28fced849ee1bb76e7391b93eb12";
    rec._remotePerm = RemotePermissions::fromDbValue("WDNVR");

    QElapsedTimer timer;
    timer.start();
    db.commitIfNeededAndStartNewTransaction(QStringLiteral("bench"));
    for (int i = 0; i < count; ++i) {
        rec._path = pathOf(i);
        rec._inode = quint64(i) + 1;
        rec._fileId = QByteArray::number(i) + "bench";
        if (!db.setFileRecord(rec)) {
            std::fprintf(stderr, "setFileRecord failed at %d\n", i);
            return 1;
        }
    }
    db.commit(QStringLiteral("bench"), false);
    report("setFileRecord", perSecond(count, timer.nsecsElapsed()), "records/s");

    timer.restart();
    SyncJournalFileRecord got;
    for (int i = 0; i < count; ++i) {
        if (!db.getFileRecord(pathOf(i), &got) || !got.isValid()) {
            std::fprintf(stderr, "getFileRecord failed at %d\n", i);
            return 1;
        }
    }
    report("getFileRecord", perSecond(count, timer.nsecsElapsed()), "records/s");

    // What discovery does: one query per folder for all of its records.
    timer.restart();
    int listed = 0;
    for (int folder = 0; folder * 100 < count; ++folder) {
        const QByteArray folderPath
            = "folder" + QByteArray::number(folder / 100) + "/sub" + QByteArray::number(folder % 100);
        if (!db.listFilesInPath(folderPath, [&listed](const SyncJournalFileRecord &) { ++listed; })) {
            std::fprintf(stderr, "listFilesInPath failed at %d\n", folder);
            return 1;
        }
    }
    if (listed != count) {
        std::fprintf(stderr, "listFilesInPath returned %d of %d records\n", listed, count);
        return 1;
    }
    report("listFilesInPath (one query per folder of 100)", perSecond(count, timer.nsecsElapsed()), "records/s");

    timer.restart();
    int seen = 0;
    if (!db.getFilesBelowPath(QByteArray(), [&seen](const SyncJournalFileRecord &) { ++seen; }) || seen != count) {
        std::fprintf(stderr, "enumeration returned %d of %d records\n", seen, count);
        return 1;
    }
    const qint64 enumerationNs = timer.nsecsElapsed();
    report("full enumeration", enumerationNs / 1e6, "ms");
    report("full enumeration rate", perSecond(count, enumerationNs), "records/s");
    return 0;
}
