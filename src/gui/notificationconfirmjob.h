#pragma once

#include "abstractnetworkjob.h"

#include <QByteArray>
#include <QUrl>

namespace Quarn {

// Carries out one action of a server notification: sends the action's verb to its link on the account's
// server and reports the answer with the status code of an XML answer.
class NotificationConfirmJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    // The status code reported for a link that is not sent: invalid, or not on the account's server.
    static constexpr int refusedLinkCode = -1;

    explicit NotificationConfirmJob(const AccountPtr &account);
    ~NotificationConfirmJob() override;

    void setLinkAndVerb(const QUrl &link, const QByteArray &verb);

public Q_SLOTS:
    void start() override;

Q_SIGNALS:
    void jobFinished(const QString &reply, int replyCode);

protected:
    bool finished() override;

private:
    QUrl _link;
    QByteArray _verb;
};

} // namespace Quarn
