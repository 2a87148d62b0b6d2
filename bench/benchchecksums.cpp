// Checksum throughput of each algorithm, next to the coreutils tools on the same file.
// Usage: benchchecksums [size in MiB, default 512]

#include "checksumcalculator.h"
#include "checksumconsts.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

using namespace Quarn;

namespace {

constexpr int runs = 2;

// The seed is fixed, so a given size yields the same bytes on every run of the program. Returns
// false when the file can't be opened or a write comes up short.
bool writePatternedFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray block(4 * 1024 * 1024, Qt::Uninitialized);
    quint64 state = 0x9e3779b97f4a7c15ULL;
    // The state carries over from block to block, so each block gets fresh content instead of a
    // repeat of the first.
    for (qint64 written = 0; written < size;) {
        auto words = reinterpret_cast<quint64 *>(block.data());
        for (qsizetype i = 0; i < block.size() / qsizetype(sizeof(quint64)); ++i) {
            // xorshift64: incompressible, so no layer can shortcut the reads
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            words[i] = state;
        }
        // The last block is cut to what is left: 6 MiB goes out as 4 MiB, then 2 MiB.
        const qint64 chunk = std::min<qint64>(block.size(), size - written);
        if (file.write(block.constData(), chunk) != chunk) {
            return false;
        }
        written += chunk;
    }
    // Hands Qt's buffered bytes to the system, so a late write error still fails the set-up; it
    // doesn't force them onto the disk.
    return file.flush();
}

// Best of a few runs, in MiB/s; 0 on failure.
template<typename F> double throughput(qint64 size, F &&run)
{
    // -1 means no time taken yet, so the first round is always accepted.
    qint64 best = -1;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!run()) {
            // One failed round discards the times of the earlier ones.
            return 0;
        }
        const qint64 ns = timer.nsecsElapsed();
        if (best < 0 || ns < best) {
            best = ns;
        }
    }
    // For example, 512 MiB with a best round of 0.5 s gives 1024 MiB/s.
    return double(size) / (1024.0 * 1024.0) / (double(best) / 1e9);
}

// Process start and exit fall within the measured time. A tool that can't be started returns
// false, which throughput() turns into 0.
bool runTool(const QString &tool, const QString &path)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(tool, { path });
    return process.waitForFinished(-1) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qint64 sizeMiB = 512;
    if (argc > 1) {
        // Text that isn't a number gives 0 and ends in the usage message.
        sizeMiB = std::atoll(argv[1]);
        if (sizeMiB <= 0) {
            std::fprintf(stderr, "usage: %s [size in MiB]\n", argv[0]);
            return 2;
        }
    }
    const qint64 size = sizeMiB * 1024 * 1024;

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("data.bin"));
    if (!dir.isValid() || !writePatternedFile(path, size)) {
        std::fprintf(stderr, "cannot create the test file\n");
        return 1;
    }
    std::printf("file size: %lld MiB\n", static_cast<long long>(sizeMiB));

    struct Algorithm
    {
        const char *type;
        const char *tool; // coreutils counterpart, if any
    };
    const Algorithm algorithms[] = {
        { checksumMD5C, "md5sum" },
        { checksumSHA1C, "sha1sum" },
        { checksumSHA2C, "sha256sum" },
        { checksumSHA3C, nullptr },
        { checksumAdlerC, nullptr },
    };

    // Counts only failures of the program's own calculator; a missing tool leaves the exit code
    // alone.
    int failures = 0;
    for (const auto &algorithm : algorithms) {
        const double own = throughput(size, [&] {
            ChecksumCalculator calculator(path, algorithm.type);
            return !calculator.calculate().isNull();
        });
        if (own <= 0) {
            ++failures;
        }
        std::printf("%s: %.0f MiB/s\n", algorithm.type, own);
        if (!algorithm.tool) {
            continue;
        }
        const QString tool = QString::fromLatin1(algorithm.tool);
        const double reference = throughput(size, [&] { return runTool(tool, path); });
        std::printf("%s: %.0f MiB/s\n", algorithm.tool, reference);
        // A failed tool reports 0, which must not become a divisor. With 900 against 600 MiB/s
        // this prints 1.50 x, so above 1 means faster than the tool.
        if (reference > 0) {
            std::printf("%s relative to %s: %.2f x\n", algorithm.type, algorithm.tool, own / reference);
        }
    }
    std::fflush(stdout);
    return failures == 0 ? 0 : 1;
}
