#pragma once

#include "abstractnetworkjob.h"

#include <QMap>

namespace Quarn {

// ---- Plain request jobs --------------------------------------------------------------------------------------

// Creates one server folder (MKCOL); reports by the reply's network error.
class VORLANSYNC_EXPORT MkColJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit MkColJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    explicit MkColJob(const AccountPtr &account, const QString &path, const QMap<QByteArray, QByteArray> &extraHeaders,
        QObject *parent = nullptr);
    explicit MkColJob(const AccountPtr &account, const QUrl &url, const QMap<QByteArray, QByteArray> &extraHeaders,
        QObject *parent = nullptr);
    void start() override;

Q_SIGNALS:
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

private Q_SLOTS:
    bool finished() override;

private:
    QUrl _url;
    QMap<QByteArray, QByteArray> _extraHeaders;
};

// Asks with HEAD whether a path below the account URL exists; the receiver judges the reply.
class VORLANSYNC_EXPORT EntityExistsJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit EntityExistsJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    void start() override;

Q_SIGNALS:
    void exists(QNetworkReply *reply);

private Q_SLOTS:
    bool finished() override;
};

// Sends any verb with a caller-built request and body, and hands the reply back.
class VORLANSYNC_EXPORT SimpleFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit SimpleFileJob(const AccountPtr &account, const QString &filePath, QObject *parent = nullptr);

    QNetworkReply *startRequest(const QByteArray &verb, QNetworkRequest req = {}, QIODevice *requestBody = nullptr);
    QNetworkReply *startRequest(
        const QByteArray &verb, const QUrl &url, QNetworkRequest req = {}, QIODevice *requestBody = nullptr);

Q_SIGNALS:
    void finishedSignal(QNetworkReply *reply);

protected Q_SLOTS:
    bool finished() override;

private:
    QByteArray _verb;
};

// Like SimpleFileJob for a URL without job path; the account's sendRequest is built on it.
class VORLANSYNC_EXPORT SimpleNetworkJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit SimpleNetworkJob(const AccountPtr &account, QObject *parent = nullptr);

    QNetworkReply *startRequest(
        const QByteArray &verb, const QUrl &url, QNetworkRequest req = {}, QIODevice *requestBody = nullptr);

Q_SIGNALS:
    void finishedSignal(QNetworkReply *reply);

private Q_SLOTS:
    bool finished() override;
};

} // namespace Quarn
