#pragma once

#include "ocsjob.h"

namespace Quarn {

// One search of the server for people, groups and other recipients to share with.
class OcsShareeJob : public OcsJob
{
    Q_OBJECT
public:
    explicit OcsShareeJob(const AccountPtr &account);

    void getSharees(const QString &search, const QString &itemType, int page, int perPage, bool lookup);

Q_SIGNALS:
    void shareeJobFinished(const QJsonDocument &reply);

private Q_SLOTS:
    void jobDone(const QJsonDocument &reply);
};

} // namespace Quarn
