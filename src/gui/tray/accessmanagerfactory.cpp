#include "accessmanagerfactory.h"

#include "accessmanager.h"

#include <QDirIterator>
#include <QNetworkDiskCache>
#include <QStandardPaths>

namespace Quarn {

namespace {

// Whether url lies at or below server: same scheme, host and port, and a path inside the server's.
bool isBelow(const QUrl &url, const QUrl &server)
{
    if (url.scheme() != server.scheme() || url.host().compare(server.host(), Qt::CaseInsensitive) != 0
        || url.port(-1) != server.port(-1)) {
        return false;
    }
    auto root = server.path();
    if (!root.endsWith(QLatin1Char('/'))) {
        root += QLatin1Char('/');
    }
    const auto path = url.path();
    return path.startsWith(root) || path + QLatin1Char('/') == root;
}

} // namespace

AccessManagerFactory::~AccessManagerFactory() = default;

QNetworkAccessManager *AccessManagerFactory::create(QObject *parent)
{
    auto *manager = new AccessManager(parent);
    auto *cache = new QNetworkDiskCache(manager);
    cache->setCacheDirectory(cacheDirectory());
    manager->setCache(cache);
    return manager;
}

QString AccessManagerFactory::cacheDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
}

int AccessManagerFactory::forgetAnswersFrom(const QUrl &server)
{
    // The entries' own files hold their addresses; the cache keeps no other list of them.
    QNetworkDiskCache cache;
    cache.setCacheDirectory(cacheDirectory());
    QStringList files;
    QDirIterator it(cache.cacheDirectory(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        files << it.next();
    }
    int removed = 0;
    for (const auto &file : std::as_const(files)) {
        const auto metaData = cache.fileMetaData(file);
        if (metaData.isValid() && isBelow(metaData.url(), server) && cache.remove(metaData.url())) {
            ++removed;
        }
    }
    return removed;
}

} // namespace Quarn
