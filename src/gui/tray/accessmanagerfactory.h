#pragma once

#include <QQmlNetworkAccessManagerFactory>

namespace Quarn {

// Gives every network access of the tray's QML (remote images and the like) the program's own access manager,
// with a disk cache in the per-user cache folder. Keeps no state, so the engine's loader threads may call it.
class AccessManagerFactory : public QQmlNetworkAccessManagerFactory
{
public:
    AccessManagerFactory() = default;
    ~AccessManagerFactory() override;

    QNetworkAccessManager *create(QObject *parent) override;
};

} // namespace Quarn
