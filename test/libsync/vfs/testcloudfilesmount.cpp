// The mount over a connected sync root: other programs read placeholders and list folders through it, and
// the client's callbacks supply the data and entries.

#include "cloudfilesplatform.h"

#include "deadmount.h"
#include "mountabort.h"
#include "mounttable.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <csignal>
#include <condition_variable>
#include <mutex>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace Quarn;
using namespace Quarn::CloudFiles;

namespace {

// What the callbacks do; the connection hands it back as the callback context.
struct Provider
{
    QMap<QString, QByteArray> contents; // by file name
    bool failFetch = false;
    bool holdFetch = false; // wait for release() before answering
    QList<PlaceholderCreateRecord> listing;

    std::atomic<int> fetchCalls { 0 };
    std::atomic<int> cancelCalls { 0 };
    std::atomic<int> listingCalls { 0 };
    std::atomic<int> running { 0 };

    std::mutex mutex;
    std::condition_variable released;
    bool isReleased = false;
    QList<ErrorCode> alignmentErrors;
    QList<qint64> blockOffsets;
    bool hadProcessInfo = false;
    qint64 requesterPid = 0;

    void release()
    {
        std::lock_guard lock(mutex);
        isReleased = true;
        released.notify_all();
    }
};

void fetchData(const CallbackInfo &info, const CallbackParameters &)
{
    auto *provider = static_cast<Provider *>(info.callbackContext);
    ++provider->running;
    ++provider->fetchCalls;
    {
        std::unique_lock lock(provider->mutex);
        provider->hadProcessInfo = info.hasProcessInfo;
        provider->requesterPid = info.processId;
        if (provider->holdFetch)
            provider->released.wait(lock, [provider] { return provider->isReleased; });
    }
    if (provider->failFetch) {
        transferData(info.connectionKey, info.transferKey, Status::Unsuccessful, nullptr, 0, info.fileSize);
        --provider->running;
        return;
    }
    const QByteArray data = provider->contents.value(QFileInfo(info.normalizedPath).fileName());
    // Blocks that are not whole multiples of the block size are refused unless they end the file.
    QList<ErrorCode> refused;
    if (data.size() > 100) {
        if (auto r = transferData(info.connectionKey, info.transferKey, Status::Success, data.constData(), 0, 100); !r)
            refused.append(r.error().code);
        if (auto r
            = transferData(info.connectionKey, info.transferKey, Status::Success, data.constData() + 100, 100, 4096);
            !r)
            refused.append(r.error().code);
        if (auto r
            = transferData(info.connectionKey, info.transferKey, Status::Success, data.constData(), 0, data.size() + 1);
            !r)
            refused.append(r.error().code);
    }
    qint64 offset = 0;
    QList<qint64> offsets;
    while (offset < data.size()) {
        const qint64 remaining = data.size() - offset;
        const qint64 length = remaining >= 8192 ? 8192 : remaining;
        offsets.append(offset);
        if (offset + length < data.size())
            reportProgress(info.connectionKey, info.transferKey, data.size(), offset);
        transferData(info.connectionKey, info.transferKey, Status::Success, data.constData() + offset, offset, length);
        offset += length;
    }
    {
        std::lock_guard lock(provider->mutex);
        provider->alignmentErrors = refused;
        provider->blockOffsets = offsets;
    }
    --provider->running;
}

void cancelFetchData(const CallbackInfo &info, const CallbackParameters &)
{
    ++static_cast<Provider *>(info.callbackContext)->cancelCalls;
}

void fetchPlaceholders(const CallbackInfo &info, const CallbackParameters &)
{
    auto *provider = static_cast<Provider *>(info.callbackContext);
    ++provider->running;
    ++provider->listingCalls;
    QList<PlaceholderCreateRecord> records = provider->listing;
    quint32 processed = 0;
    transferPlaceholders(info.connectionKey, info.transferKey, Status::Success, records,
        TransferPlaceholdersDisableOnDemandPopulation, records.size(), &processed);
    --provider->running;
}

const CallbackRegistration callbackTable[] = {
    { CallbackType::FetchData, fetchData },
    { CallbackType::CancelFetchData, cancelFetchData },
    { CallbackType::FetchPlaceholders, fetchPlaceholders },
    { CallbackType::None, nullptr },
};

PlaceholderCreateRecord fileRecord(const QString &name, qint64 size, qint64 mtime = 1700000000)
{
    PlaceholderCreateRecord record;
    record.relativeFileName = name;
    record.fsMetadata.lastWriteTime = mtime;
    record.fsMetadata.lastAccessTime = mtime;
    record.fsMetadata.fileSize = size;
    record.fileIdentity = name.toUtf8();
    record.flags = CreateMarkInSync;
    return record;
}

QByteArray pattern(int size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        data[i] = static_cast<char>('a' + (i * 7 + i / 4096) % 26);
    return data;
}

// The mounts at exactly the point, the one on top last.
QList<MountTable::Entry> mountsAt(const QString &point)
{
    auto mounts = MountTable::entries();
    mounts.removeIf([&point](const MountTable::Entry &entry) { return entry.mountPoint != point; });
    return mounts;
}

void symlinkTo(const QString &target, const QString &link)
{
    QCOMPARE(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(link).constData()), 0);
}

