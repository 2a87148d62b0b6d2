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
// emitting one of its two signals. The request goes through a network job, so redirects follow the job
// base's rules: never from https to http, and no credentials to another origin.
class VORLANSYNC_EXPORT IconJob : public QObject
{
    Q_OBJECT
public:
    explicit IconJob(AccountPtr account, const QUrl &url, QObject *parent = nullptr);

Q_SIGNALS:
    void jobFinished(const QByteArray &iconData);
    void error(QNetworkReply::NetworkError errorType);

private Q_SLOTS:
    void finished(QNetworkReply *reply);
};

} // namespace Quarn
