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

#include <memory>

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

// Reads a 207 multistatus reply in one streaming pass and reports every listed entry as it is read. The reply is
// given whole (parse) or piece by piece as it arrives (start, addData, finish): only the entry being read is held,
// never the reply.
class VORLANSYNC_EXPORT LsColXMLParser : public QObject
{
    Q_OBJECT
public:
    // The largest entry of a listing read, in bytes of the reply as it is decoded (a compressed reply counts as it
    // reads): an entry of a common folder spends about a kilobyte, one of the longest path a file system allows with
    // every character escaped and every property set some twenty. A larger one fails the listing, as does any other
    // part of the reply between two entries that is larger.
    static constexpr qint64 maxEntrySize = 64 * 1024;
    // The most entries of one folder read: five times a folder of 200,000 files, already beyond the largest folders
    // in use (a camera's upload folder, a mail or log archive), and a listing of more than a gigabyte. Discovery
    // holds about 3 KB for each entry of the folder it walks (the server's, the disk's and the journal's side of it;
    // measured over 200,000), so that such a folder still fits the memory of a common computer. A longer listing
    // fails. Tests lower it.
    static qint64 maxListingEntries;
    static constexpr qint64 defaultMaxListingEntries = 1'000'000;
    // A listing as a whole takes at most this many bytes for each entry it has listed so far, and
    // listingAllowance besides (the document's own frame, the first entries), in bytes of the reply as it is
    // decoded, whatever they hold (properties, white space, comments): sixteen times an entry of a common folder,
    // more than an entry takes whose href holds the longest path a file system allows with every byte escaped. A
    // listing padded beyond that fails as it passes the bound, however slowly it comes: with the bound on entries,
    // no listing holds a run for longer than its bytes take at the least rate of an answer.
    static constexpr qint64 maxAverageEntrySize = 16 * 1024;
    static constexpr qint64 listingAllowance = 1024 * 1024;

    // Why a listing failed.
    enum class Failure {
        None,
        // not XML, or no multistatus
        NotXml,
        // the reply ended before the listing did
        CutOff,
        // an href outside the folder or below its children, a response out of shape, an entry listed twice
        NotThisFolder,
        EntryTooLarge,
        TooManyEntries,
        // more bytes than its entries take (maxAverageEntrySize)
        TooLargeForItsEntries,
    };
    Q_ENUM(Failure)

    LsColXMLParser();
    ~LsColXMLParser() override;

    // expectedPath is the decoded path of the listed folder. A listing that is not the folder once and its
    // children fails the parse: an href outside the folder or below its children, a name with a NUL, a response
    // without href or with its properties first, the folder or a child listed twice.
    // Absolute hrefs are accepted when they name the scheme, host and port of serverUrl.
    // A child whose escaped name is not UTF-8, or whose name holds a line break, cannot be named here: it is
    // reported by directoryListingInvalidName only (a name that is no UTF-8 with U+FFFD for the bytes that are
    // not), and the listing goes on. So is a child named "." or ".." (also escaped) or whose name holds an escaped
    // "/", by directoryListingOddName.
    bool parse(const QByteArray &xml, QHash<QString, ExtraFolderInfo> *filesSize, const QString &expectedPath,
        const QUrl &serverUrl = QUrl());

    // The same piece by piece: start, then addData for each piece as it comes, then finish once the reply ended.
    // addData and finish return false once the listing failed (finish also when it is incomplete); the signals are
    // as parse emits them, finishedWithoutError from finish.
    void start(QHash<QString, ExtraFolderInfo> *filesSize, const QString &expectedPath, const QUrl &serverUrl = QUrl());
    bool addData(QByteArrayView piece);
    bool finish();

    [[nodiscard]] Failure failure() const { return _failure; }
    // The user-facing text of the failure; empty without one.
    [[nodiscard]] QString errorString() const { return failureText(_failure); }
    [[nodiscard]] static QString failureText(Failure failure);
    // Entries reported so far, the folder's own included.
    [[nodiscard]] qint64 entriesReported() const;

    // The name under which an entry of the decoded path is reported: dot segments resolved, repeated
    // slashes merged, no trailing slash. The listed folder's own entry is entryName(expectedPath).
    static QString entryName(const QString &decodedPath);

Q_SIGNALS:
    void directoryListingSubfolders(const QStringList &items);
    void directoryListingIterated(const QString &name, const QMap<QString, QString> &properties);
    // A child left out of the listing because its name is not UTF-8 or holds a line break (see parse).
    void directoryListingInvalidName(const QString &name, const QMap<QString, QString> &properties);
    // A child left out because its name is no name of one entry: "." or "..", or one holding a "/" (the folder's
    // path, "/" and the name as decoded).
    void directoryListingOddName(const QString &name, const QMap<QString, QString> &properties);
    void finishedWithError(QNetworkReply *reply);
    void finishedWithoutError();

private:
    struct State;
    enum class Progress {
        NeedsMore,
        Done,
        Failed,
    };
    // Reads on as far as the reply so far allows, handing each element to its own function below.
    Progress readOn();
    // Each of these is false once the listing failed (and the failure is set).
    // Whether the reply since the last entry's end is still within an entry's bound.
    bool withinEntryBound();
    // Whether the reply so far is still within what its entries so far may take (maxAverageEntrySize).
    bool withinListingBound();
    bool readStartElement();
    bool readEndElement();
    // A property of the current entry, inside its prop element.
    void readProperty(QByteArrayView name);
    bool readHref();
    bool startResponse();
    bool startPropstat();
    void endPropstat();
    // The end of an entry: it is reported.
    bool endResponse();
    // The end of the reply: whether it was a whole listing.
    bool finishDocument();
    // Sets the failure; always false.
    bool fail(Failure failure);

    std::unique_ptr<State> _state;
    Failure _failure = Failure::None;
};

} // namespace Quarn