struct stat statOf(const QString &path)
{
    struct stat st = {};
    ::lstat(QFile::encodeName(path).constData(), &st);
    return st;
}

// Whether the process sits in a read of a file, or in opening one while another reader fills its pages:
// the mount holds it there while the fetch runs.
bool blockedInFile(qint64 pid)
{
#if defined(__x86_64__)
    QFile file(QStringLiteral("/proc/%1/syscall").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray number = file.readAll().split(' ').value(0);
    // read, pread64, readv, preadv, sendfile, splice, copy_file_range; open, openat
    static const QList<QByteArray> calls { "0", "17", "19", "295", "40", "275", "326", "2", "257" };
    return calls.contains(number);
#else
    Q_UNUSED(pid);
    return false;
#endif
}

} // namespace

class TestCloudFilesMount : public QObject
{
    Q_OBJECT

    QTemporaryDir _state;
    std::unique_ptr<QTemporaryDir> _dir;
    QString _root;
    std::unique_ptr<Provider> _provider;
    ConnectionKey _key = 0;

    QString path(const QString &relative) const { return _root + QLatin1Char('/') + relative; }

    void connectRoot(int timeoutMs = 60000)
    {
        ConnectOptions options;
        options.fetchTimeoutMs = timeoutMs;
        auto key = connectSyncRoot(_root, callbackTable, _provider.get(),
            ConnectRequireProcessInfo | ConnectRequireFullFilePath | ConnectBlockSelfImplicitHydration, options);
        QVERIFY2(key, qPrintable(key ? QString() : key.error().message));
        _key = *key;
    }

    static QProcess *run(const QString &program, const QStringList &arguments)
    {
        auto *process = new QProcess;
        process->start(program, arguments);
        return process;
    }

    static bool finish(QProcess *process) { return process->waitForFinished(30000); }

    // A child of this test program connects the root and ends without disconnecting: its mount stays behind.
    void connectAndDie()
    {
        QProcess crashing;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VORLAN_TEST_CONNECT_AND_DIE"), _root);
        crashing.setProcessEnvironment(environment);
        crashing.start(QCoreApplication::applicationFilePath(), {});
        QVERIFY(crashing.waitForFinished(30000));
        QCOMPARE(crashing.exitCode(), 3);
    }

private slots:
    void initTestCase()
    {
        if (!QFile::exists(QStringLiteral("/dev/fuse")))
            QSKIP("/dev/fuse is missing: this machine cannot mount user-space file systems");
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            QSKIP("/dev/fuse is not usable by this user");
        QVERIFY(_state.isValid());
        qputenv("XDG_STATE_HOME", QFile::encodeName(_state.path()));
    }

    void init()
    {
        _dir = std::make_unique<QTemporaryDir>();
        QVERIFY(_dir->isValid());
        _root = QFileInfo(_dir->filePath(QStringLiteral("root"))).absoluteFilePath();
        QVERIFY(QDir().mkpath(_root));
        _root = QFileInfo(_root).canonicalFilePath();
        _provider = std::make_unique<Provider>();
        auto registered = registerSyncRoot(
            _root, { QStringLiteral("Vorlan"), QStringLiteral("1"), QStringLiteral("test"), {} }, RegisterNone);
        if (!registered && registered.error().code == ErrorCode::NoExtendedAttributes)
            QSKIP("The temporary folder's file system keeps no user extended attributes");
        QVERIFY(registered);
    }

    void cleanup()
    {
        if (_provider)
            _provider->release();
        if (_key) {
            QVERIFY(disconnectSyncRoot(_key));
            _key = 0;
        }
        // Callbacks run on threads of their own: let them end before their context goes.
        QTRY_COMPARE_WITH_TIMEOUT(_provider->running.load(), 0, 30000);
        unregisterSyncRoot(_root);
        _provider.reset();
        _dir.reset();
    }

