// New server files of the Brelmont test server downloaded by the sync engine (discovery, reconcile, propagation)
// into an empty local folder: small files in one folder beside the same number spread over many folders, in the
// same run of this program. Both runs look before each download for another spelling of its name in the local
// folder, as they do on a drive that ignores letter case (FAT, exFAT): a run reads each folder for that once, so the
// one large folder costs about what the spread tree costs. Prints the wall and processor time of each run, the files
// per second and the ratio.
// Usage: benchbigfolderdownload [files (20000)] [folders of the spread tree (200)]
// BENCH_REPEAT=<n>: the best of n rounds, the two trees taking turns.

#include "benchbigfolder.h"

#include <QDir>
#include <QTemporaryDir>

using namespace Quarn;

namespace {

// One engine run that downloads the server folder `remoteFolder`, made anew with `files` files in `folders`
// folders, into a fresh local folder; nothing when a file did not come down.
std::optional<BigFolder::Run> downloadTree(
    BrelmontTestServer &server, const AccountPtr &account, const QString &remoteFolder, int folders, int files)
{
    // written into the server's data folder directly; one rescan picks it up
    const QString serverFolder = server.dataDir() + QStringLiteral("/alice/files/") + remoteFolder;
    if (!QDir().mkpath(serverFolder) || !BenchTree::makeTree(serverFolder, folders, files / folders)
        || !BenchTree::postRescan(server)) {
        std::fprintf(stderr, "cannot make the server folder %s\n", qPrintable(remoteFolder));
        return std::nullopt;
    }
    QTemporaryDir local;
    if (!local.isValid()) {
        std::fprintf(stderr, "cannot make the local folder\n");
        return std::nullopt;
    }
    return BigFolder::syncTree(account, local.path() + QLatin1Char('/'), remoteFolder, files, "downloaded");
}

} // namespace

int main(int argc, char *argv[])
{
    return BigFolder::compareTrees(argc, argv, "benchbigfolderdownload",
        "new server files of a few bytes, downloaded by the sync engine with the look for another spelling of each "
        "name",
        downloadTree);
}
