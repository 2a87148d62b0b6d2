#pragma once

#include "abstractnetworkjob.h"
#include "vorlansynclib.h"

#include <QVariantMap>

#include <functional>

class QDomDocument;

namespace Quarn {

// Asks for a list of properties of one resource (PROPFIND, depth 0).
class VORLANSYNC_EXPORT PropfindJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    explicit PropfindJob(const AccountPtr &account, const QString &path, QObject *parent = nullptr);
    void start() override;

    // Names as for LsColJob: bare for DAV properties, else "<namespace URI>:<local name>".
    void setProperties(const QList<QByteArray> &properties);
    [[nodiscard]] QList<QByteArray> properties() const;

Q_SIGNALS:
    void result(const QVariantMap &values);
    void finishedWithError(QNetworkReply *reply);

private Q_SLOTS:
    bool finished() override;

private:
    static QVariantMap processPropfindDomDocument(const QDomDocument &domDocument);
    static QStringList processTagsInPropfindDomDocument(const QDomDocument &domDocument);
    static QVariantList processSystemTagsInPropfindDomDocument(const QDomDocument &domDocument);

    QList<QByteArray> _properties;
};

// Finds the shareable link of a path and hands it to the callback exactly once, unless target
// is destroyed first. The link may be empty.
VORLANSYNC_EXPORT void fetchPrivateLinkUrl(const AccountPtr &account, const QString &remotePath,
    const QByteArray &numericFileId, QObject *target, const std::function<void(const QString &url)> &targetFun);

} // namespace Quarn