    void readingADehydratedFileFetchesItOnce()
    {
        const QByteArray data = pattern(20000);
        _provider->contents[QStringLiteral("doc.bin")] = data;
        QList<PlaceholderCreateRecord> records { fileRecord(QStringLiteral("doc.bin"), data.size()) };
        QVERIFY(createPlaceholders(_root, records));
        const auto before = statOf(path(QStringLiteral("doc.bin")));
        connectRoot();
        QVERIFY(isDehydrated(path(QStringLiteral("doc.bin"))));

        std::unique_ptr<QProcess> cat(run(QStringLiteral("cat"), { path(QStringLiteral("doc.bin")) }));
        QVERIFY(cat->waitForStarted());
        const qint64 catPid = cat->processId();
        QVERIFY(finish(cat.get()));
        QCOMPARE(cat->exitCode(), 0);
        QCOMPARE(cat->readAllStandardOutput(), data);
        // The reader may have its data before the callback, on a thread of its own, has noted what it sent.
        QTRY_COMPARE_WITH_TIMEOUT(_provider->running.load(), 0, 30000);
        QCOMPARE(_provider->fetchCalls.load(), 1);
        // The requester is named by its process, not by the thread that read.
        QVERIFY(_provider->hadProcessInfo);
        QCOMPARE(_provider->requesterPid, catPid);
        QCOMPARE(_provider->blockOffsets, (QList<qint64> { 0, 8192, 16384 }));
        QCOMPARE(_provider->alignmentErrors,
            (QList<ErrorCode> { ErrorCode::Unaligned, ErrorCode::Unaligned, ErrorCode::InvalidArgument }));

        // Hydrated in place: same inode, same time, still in sync, and read without a second fetch.
        const auto after = statOf(path(QStringLiteral("doc.bin")));
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        QCOMPARE(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        const auto info = placeholderInfo(path(QStringLiteral("doc.bin")));
        QVERIFY(info && info->hydrated);
        QCOMPARE(info->inSyncState, InSyncState::InSync);
        std::unique_ptr<QProcess> again(run(QStringLiteral("cat"), { path(QStringLiteral("doc.bin")) }));
        QVERIFY(finish(again.get()));
        QCOMPARE(again->readAllStandardOutput(), data);
        QCOMPARE(_provider->fetchCalls.load(), 1);

        // Dehydrated again by the client while connected: the next reader fetches again.
        QVERIFY(
            updatePlaceholder(path(QStringLiteral("doc.bin")), nullptr, {}, {}, UpdateDehydrate | UpdateMarkInSync));
        QVERIFY(isDehydrated(path(QStringLiteral("doc.bin"))));
        QCOMPARE(statOf(path(QStringLiteral("doc.bin"))).st_ino, before.st_ino);
        QCOMPARE(qint64(statOf(path(QStringLiteral("doc.bin"))).st_size), qint64(data.size()));
        std::unique_ptr<QProcess> third(run(QStringLiteral("cat"), { path(QStringLiteral("doc.bin")) }));
        QVERIFY(finish(third.get()));
        QCOMPARE(third->readAllStandardOutput(), data);
        QCOMPARE(_provider->fetchCalls.load(), 2);
    }

    void smallAndEmptyFiles_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("smaller than a block") << 10;
        QTest::newRow("one block") << 4096;
        QTest::newRow("block and a byte") << 4097;
    }

    void smallAndEmptyFiles()
    {
        QFETCH(int, size);
        const QByteArray data = pattern(size);
        _provider->contents[QStringLiteral("f")] = data;
        QList<PlaceholderCreateRecord> records { fileRecord(QStringLiteral("f"), size) };
        QVERIFY(createPlaceholders(_root, records));
        connectRoot();
        std::unique_ptr<QProcess> cat(run(QStringLiteral("cat"), { path(QStringLiteral("f")) }));
        QVERIFY(finish(cat.get()));
        QCOMPARE(cat->exitCode(), 0);
        QCOMPARE(cat->readAllStandardOutput(), data);
    }

    void twoReadersShareOneFetch()
    {
        const QByteArray data = pattern(50000);
        _provider->contents[QStringLiteral("shared.bin")] = data;
        _provider->holdFetch = true;
        QList<PlaceholderCreateRecord> records { fileRecord(QStringLiteral("shared.bin"), data.size()) };
        QVERIFY(createPlaceholders(_root, records));
        connectRoot();

        std::unique_ptr<QProcess> first(run(QStringLiteral("cat"), { path(QStringLiteral("shared.bin")) }));
        std::unique_ptr<QProcess> second(run(QStringLiteral("cat"), { path(QStringLiteral("shared.bin")) }));
        QVERIFY(first->waitForStarted());
        QVERIFY(second->waitForStarted());
        QTRY_COMPARE_WITH_TIMEOUT(_provider->fetchCalls.load(), 1, 30000);
#if defined(__x86_64__)
        QTRY_VERIFY_WITH_TIMEOUT(blockedInFile(first->processId()) && blockedInFile(second->processId()), 30000);
#endif
        _provider->release();
        QVERIFY(finish(first.get()));
        QVERIFY(finish(second.get()));
        QCOMPARE(first->readAllStandardOutput(), data);
        QCOMPARE(second->readAllStandardOutput(), data);
        QCOMPARE(_provider->fetchCalls.load(), 1);
    }

