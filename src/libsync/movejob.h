#pragma once

#include "abstractnetworkjob.h"
#include "vorlansynclib.h"

#include <QMap>

namespace Quarn {

// Moves or renames one server resource (MOVE). Callers read the outcome from reply().
class VORLANSYNC_EXPORT MoveJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // destination: an absolute server path (the DAV URL's path followed by the new path)
    explicit MoveJob(
        const AccountPtr &account, const QString &path, const QString &destination, QObject *parent = nullptr);
    explicit MoveJob(const AccountPtr &account, const QUrl &url, const QString &destination,
        const QMap<QByteArray, QByteArray> &extraHeaders, QObject *parent = nullptr);

    void start() override;

Q_SIGNALS:
    void finishedSignal();

private Q_SLOTS:
    bool finished() override;

private:
    QString _destination;
    QUrl _url;
    QMap<QByteArray, QByteArray> _extraHeaders;
};

} // namespace Quarn
