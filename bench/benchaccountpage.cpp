// The account page's folder tree over a server folder of many subfolders: the real folder manager, sync folder
// and folder status model against the Brelmont test server. Prints the time from the user's expanding the
// folder's row (the model's fetchMore) until its subfolders are rows of the tree, beside the plain listing
// request of the same folder (one PROPFIND of depth 1 through the account's own access) in the same run.
// Usage: benchaccountpage [subfolders] (default 10000).

#include "benchtree.h"
#include "folderstatustestutils.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <cstdio>
#include <cstdlib>

using namespace Quarn;

namespace {

// The folder's listing as the account's own access sends it, until the whole reply is read.
double plainListing(const AccountPtr &account, const QUrl &url)
{
    QNetworkRequest request(url);
    request.setRawHeader("Depth", "1");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/xml; charset=utf-8"));
    const QByteArray body = "<?xml version=\"1.0\"?><d:propfind xmlns:d=\"DAV:\"><d:prop><d:resourcetype/>"
                            "<d:getetag/><d:getlastmodified/></d:prop></d:propfind>";
    QElapsedTimer timer;
    timer.start();
    return BenchTree::secondsToWholeReply(
        account->networkAccessManager()->sendCustomRequest(request, "PROPFIND", body), timer);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false\nbrelmont.*.warning=false"));
    const int subfolders = argc > 1 ? std::atoi(argv[1]) : 10000;
    if (subfolders <= 0) {
        std::fprintf(stderr, "usage: benchaccountpage [subfolders]\n");
        return 2;
    }

    FolderStatusTest::Fixture fixture;
    if (!fixture.setUp()) {
        std::fprintf(stderr, "the test server did not start\n");
        return 1;
    }
    // The subfolders straight in the server's data folder, then picked up, as many MKCOLs would leave them.
    const QString top = fixture.server().dataDir() + QStringLiteral("/alice/files/Many");
    for (int i = 0; i < subfolders; ++i) {
        QDir().mkpath(top + QStringLiteral("/sub%1").arg(i, 5, 10, QLatin1Char('0')));
    }
    if (fixture.server().request("POST", fixture.server().url(QStringLiteral("/__control/rescan"))).status != 200) {
        std::fprintf(stderr, "the test server did not take the new folders\n");
        return 1;
    }
    fixture.addAccount();
    auto *folder = fixture.addFolder(QStringLiteral("many"), QStringLiteral("/Many"));
    if (!folder) {
        std::fprintf(stderr, "the sync folder was not made\n");
        return 1;
    }

    const double plain = plainListing(fixture.account->account(), fixture.dav(QStringLiteral("Many/")));

    // Three expansions of a new page's tree (each a model of its own, as each opening of the page makes one).
    double best = -1.0;
    int rows = 0;
    for (int round = 0; round < 3; ++round) {
        auto *model = fixture.makeModel(nullptr, nullptr, false);
        const auto index = model->index(0, 0);
        QElapsedTimer timer;
        timer.start();
        model->fetchMore(index);
        QDeadlineTimer deadline(60000);
        while (!FolderStatusTest::listed(model, index) && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        rows = model->rowCount(index);
        fixture.dropModel();
        if (rows < subfolders) {
            std::fprintf(stderr, "the tree listed %d of %d subfolders\n", rows, subfolders);
            return 1;
        }
        best = best < 0 ? seconds : std::min(best, seconds);
    }
    std::printf("account page, a folder of %d subfolders listed in the tree: %.3f s (best of 3)   "
                "(the plain PROPFIND of the same folder: %.3f s)   goal: within 1 s\n",
        rows, best, plain);
    fixture.tearDown();
    return 0;
}