    void waitingReadersDoNotStarveOtherRequests()
    {
        // More readers wait for the client than the mount starts workers with.
        constexpr int readers = 20;
        _provider->holdFetch = true;
        QList<PlaceholderCreateRecord> records;
        for (int i = 0; i < readers; ++i) {
            const QString name = QStringLiteral("f%1.bin").arg(i);
            records.append(fileRecord(name, 100 + i));
            _provider->contents[name] = pattern(100 + i);
        }
        QVERIFY(createPlaceholders(_root, records));
        connectRoot();
        std::vector<std::unique_ptr<QProcess>> cats;
        for (int i = 0; i < readers; ++i)
            cats.emplace_back(run(QStringLiteral("cat"), { path(QStringLiteral("f%1.bin").arg(i)) }));
        QTRY_COMPARE_WITH_TIMEOUT(_provider->fetchCalls.load(), readers, 20000);

        // Meanwhile other programs, and the client itself, still get answers.
        std::unique_ptr<QProcess> ls(run(QStringLiteral("ls"), { _root }));
        QVERIFY(finish(ls.get()));
        QCOMPARE(ls->exitCode(), 0);
        QCOMPARE(ls->readAllStandardOutput().count('\n'), readers);
        QCOMPARE(QDir(_root).entryList(QDir::Files).size(), readers);

        _provider->release();
        for (int i = 0; i < readers; ++i) {
            QVERIFY(finish(cats[i].get()));
            QCOMPARE(cats[i]->readAllStandardOutput(), pattern(100 + i));
        }
    }

