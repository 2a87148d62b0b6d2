#pragma once

#include <QQmlNetworkAccessManagerFactory>
#include <QString>
#include <QUrl>

namespace Quarn {

// Gives every network access of the tray's QML (remote images and the like) the program's own access manager,
// with a disk cache in the per-user cache folder. Keeps no state, so the engine's loader threads may call it.
class AccessManagerFactory : public QQmlNetworkAccessManagerFactory
{
public:
    AccessManagerFactory() = default;
    ~AccessManagerFactory() override;

    QNetworkAccessManager *create(QObject *parent) override;

    // The folder of the disk cache.
    [[nodiscard]] static QString cacheDirectory();
    // Drops every cached answer of the server (a URL at or below server's); returns how many went.
    static int forgetAnswersFrom(const QUrl &server);
};

} // namespace Quarn
