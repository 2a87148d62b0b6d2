// New local files uploaded by the sync engine (discovery, reconcile, propagation) into an empty server folder of
// the Brelmont test server: small files in one folder beside the same number spread over many folders, in the same
// run of this program. Both runs look before each upload for another spelling of its name, as they do on a drive
// that ignores letter case (FAT, exFAT): a run reads each folder for that once, so the one large folder costs about
// what the spread tree costs. Prints the wall and processor time of each run, the files per second and the ratio.
// Usage: benchbigfolderupload [files (20000)] [folders of the spread tree (200)]
// BENCH_REPEAT=<n>: the best of n rounds, the two trees taking turns.

#include "benchbigfolder.h"

#include <QTemporaryDir>

using namespace Quarn;

namespace {

// One engine run over a fresh local tree of `files` files in `folders` folders into the empty server folder
// `remoteFolder`; nothing when a file did not go up.
std::optional<BigFolder::Run> uploadTree(
    BrelmontTestServer &server, const AccountPtr &account, const QString &remoteFolder, int folders, int files)
{
    if (server.request("MKCOL", server.url(QStringLiteral("remote.php/dav/files/alice/") + remoteFolder)).status
        != 201) {
        std::fprintf(stderr, "cannot make the server folder %s\n", qPrintable(remoteFolder));
        return std::nullopt;
    }
    QTemporaryDir local;
    if (!local.isValid() || !BenchTree::makeTree(local.path(), folders, files / folders)) {
        std::fprintf(stderr, "cannot make the local tree\n");
        return std::nullopt;
    }
    return BigFolder::syncTree(account, local.path() + QLatin1Char('/'), remoteFolder, files, "uploaded");
}

} // namespace

int main(int argc, char *argv[])
{
    SyncEngine::minimumFileAgeForUpload = std::chrono::milliseconds(0);
    return BigFolder::compareTrees(argc, argv, "benchbigfolderupload",
        "new files of a few bytes, uploaded by the sync engine with the look for another spelling of each name",
        uploadTree);
}