    void aFailedFetchLeavesThePlaceholderIntact()
    {
        _provider->contents[QStringLiteral("f.bin")] = pattern(9000);
        _provider->failFetch = true;
        QList<PlaceholderCreateRecord> records { fileRecord(QStringLiteral("f.bin"), 9000) };
        QVERIFY(createPlaceholders(_root, records));
        connectRoot();
        const auto before = statOf(path(QStringLiteral("f.bin")));

        std::unique_ptr<QProcess> cat(run(QStringLiteral("cat"), { path(QStringLiteral("f.bin")) }));
        QVERIFY(finish(cat.get()));
        QVERIFY(cat->exitCode() != 0);
        QVERIFY(cat->readAllStandardOutput().isEmpty());
        QVERIFY(cat->readAllStandardError().contains("Input/output error"));

        const auto after = statOf(path(QStringLiteral("f.bin")));
        QCOMPARE(after.st_ino, before.st_ino);
        QCOMPARE(after.st_size, before.st_size);
        QCOMPARE(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        const auto info = placeholderInfo(path(QStringLiteral("f.bin")));
        QVERIFY(info && !info->hydrated);
        QCOMPARE(info->fileIdentity, QByteArray("f.bin"));
        QCOMPARE(info->inSyncState, InSyncState::InSync);

        // The next read asks again, and may succeed. (The kernel may itself retry a failed read once, so the
        // failure may have asked more than once.)
        const int failedCalls = _provider->fetchCalls.load();
        QVERIFY(failedCalls >= 1);
        _provider->failFetch = false;
        std::unique_ptr<QProcess> retry(run(QStringLiteral("cat"), { path(QStringLiteral("f.bin")) }));
        QVERIFY(finish(retry.get()));
        QCOMPARE(retry->readAllStandardOutput(), pattern(9000));
        QCOMPARE(_provider->fetchCalls.load(), failedCalls + 1);
        QVERIFY(placeholderInfo(path(QStringLiteral("f.bin")))->hydrated);
    }

    // The client may replace a file while a program waits for its data (a cancelled download is followed by a
    // fresh placeholder). The program reads the old file: no data will ever arrive in it, and its holes are no
    // contents. The replacing must not wait for the reader either, or the client could never answer it.
    void aReaderOfAReplacedFileGetsAnError()
    {
        const QByteArray data = pattern(20000);
        _provider->contents[QStringLiteral("r.bin")] = data;
        _provider->holdFetch = true;
        QList<PlaceholderCreateRecord> records { fileRecord(QStringLiteral("r.bin"), data.size()) };
        QVERIFY(createPlaceholders(_root, records));
        connectRoot();
        const auto before = statOf(path(QStringLiteral("r.bin")));

        std::unique_ptr<QProcess> cat(run(QStringLiteral("cat"), { path(QStringLiteral("r.bin")) }));
        QTRY_COMPARE_WITH_TIMEOUT(_provider->fetchCalls.load(), 1, 30000);

        // the client removes the file through the mount and puts a fresh placeholder in its place
        QVERIFY(QFile::remove(path(QStringLiteral("r.bin"))));
        QList<PlaceholderCreateRecord> fresh { fileRecord(QStringLiteral("r.bin"), data.size()) };
        QVERIFY(createPlaceholders(_root, fresh));
        QVERIFY(statOf(path(QStringLiteral("r.bin"))).st_ino != before.st_ino);

        // the data that come now were asked for the old file: they go nowhere
        _provider->release();
        QVERIFY(finish(cat.get()));
        QVERIFY(cat->exitCode() != 0);
        QCOMPARE(cat->readAllStandardOutput().size(), 0);
        QVERIFY(cat->readAllStandardError().contains("Input/output error"));
        QVERIFY(isDehydrated(path(QStringLiteral("r.bin"))));
        QCOMPARE(qint64(statOf(path(QStringLiteral("r.bin"))).st_size), qint64(data.size()));

        // and the fresh placeholder is read as any other
        _provider->holdFetch = false;
        std::unique_ptr<QProcess> again(run(QStringLiteral("cat"), { path(QStringLiteral("r.bin")) }));
        QVERIFY(finish(again.get()));
        QCOMPARE(again->readAllStandardOutput(), data);
    }

    void anUnansweredFetchTimesOut()
    {
        _provider->holdFetch = true;
        QList<PlaceholderCreateRecord> records { fileRecord(QStringLiteral("slow.bin"), 5000) };
        QVERIFY(createPlaceholders(_root, records));
        connectRoot(300);
        std::unique_ptr<QProcess> cat(run(QStringLiteral("cat"), { path(QStringLiteral("slow.bin")) }));
        QVERIFY(finish(cat.get()));
        QVERIFY(cat->exitCode() != 0);
        QVERIFY(cat->readAllStandardOutput().isEmpty());
        // One request and one cancellation: the kernel's own retry of the failed read does not wait again.
        QTRY_COMPARE_WITH_TIMEOUT(_provider->cancelCalls.load(), 1, 30000);
        QCOMPARE(_provider->fetchCalls.load(), 1);
        QVERIFY(isDehydrated(path(QStringLiteral("slow.bin"))));
    }

    void listingAnUnpopulatedFolderFetchesItsEntries()
    {
        PlaceholderCreateRecord folder = fileRecord(QStringLiteral("remote"), 0);
        folder.fsMetadata.fileAttributes = AttributeDirectory;
        QList<PlaceholderCreateRecord> records { folder };
        QVERIFY(createPlaceholders(_root, records));
        _provider->listing = { fileRecord(QStringLiteral("one.txt"), 3), fileRecord(QStringLiteral("two.txt"), 5) };
        connectRoot();

        std::unique_ptr<QProcess> ls(run(QStringLiteral("ls"), { path(QStringLiteral("remote")) }));
        QVERIFY(finish(ls.get()));
        QCOMPARE(ls->exitCode(), 0);
        QCOMPARE(ls->readAllStandardOutput(), QByteArray("one.txt\ntwo.txt\n"));
        QCOMPARE(_provider->listingCalls.load(), 1);
        QVERIFY(placeholderInfo(path(QStringLiteral("remote")))->populated);
        QVERIFY(isDehydrated(path(QStringLiteral("remote/one.txt"))));

        std::unique_ptr<QProcess> again(run(QStringLiteral("ls"), { path(QStringLiteral("remote")) }));
        QVERIFY(finish(again.get()));
        QCOMPARE(_provider->listingCalls.load(), 1);
    }

    void readingANameInAnUnpopulatedFolderFetchesItsEntries()
    {
        PlaceholderCreateRecord folder = fileRecord(QStringLiteral("remote"), 0);
        folder.fsMetadata.fileAttributes = AttributeDirectory;
        QList<PlaceholderCreateRecord> records { folder };
        QVERIFY(createPlaceholders(_root, records));
        _provider->listing = { fileRecord(QStringLiteral("doc.txt"), 12) };
        _provider->contents[QStringLiteral("doc.txt")] = "hello there\n";
        connectRoot();

        // No listing first: the name is looked up directly, then read.
        std::unique_ptr<QProcess> cat(run(QStringLiteral("cat"), { path(QStringLiteral("remote/doc.txt")) }));
        QVERIFY(finish(cat.get()));
        QCOMPARE(cat->readAllStandardOutput(), QByteArray("hello there\n"));
        QCOMPARE(_provider->listingCalls.load(), 1);
        QCOMPARE(_provider->fetchCalls.load(), 1);

        // A name that is not there after all stays missing, without asking again.
        std::unique_ptr<QProcess> missing(run(QStringLiteral("cat"), { path(QStringLiteral("remote/nothing.txt")) }));
        QVERIFY(finish(missing.get()));
        QVERIFY(missing->exitCode() != 0);
        QVERIFY(missing->readAllStandardError().contains("No such file"));
        QCOMPARE(_provider->listingCalls.load(), 1);
    }

    void theClientItselfIsNotIntercepted()
    {
        QList<PlaceholderCreateRecord> records { fileRecord(QStringLiteral("own.bin"), 8192) };
        QVERIFY(createPlaceholders(_root, records));
        connectRoot();
        // Through the mount, from this process: no fetch, and no holes handed out as data either.
        QFile file(path(QStringLiteral("own.bin")));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.read(100).isEmpty());
        QCOMPARE(_provider->fetchCalls.load(), 0);
        // Also from another thread of this process.
        std::atomic<bool> readSomething { true };
        std::thread([&] {
            QFile other(path(QStringLiteral("own.bin")));
            readSomething = other.open(QIODevice::ReadOnly) && !other.read(100).isEmpty();
        }).join();
        QVERIFY(!readSomething);
        QCOMPARE(_provider->fetchCalls.load(), 0);
        // Our own state stays hidden from other programs.
        QByteArray value(64, 0);
        QCOMPARE(::getxattr(QFile::encodeName(path(QStringLiteral("own.bin"))).constData(), "user.vorlan.cf.state",
                     value.data(), value.size())
                > 0,
            true);
        std::unique_ptr<QProcess> list(run(QStringLiteral("python3"),
            { QStringLiteral("-c"), QStringLiteral("import os, sys; print(os.listxattr(sys.argv[1]))"),
                path(QStringLiteral("own.bin")) }));
        QVERIFY(finish(list.get()));
        QCOMPARE(list->exitCode(), 0);
        QVERIFY(!list->readAllStandardOutput().contains("vorlan"));
        std::unique_ptr<QProcess> forge(run(QStringLiteral("python3"),
            { QStringLiteral("-c"),
                QStringLiteral("import os, sys; os.setxattr(sys.argv[1], 'user.vorlan.cf.state', b'v1 hyd=1')"),
                path(QStringLiteral("own.bin")) }));
        QVERIFY(finish(forge.get()));
        QVERIFY(forge->exitCode() != 0);
        QVERIFY(isDehydrated(path(QStringLiteral("own.bin"))));
        std::unique_ptr<QProcess> mv(
            run(QStringLiteral("mv"), { path(QStringLiteral("own.bin")), path(QStringLiteral("moved.bin")) }));
        QVERIFY(finish(mv.get()));
        QCOMPARE(mv->exitCode(), 0);
        QVERIFY(isDehydrated(path(QStringLiteral("moved.bin"))));
        QCOMPARE(_provider->fetchCalls.load(), 0);
    }

