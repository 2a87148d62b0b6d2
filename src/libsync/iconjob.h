#pragma once

#include "vorlansynclib.h"

#include <QNetworkReply>
#include <QObject>
#include <QSharedPointer>
#include <QUrl>

namespace Quarn {

class Account;
using AccountPtr = QSharedPointer<Account>;

// Downloads one image with the account's connection; sends at construction and deletes itself after
// emitting one of its two signals. No time-out or redirect rules of the job base apply.
class VORLANSYNC_EXPORT IconJob : public QObject
{
    Q_OBJECT
public:
    explicit IconJob(AccountPtr account, const QUrl &url, QObject *parent = nullptr);

Q_SIGNALS:
    void jobFinished(const QByteArray &iconData);
    void error(QNetworkReply::NetworkError errorType);

private Q_SLOTS:
    void finished();
};

} // namespace Quarn
