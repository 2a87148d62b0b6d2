#pragma once

#include "networkjobs.h"
#include "vorlansynclib.h"

namespace Quarn {

// Sends a DELETE marked as an OCS API request to the account's WebDAV URL of the path.
class VORLANSYNC_EXPORT DeleteApiJob : public SimpleFileJob
{
    Q_OBJECT
public:
    explicit DeleteApiJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);

    void start() override;

Q_SIGNALS:
    // The HTTP status; 0 without an answer. finishedSignal follows only a successful delete.
    void result(int httpCode);

private Q_SLOTS:
    bool finished() override;
};

} // namespace Quarn