    void dehydratedFilesStayLockedOnDisk()
    {
        _provider->contents[QStringLiteral("f.bin")] = pattern(5000);
        QList<PlaceholderCreateRecord> records { fileRecord(QStringLiteral("f.bin"), 5000),
            fileRecord(QStringLiteral("g.bin"), 4096) };
        QVERIFY(createPlaceholders(_root, records));
        const auto modeOnDisk = [](int rootFd, const char *name) {
            struct stat st = {};
            ::fstatat(rootFd, name, &st, AT_SYMLINK_NOFOLLOW);
            return int(st.st_mode & 07777);
        };
        // Seen past the mount, through a descriptor opened before it.
        const int rootFd = ::open(QFile::encodeName(_root).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(rootFd >= 0);
        QCOMPARE(modeOnDisk(rootFd, "f.bin"), 0);
        connectRoot();
        // Through the mount the files show the mode they will have; on disk they stay locked, so a crash or
        // restart never leaves them readable without the mount.
        const int shownMode = int(statOf(path(QStringLiteral("f.bin"))).st_mode & 07777);
        QVERIFY(shownMode & 0400);
        QCOMPARE(modeOnDisk(rootFd, "f.bin"), 0);
        std::unique_ptr<QProcess> chmod(
            run(QStringLiteral("chmod"), { QStringLiteral("0640"), path(QStringLiteral("g.bin")) }));
        QVERIFY(finish(chmod.get()));
        QCOMPARE(int(statOf(path(QStringLiteral("g.bin"))).st_mode & 07777), 0640);
        QCOMPARE(modeOnDisk(rootFd, "g.bin"), 0);

        // The data unlock the file.
        std::unique_ptr<QProcess> cat(run(QStringLiteral("cat"), { path(QStringLiteral("f.bin")) }));
        QVERIFY(finish(cat.get()));
        QCOMPARE(cat->readAllStandardOutput(), pattern(5000));
        QCOMPARE(modeOnDisk(rootFd, "f.bin"), shownMode);

        QVERIFY(disconnectSyncRoot(_key));
        _key = 0;
        QCOMPARE(int(statOf(path(QStringLiteral("f.bin"))).st_mode & 07777), shownMode);
        QCOMPARE(int(statOf(path(QStringLiteral("g.bin"))).st_mode & 07777), 0);
        QVERIFY(isDehydrated(path(QStringLiteral("g.bin"))));
        ::close(rootFd);
        // Updating a dehydrated placeholder keeps it locked.
        QVERIFY(updatePlaceholder(path(QStringLiteral("g.bin")), nullptr, {}, {}, UpdateMarkInSync));
        QCOMPARE(int(statOf(path(QStringLiteral("g.bin"))).st_mode & 07777), 0);
    }

    void aStaleMountIsClearedOnConnect()
    {
        _provider->contents[QStringLiteral("f.bin")] = pattern(6000);
        QList<PlaceholderCreateRecord> records { fileRecord(QStringLiteral("f.bin"), 6000) };
        QVERIFY(createPlaceholders(_root, records));
        // A process that connects and ends without disconnecting leaves its mount behind.
        connectAndDie();
        if (QTest::currentTestFailed()) {
            return;
        }
        struct stat st = {};
        QCOMPARE(::stat(QFile::encodeName(_root).constData(), &st), -1);
        QCOMPARE(errno, ENOTCONN);

        connectRoot();
        std::unique_ptr<QProcess> cat(run(QStringLiteral("cat"), { path(QStringLiteral("f.bin")) }));
        QVERIFY(finish(cat.get()));
        QCOMPARE(cat->readAllStandardOutput(), pattern(6000));
    }

    // A client that dies with a file open through its own mount closes it after its workers are gone: the close
    // must not wait for an answer, or the dying process hangs in the kernel for good and its mount with it.
    void aClientDyingWithAnOpenFileEnds()
    {
        {
            QFile file(path(QStringLiteral("open.txt")));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("open") == 4);
        }
        QProcess dying;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("VORLAN_TEST_DIE_WITH_OPEN_FILE"), _root);
        dying.setProcessEnvironment(environment);
        dying.start(QCoreApplication::applicationFilePath(), {});
        const bool ended = dying.waitForFinished(30000);
        if (!ended) {
            // Frees the hung process, so that a failure leaves nothing behind.
            abortConnectionAt(_root);
            dying.waitForFinished(30000);
        }
        QVERIFY2(ended, "the process that served the mount did not end");
        QCOMPARE(dying.exitStatus(), QProcess::CrashExit);
        QCOMPARE(dying.exitCode(), SIGKILL);

