#pragma once

#include "vorlansynclib.h"

#include <QByteArray>
#include <QHash>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class QNetworkReply;

namespace Quarn {

Q_DECLARE_LOGGING_CATEGORY(lcLsColJob)

// The server's own WebDAV property namespaces. A property outside "DAV:" is named by its namespace URI,
// a colon and its local name ("http://kq.brelmont.org/ns:fileid").
inline constexpr char kqPropertyNamespace[] = "http://kq.brelmont.org/ns";
inline constexpr char bmPropertyNamespace[] = "http://bm.brelmont.org/ns";

struct ExtraFolderInfo
{
    QByteArray fileId;
    qint64 size = -1;
};

// Reads a 207 multistatus reply in one streaming pass and reports every listed entry.
class VORLANSYNC_EXPORT LsColXMLParser : public QObject
{
    Q_OBJECT
public:
    LsColXMLParser();

    // expectedPath is the decoded path of the listed folder. A listing that is not the folder once and its
    // children fails the parse: an href outside the folder or below its children, a name with a NUL, a response
    // without href or with its properties first, the folder or a child listed twice.
    // Absolute hrefs are accepted when they name the scheme, host and port of serverUrl.
    // A child whose escaped name is not UTF-8, or whose name holds a line break, cannot be named here: it is
    // reported by directoryListingInvalidName only (a name that is no UTF-8 with U+FFFD for the bytes that are
    // not), and the listing goes on.
    bool parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *filesSize, const QString &expectedPath,
        const QUrl &serverUrl = QUrl());

    // The name under which an entry of the decoded path is reported: dot segments resolved, repeated
    // slashes merged, no trailing slash. The listed folder's own entry is entryName(expectedPath).
    static QString entryName(const QString &decodedPath);

Q_SIGNALS:
    void directoryListingSubfolders(const QStringList &items);
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    // A child left out of the listing because its name is not UTF-8 or holds a line break (see parse).
    void directoryListingInvalidName(const QString &name, const QMap<QString, QString> &properties);
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();
};

} // namespace Quarn