        // What it left is a stale mount, cleared on the next connect.
        connectRoot();
        std::unique_ptr<QProcess> cat(run(QStringLiteral("cat"), { path(QStringLiteral("open.txt")) }));
        QVERIFY(finish(cat.get()));
        QCOMPARE(cat->readAllStandardOutput(), QByteArray("open"));
    }

    // The next start after a crash registers the folder again and connects it. A dead mount that a connection of
    // ours left over the folder is taken away first; any other dead mount stays, and the error says how to free it.
    void aDeadMountOverTheRoot_data()
    {
        QTest::addColumn<bool>("crashed"); // left by a process that served it, else made by hand
        QTest::addColumn<QByteArray>("source");
        QTest::addColumn<QByteArray>("type");
        QTest::addColumn<bool>("above"); // over the folder above the root
        QTest::addColumn<bool>("cleared");
        QTest::newRow("ours, of a process that ended") << true << QByteArray() << QByteArray() << false << true;
        QTest::newRow("ours") << false << QByteArray("vorlan") << QByteArray("fuse.vorlan") << false << true;
        QTest::newRow("another file system's")
            << false << QByteArray("other") << QByteArray("fuse.other") << false << false;
        QTest::newRow("another of the same type")
            << false << QByteArray("other") << QByteArray("fuse.vorlan") << false << false;
        QTest::newRow("ours, over the folder above")
            << false << QByteArray("vorlan") << QByteArray("fuse.vorlan") << true << false;
    }

    void aDeadMountOverTheRoot()
    {
        QFETCH(bool, crashed);
        QFETCH(QByteArray, source);
        QFETCH(QByteArray, type);
        QFETCH(bool, above);
        QFETCH(bool, cleared);
        _provider->contents[QStringLiteral("f.bin")] = pattern(6000);
        QList<PlaceholderCreateRecord> records { fileRecord(QStringLiteral("f.bin"), 6000) };
        QVERIFY(createPlaceholders(_root, records));
        const QString mountPoint = above ? QFileInfo(_root).absolutePath() : _root;
        const auto detach = qScopeGuard([&mountPoint] { detachDeadMounts(mountPoint); });
        if (crashed) {
            connectAndDie();
            if (QTest::currentTestFailed()) {
                return;
            }
        } else {
            if (::geteuid() != 0)
                QSKIP("Only root mounts a file system by hand");
            QVERIFY(mountDead(mountPoint, source, type));
        }
        QVERIFY(answersNotConnected(_root));

        const auto registered = registerSyncRoot(
            _root, { QStringLiteral("Vorlan"), QStringLiteral("1"), QStringLiteral("test"), {} }, RegisterUpdate);
        if (!cleared) {
            QVERIFY(!registered);
            QCOMPARE(registered.error().code, ErrorCode::MountFailed);
            QVERIFY2(registered.error().message.contains(QStringLiteral("\"fusermount3 -u -z %1\"").arg(mountPoint)),
                qPrintable(registered.error().message));
            QVERIFY(answersNotConnected(_root));
            QCOMPARE(connectSyncRoot(_root, callbackTable, _provider.get(), ConnectNone).error().code,
                ErrorCode::MountFailed);
            QVERIFY(answersNotConnected(_root));
            return;
        }
        QVERIFY2(registered, qPrintable(registered ? QString() : registered.error().message));
        QVERIFY(!answersNotConnected(_root));
        QVERIFY(placeholderInfo(path(QStringLiteral("f.bin"))));
        connectRoot();
        std::unique_ptr<QProcess> cat(run(QStringLiteral("cat"), { path(QStringLiteral("f.bin")) }));
        QVERIFY(finish(cat.get()));
        QCOMPARE(cat->readAllStandardOutput(), pattern(6000));
    }

    // As root the dead mount goes without the helper, through the folder as it was judged: a folder above it, or
    // the folder itself, swapped for a link to another program's mount right before leads to nothing but ours.
    void aDeadMountIsTakenAwayOnlyWhereItWasJudged_data()
    {
        QTest::addColumn<bool>("folderAbove"); // else the folder itself is swapped, once its dead mount went
        QTest::newRow("a folder above swapped for a link") << true;
        QTest::newRow("the folder swapped for a link") << false;
    }

    void aDeadMountIsTakenAwayOnlyWhereItWasJudged()
    {
        QFETCH(bool, folderAbove);
        if (::geteuid() != 0)
            QSKIP("Only root mounts a file system by hand");
        const QString base = QFileInfo(_dir->path()).canonicalFilePath();
        const QString folder = base + QStringLiteral("/above/folder");
        const QString moved = base + QStringLiteral("/moved");
        const QString other = base + QStringLiteral("/other/folder");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QDir().mkpath(other));
        const auto cleanUp = qScopeGuard([&] {
            detachDeadMounts(moved + QStringLiteral("/folder"));
            detachDeadMounts(folder);
            if (!mountsAt(other).isEmpty())
                ::umount2(QFile::encodeName(other).constData(), MNT_DETACH);
        });
        // another program's mount, alive
        QCOMPARE(::mount("tmpfs", QFile::encodeName(other).constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=1m"), 0);
        {
            QFile marker(other + QStringLiteral("/marker"));
            QVERIFY(marker.open(QIODevice::WriteOnly) && marker.write("other") == 5);
        }
        QVERIFY(mountDead(folder, "vorlan", "fuse.vorlan"));
        QVERIFY(answersNotConnected(folder));

        const auto swap = [&](const QString &point) {
            QCOMPARE(point, folder);
            if (folderAbove) {
                QVERIFY(QDir().rename(base + QStringLiteral("/above"), moved));
                symlinkTo(base + QStringLiteral("/other"), base + QStringLiteral("/above"));
            } else {
                detachDeadMounts(folder);
                QVERIFY(QDir().rmdir(folder));
                symlinkTo(other, folder);
            }
        };
        const auto cleared = clearDeadMount(folder, swap);
        QVERIFY2(cleared, qPrintable(cleared ? QString() : cleared.error().message));
        QCOMPARE(*cleared, folderAbove);

        QCOMPARE(mountsAt(other).size(), 1);
        QCOMPARE(mountsAt(other).constLast().type, QStringLiteral("tmpfs"));
        QFile marker(other + QStringLiteral("/marker"));
        QVERIFY(marker.open(QIODevice::ReadOnly));
        QCOMPARE(marker.readAll(), QByteArray("other"));
        if (folderAbove) {
            QVERIFY(mountsAt(moved + QStringLiteral("/folder")).isEmpty());
            QVERIFY(!answersNotConnected(moved + QStringLiteral("/folder")));
        }
    }

    void aSecondConnectionIsRefused()
    {
        connectRoot();
        const auto second = connectSyncRoot(_root, callbackTable, _provider.get(), ConnectNone);
        QVERIFY(!second);
        QCOMPARE(second.error().code, ErrorCode::AlreadyConnected);
        QCOMPARE(unregisterSyncRoot(_root).error().code, ErrorCode::Busy);
    }
};

int main(int argc, char *argv[])
{
    // The child of aStaleMountIsClearedOnConnect: connect, then end as a crash would.
    const QByteArray root = qgetenv("VORLAN_TEST_CONNECT_AND_DIE");
    if (!root.isEmpty()) {
        const auto key = connectSyncRoot(QFile::decodeName(root), callbackTable, nullptr, ConnectNone);
        ::_exit(key ? 3 : 4);
    }
    // The child of aClientDyingWithAnOpenFileEnds: connect, open a file through the mount and be killed. The file
    // takes a descriptor below the mount's own, so that the dying process closes it while the mount is still up.
    const QByteArray openRoot = qgetenv("VORLAN_TEST_DIE_WITH_OPEN_FILE");
    if (!openRoot.isEmpty()) {
        const int low = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        const auto key = connectSyncRoot(QFile::decodeName(openRoot), callbackTable, nullptr, ConnectNone);
        const int fd = ::open((openRoot + "/open.txt").constData(), O_RDONLY | O_CLOEXEC);
        if (low < 0 || !key || fd < 0 || ::dup3(fd, low, O_CLOEXEC) != low)
            ::_exit(4);
        ::kill(::getpid(), SIGKILL);
    }
    QCoreApplication app(argc, argv);
    TestCloudFilesMount test;
    return QTest::qExec(&test, argc, argv);
}

#include "testcloudfilesmount.moc"
