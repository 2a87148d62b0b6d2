// Downloads end to end: discovery of a local folder, its journal and the test server, then a propagator whose
// download jobs fetch the files. Resume after broken bodies, ETag and checksum checks, conflicts, protection of
// local edits, read-only files, direct-download URLs and hostile answers of the server. The checksums of a
// download are digested while the body arrives, in whatever types the reply vouches with and the account keeps,
// and never trusted for less than the whole file.

#include "account.h"
#include "quietaccount.h"
#include "corvelpropagator.h"
#include "creds/httpcredentials.h"
#include "curlreply.h"
#include "conflictnames.h"
#include "filesystem.h"
#include "propagatedownload.h"
#include "vfs.h"

#include "syncfixture.h"
#include "testproxy.h"
#include "suffixvfs.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#endif

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {

PropagateItemJob *downloadJobFor(CorvelPropagator *propagator, const SyncFileItemPtr &item)
{
    // as the propagator decides: everything that does not go up comes down
    if (item->_direction == SyncFileItem::Up || item->isDirectory()) {
        return nullptr;
    }
    switch (item->_instruction) {
    case ROdidEnums::RODID_INSTRUCTION_NEW:
    case ROdidEnums::RODID_INSTRUCTION_CONFLICT:
    case ROdidEnums::RODID_INSTRUCTION_SYNC:
    case ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE: {
        auto *job = new PropagateDownloadFile(propagator, item);
        job->setDeleteExisting(item->_instruction == ROdidEnums::RODID_INSTRUCTION_TYPE_CHANGE);
        return job;
    }
    default:
        return nullptr;
    }
}

QByteArray content(qsizetype size, char seed = 'a')
{
    QByteArray data(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        data[i] = static_cast<char>(seed + (i * 7 + i / 251) % 26);
    }
    return data;
}

QByteArray sha1Header(const QByteArray &data)
{
    return "SHA1:" + QCryptographicHash::hash(data, QCryptographicHash::Sha1).toHex();
}

QByteArray checksumHeader(const QByteArray &type, const QByteArray &data)
{
    const QMap<QByteArray, QCryptographicHash::Algorithm> algorithms { { "MD5", QCryptographicHash::Md5 },
        { "SHA1", QCryptographicHash::Sha1 }, { "SHA256", QCryptographicHash::Sha256 } };
    return type + ':' + QCryptographicHash::hash(data, algorithms.value(type)).toHex();
}

// Overwrites the first bytes of the file in place.
bool overwriteStart(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

QJsonObject fault(const QString &method, const QString &path, const QString &action, int count = 1)
{
    return { { u"method"_s, method }, { u"path"_s, path }, { u"action"_s, action }, { u"count"_s, count } };
}


// A backend that marks online-only files by a suffix: its placeholder is a one-byte file under the suffixed name.
class PlaceholderVfs : public SuffixVfs
{
public:
    explicit PlaceholderVfs(const QString &localRoot)
        : _localRoot(localRoot)
    {
    }

    static QString placeholderPath(const QString &path) { return path + u".Vorlan_virtual"_s; }

    Optional<PinState> pinState(const QString &) override { return PinState::Unspecified; }
    Result<void, QString> createPlaceholder(const SyncFileItem &item) override
    {
        QFile file(_localRoot + item._path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(" ") != 1) {
            return file.errorString();
        }
        return {};
    }

private:
    QString _localRoot;
};

// How a GETFileJob ended, seen from its finished signal.
struct GetOutcome
{
    bool finished = false;
    bool direct = false;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    SyncFileItem::Status errorStatus = SyncFileItem::NoStatus;
    QString errorString;
};

#ifdef Q_OS_UNIX
// Lowers the largest file size this process may write while it lives; a write past it fails with EFBIG instead
// of raising SIGXFSZ.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t limit)
    {
        _ok = getrlimit(RLIMIT_FSIZE, &_previous) == 0;
        _previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = _previous;
        lowered.rlim_cur = limit;
        _ok = _ok && setrlimit(RLIMIT_FSIZE, &lowered) == 0;
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &_previous);
        std::signal(SIGXFSZ, _previousHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

    bool ok() const { return _ok; }

private:
    rlimit _previous {};
    void (*_previousHandler)(int) = SIG_DFL;
    bool _ok = false;
};
#endif

bool ownerCanWrite(const QString &path)
{
    // root may write anything: look at the bits
    return QFile::permissions(path).testFlag(QFileDevice::WriteOwner);
}

} // namespace

class TestDownload : public QObject
{
    Q_OBJECT

    std::unique_ptr<BrelmontTestServer> _server;
    std::unique_ptr<BrelmontTestServer> _tlsServer;
    std::unique_ptr<SyncFixture> _fx;
    QVariantMap _capabilities;

    using Propagation = SyncFixture::Propagation;

    // Propagates the items with download jobs for every item that comes down.
    Propagation propagate(SyncFileItemVector items) { return _fx->runPropagation(std::move(items), &downloadJobFor); }

    // Discovery of the whole tree; empty when it failed.
    SyncFileItemVector discover()
    {
        const auto run = _fx->runDiscovery();
        if (!run.finished || !run.fatalError.isEmpty()) {
            qWarning() << "discovery failed:" << run.fatalError;
            return {};
        }
        // The local file as discovery saw it, which downloads compare the disk against before they replace it.
        for (const auto &item : run.items) {
            const QFileInfo local(_fx->localPath(item->_path));
            if (item->_localSizeAtDiscovery == 0 && item->_localModtimeAtDiscovery == 0 && local.isFile()) {
                item->_localSizeAtDiscovery = local.size();
                item->_localModtimeAtDiscovery = FileSystem::getModTime(local.filePath());
            }
        }
        return run.items;
    }

    static SyncFileItemPtr find(const SyncFileItemVector &items, const QString &path)
    {
        const auto it
            = std::find_if(items.cbegin(), items.cend(), [&](const auto &item) { return item->_path == path; });
        return it == items.cend() ? SyncFileItemPtr() : *it;
    }

    // The GETs of a file in the sync folder, as the server logged them.
    QList<QJsonObject> requestsFor(const QByteArray &method, const QString &path)
    {
        QList<QJsonObject> result;
        const auto requests = _server->requests();
        const QString wanted = _fx->remoteUrl(path).path(QUrl::FullyDecoded);
        for (const auto &value : requests) {
            const auto request = value.toObject();
            if (request.value(u"method"_s).toString() == QLatin1String(method)
                && request.value(u"decoded_path"_s).toString() == wanted) {
                result << request;
            }
        }
        return result;
    }

    static QString header(const QJsonObject &request, const QString &name)
    {
        const auto headers = request.value(u"headers"_s).toObject();
        for (auto it = headers.begin(); it != headers.end(); ++it) {
            if (it.key().compare(name, Qt::CaseInsensitive) == 0) {
                return it.value().toString();
            }
        }
        return {};
    }

    // The temporary download files in the sync folder's root.
    QStringList tmpFiles()
    {
        return QDir(_fx->localRoot())
            .entryList({ u".*.~*"_s }, QDir::Files | QDir::Hidden | QDir::System)
            .filter(QRegularExpression(u"^\\..*\\.~[0-9a-f]+$"_s));
    }

    // A download of a.txt whose every body breaks off after `partial` bytes: the job continues a few times, then
    // gives up and leaves a partial file and its download info. Returns the partial size on disk.
    qint64 interruptedDownload(const QByteArray &data, int partial)
    {
        auto rule = fault(u"GET"_s, u"Sync/a\\.txt$"_s, u"truncate"_s, -1);
        rule.insert(u"truncate_after"_s, partial);
        if (!_server->addFault(rule)) {
            return -1;
        }
        if (!_fx->putRemote(u"a.txt"_s, data)) {
            return -1;
        }
        const auto run = propagate(discover());
        _server->clearFaults();
        // a connection closed early, or a body shorter than its length: either way the partial file stays
        const auto status = run.statusOf(u"a.txt"_s);
        if ((status != SyncFileItem::NormalError && status != SyncFileItem::SoftError)
            || QFileInfo::exists(_fx->localPath(u"a.txt"_s))) {
            qWarning() << "the interrupted download ended with" << run.statusOf(u"a.txt"_s) << run.errorOf(u"a.txt"_s);
            return -1;
        }
        const auto tmp = tmpFiles();
        return tmp.size() == 1 ? QFileInfo(_fx->localPath(tmp.first())).size() : -1;
    }

    QByteArray recordedChecksum(const QString &path)
    {
        SyncJournalFileRecord record;
        if (!_fx->journal().getFileRecord(path, &record) || !record.isValid()) {
            return "<no record>";
        }
        return record._checksumHeader;
    }

    // Stores the file on the server with the checksum header its upload carried (which the server then vouches
    // with in its GET replies); none lets the server compute its SHA1.
    bool putRemoteVouched(const QString &path, const QByteArray &data, const QByteArray &vouched)
    {
        if (vouched.isEmpty()) {
            return _fx->putRemote(path, data);
        }
        const auto reply = _server->request(
            "PUT", _fx->remoteUrl(path), data, { { "X-KQ-MTime", "1700000500" }, { "KQ-Checksum", vouched } });
        return reply.status >= 200 && reply.status < 300;
    }

    bool lockOnServer(const QString &path, const QString &owner, int type)
    {
        const QJsonObject lock { { u"tree"_s, u"alice"_s }, { u"path"_s, _fx->remoteRoot() + path },
            { u"owner"_s, owner }, { u"type"_s, type } };
        const auto reply = _server->request("POST", _server->url(u"__control/locks"_s), QJsonDocument(lock).toJson(),
            { { "Content-Type", "application/json" } });
        return reply.status >= 200 && reply.status < 300;
    }

private slots:
    void initTestCase()
    {
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        _capabilities = _server->capabilities();
        QVERIFY(!_capabilities.isEmpty());
    }

    void init()
    {
        _fx = std::make_unique<SyncFixture>(*_server);
        QCOMPARE(_fx->setUp(), QString());
        _fx->account()->setCapabilities(_capabilities);
        _fx->account()->setServerVersion(u"34.0.4"_s);
        // as the shipped exclude list does: partial downloads are never synchronised themselves
        _fx->excludes().addManualExclude(u".*.~*"_s);
    }

    void cleanup()
    {
        _fx.reset();
        _server->clearFaults();
    }

    // --- temporary file names ---------------------------------------------------------------------------------

    void testTmpFileName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("directory");
        QTest::addColumn<QString>("keptName");

        QTest::newRow("root") << u"notes.txt"_s << QString() << u"notes.txt"_s;
        QTest::newRow("nested") << u"docs/report.pdf"_s << u"docs"_s << u"report.pdf"_s;
        const QString longName(300, u'n');
        QTest::newRow("long name") << u"a/b/"_s + longName << u"a/b"_s << QString(242, u'n');
    }

    void testTmpFileName()
    {
        QFETCH(QString, path);
        QFETCH(QString, directory);
        QFETCH(QString, keptName);

        const QString tmp = createDownloadTmpFileName(path);
        const QString prefix = directory.isEmpty() ? QString() : directory + u'/';
        QVERIFY2(tmp.startsWith(prefix + u'.' + keptName + u".~"_s), qPrintable(tmp));
        QVERIFY2(QRegularExpression(u"\\.~[0-9a-f]{1,8}$"_s).match(tmp).hasMatch(), qPrintable(tmp));
        QVERIFY(tmp.mid(prefix.size()).size() <= 254);
    }

    // --- plain downloads --------------------------------------------------------------------------------------

    void testNewFile_data()
    {
        QTest::addColumn<int>("size");
        QTest::newRow("empty") << 0;
        QTest::newRow("one byte") << 1;
        QTest::newRow("several reads") << 300000;
    }

    void testNewFile()
    {
        QFETCH(int, size);
        const QByteArray data = content(size);
        QVERIFY(_fx->mkBothDirs(u"F"_s));
        QCOMPARE(_fx->recordSyncedState(), QString());
        QVERIFY(_fx->putRemote(u"F/new.bin"_s, data, 1600000000));

        const auto run = propagate(discover());
        QVERIFY(run.finished);
        QCOMPARE(run.statusOf(u"F/new.bin"_s), SyncFileItem::Success);
        const QString local = _fx->localPath(u"F/new.bin"_s);
        QCOMPARE(readFile(local), data);
        QCOMPARE(FileSystem::getModTime(local), qint64(1600000000));
        QVERIFY(QDir(_fx->localPath(u"F"_s)).entryList(QDir::Hidden | QDir::Files).filter(u".~"_s).isEmpty());

        SyncJournalFileRecord record;
        QVERIFY(_fx->journal().getFileRecord(u"F/new.bin"_s, &record));
        QVERIFY(record.isValid());
        QCOMPARE(record._fileSize, qint64(size));
        QCOMPARE(record._modtime, qint64(1600000000));
        QCOMPARE(record._checksumHeader, sha1Header(data));
        QCOMPARE(record._etag, find(run.completed.values(), u"F/new.bin"_s)->_etag);
        QVERIFY(!record._etag.isEmpty());
        QVERIFY(!_fx->journal().getDownloadInfo(u"F/new.bin"_s)._valid);
    }

    // --- resume -----------------------------------------------------------------------------------------------

    void testResumeWithinOneRun()
    {
        // The body breaks off once; the job asks for the rest at once, from the same version.
        const QByteArray data = content(200000);
        auto rule = fault(u"GET"_s, u"Sync/a\\.txt$"_s, u"truncate"_s, 1);
        rule.insert(u"truncate_after"_s, 70000);
        QVERIFY(_server->addFault(rule));
        QVERIFY(_fx->putRemote(u"a.txt"_s, data));
        QVERIFY(_server->clearRequests());

        const auto run = propagate(discover());
        QCOMPARE(run.statusOf(u"a.txt"_s), SyncFileItem::Success);
        QCOMPARE(readFile(_fx->localPath(u"a.txt"_s)), data);
        // one request for the rest (the network layer may send the first one twice on its own)
        QList<QJsonObject> ranged;
        for (const auto &get : requestsFor("GET", u"a.txt"_s)) {
            if (!header(get, u"Range"_s).isEmpty()) {
                ranged << get;
            }
        }
        QCOMPARE(ranged.size(), 1);
        // everything that arrived before the break is kept
        const auto range = QRegularExpression(u"^bytes=(\\d+)-$"_s).match(header(ranged[0], u"Range"_s));
        QVERIFY2(range.hasMatch(), qPrintable(header(ranged[0], u"Range"_s)));
        QVERIFY(range.captured(1).toLongLong() > 0 && range.captured(1).toLongLong() <= 70000);
        QCOMPARE(ranged[0].value(u"status"_s).toInt(), 206);
        QVERIFY(tmpFiles().isEmpty());
    }

    void testResumeInNextRun()
    {
        const QByteArray data = content(200000);
        const qint64 partial = interruptedDownload(data, 20000);
        QVERIFY(partial > 0 && partial < data.size());
        // the job went on from where the body broke off, and no byte was written twice (the content check below)
        const auto gets = requestsFor("GET", u"a.txt"_s);
        QVERIFY(std::any_of(gets.cbegin(), gets.cend(),
            [](const QJsonObject &get) { return header(get, u"Range"_s).startsWith(u"bytes="_s); }));
        const auto info = _fx->journal().getDownloadInfo(u"a.txt"_s);
        QVERIFY(info._valid);
        QCOMPARE(info._tmpfile, tmpFiles().first());
        QCOMPARE(readFile(_fx->localPath(info._tmpfile)), data.left(partial));

        QVERIFY(_server->clearRequests());
        const auto run = propagate(discover());
        QCOMPARE(run.statusOf(u"a.txt"_s), SyncFileItem::Success);
        QCOMPARE(readFile(_fx->localPath(u"a.txt"_s)), data);
        const auto resumed = requestsFor("GET", u"a.txt"_s);
        QCOMPARE(resumed.size(), 1);
        QCOMPARE(header(resumed[0], u"Range"_s), u"bytes=%1-"_s.arg(partial));
        QVERIFY(tmpFiles().isEmpty());
        QVERIFY(!_fx->journal().getDownloadInfo(u"a.txt"_s)._valid);
    }

    void testChangedEtagRestartsFromZero()
    {
        QVERIFY(interruptedDownload(content(200000), 20000) > 0);
        const QString oldTmp = tmpFiles().first();

        // a new version on the server: the next discovery sees its ETag
        const QByteArray newer = content(150000, 'k');
        QVERIFY(_fx->putRemote(u"a.txt"_s, newer));
        QVERIFY(_server->clearRequests());
        const auto run = propagate(discover());
        QCOMPARE(run.statusOf(u"a.txt"_s), SyncFileItem::Success);
        QCOMPARE(readFile(_fx->localPath(u"a.txt"_s)), newer);
        const auto gets = requestsFor("GET", u"a.txt"_s);
        QCOMPARE(gets.size(), 1);
        QCOMPARE(header(gets[0], u"Range"_s), QString());
        QVERIFY(!QFileInfo::exists(_fx->localPath(oldTmp)));
        QVERIFY(tmpFiles().isEmpty());
    }

    // A small file comes through the access manager, a large one through the transfer library: the check holds on
    // both paths.
    void testEtagChangedWhileResuming_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("partial");
        QTest::addColumn<bool>("large");
        QTest::newRow("small") << 200000 << 20000 << false;
        QTest::newRow("large") << 2 * 1024 * 1024 + 3 << 300000 << true;
    }

    void testEtagChangedWhileResuming()
    {
        QFETCH(int, size);
        QFETCH(int, partial);
        QFETCH(bool, large);
        QVERIFY(interruptedDownload(content(size), partial) > 0);
        const auto items = discover();
        QVERIFY(find(items, u"a.txt"_s));

        // changed after this discovery: the resumed GET meets another ETag and writes nothing
        QVERIFY(_fx->putRemote(u"a.txt"_s, content(size + 50000, 'q')));
        const qint64 partialBefore = QFileInfo(_fx->localPath(tmpFiles().first())).size();
        QVERIFY(_server->clearRequests());
        const auto run = propagate(items);
        QCOMPARE(run.statusOf(u"a.txt"_s), SyncFileItem::NormalError);
        QCOMPARE(run.errorOf(u"a.txt"_s), u"We received a different E-Tag for resuming. Retrying next time."_s);
        QVERIFY(!QFileInfo::exists(_fx->localPath(u"a.txt"_s)));
        QCOMPARE(QFileInfo(_fx->localPath(tmpFiles().first())).size(), partialBefore);
        const auto gets = requestsFor("GET", u"a.txt"_s);
        QVERIFY(!gets.isEmpty());
        QVERIFY(!header(gets.first(), u"Range"_s).isEmpty());
        // the header only the access manager adds
        QCOMPARE(header(gets.first(), u"Accept-Encoding"_s).isEmpty(), large);
    }

    void testCompletePartialFileIsNotFetchedAgain_data()
    {
        QTest::addColumn<bool>("damaged");
        QTest::newRow("intact leftover is used") << false;
        // same size, other bytes: the listing's checksum catches it, and the next run fetches the file
        QTest::newRow("damaged leftover is fetched again") << true;
    }

    void testCompletePartialFileIsNotFetchedAgain()
    {
        QFETCH(bool, damaged);
        const QByteArray data = content(5000);
        QVERIFY(_fx->putRemote(u"a.txt"_s, data));
        const auto items = discover();
        const auto item = find(items, u"a.txt"_s);
        QVERIFY(item);
        QFile tmp(_fx->localPath(u".a.txt.~abc"_s));
        QVERIFY(tmp.open(QIODevice::WriteOnly));
        QByteArray leftover = data;
        if (damaged) {
            leftover[2500] = static_cast<char>(leftover.at(2500) ^ 0x55);
        }
        tmp.write(leftover);
        tmp.close();
        SyncJournalDb::DownloadInfo info;
        info._tmpfile = u".a.txt.~abc"_s;
        info._etag = item->_etag;
        info._valid = true;
        _fx->journal().setDownloadInfo(u"a.txt"_s, info);

        QVERIFY(_server->clearRequests());
        const auto run = propagate(items);
        QVERIFY(requestsFor("GET", u"a.txt"_s).isEmpty());
        QVERIFY(!tmp.exists());
        if (!damaged) {
            QCOMPARE(run.statusOf(u"a.txt"_s), SyncFileItem::Success);
            QCOMPARE(readFile(_fx->localPath(u"a.txt"_s)), data);
            return;
        }
        QCOMPARE(run.statusOf(u"a.txt"_s), SyncFileItem::SoftError);
        QVERIFY(!QFileInfo::exists(_fx->localPath(u"a.txt"_s)));

        const auto again = propagate(discover());
        QCOMPARE(again.statusOf(u"a.txt"_s), SyncFileItem::Success);
        QCOMPARE(readFile(_fx->localPath(u"a.txt"_s)), data);
    }

    // --- hostile and broken answers ---------------------------------------------------------------------------

    void testServerAnswers_data()
    {
        QTest::addColumn<QString>("scene");
        QTest::addColumn<int>("size");
        QTest::addColumn<SyncFileItem::Status>("status");
        QTest::addColumn<QString>("error");

        QTest::newRow("no ETag") << u"noEtag"_s << 5 << SyncFileItem::NormalError
                                 << u"No E-Tag received from server, check Proxy/Gateway"_s;
        // the text is the server's message from the error body
        QTest::newRow("deleted on the server") << u"deleted"_s << 5 << SyncFileItem::SoftError << QString();
        QTest::newRow("204 for an empty file") << u"noContent"_s << 0 << SyncFileItem::NormalError
                                               << u"The server answered the download with the unexpected status 204."_s;
        QTest::newRow("redirect body is not kept") << u"redirect"_s << 5 << SyncFileItem::Success << QString();
        QTest::newRow("maintenance ends the run") << u"maintenance"_s << 5 << SyncFileItem::FatalError << QString();
        QTest::newRow("wrong content-range")
            << u"wrongRange"_s << 5 << SyncFileItem::NormalError << u"Server returned wrong content-range"_s;
    }

    void testServerAnswers()
    {
        QFETCH(QString, scene);
        QFETCH(int, size);
        QFETCH(SyncFileItem::Status, status);
        QFETCH(QString, error);

        const QByteArray data = content(size);
        QVERIFY(_fx->putRemote(u"a.txt"_s, data));
        const auto items = discover();
        QVERIFY(find(items, u"a.txt"_s));
        const QString path = u"Sync/a\\.txt"_s;
        auto rule = fault(u"GET"_s, path + u'$', u"status"_s);
        if (scene == u"noEtag"_s) {
            rule.insert(u"status"_s, 200);
            rule.insert(u"body"_s, u"hello"_s);
        } else if (scene == u"deleted"_s) {
            QVERIFY(_fx->removeRemote(u"a.txt"_s));
        } else if (scene == u"noContent"_s) {
            rule.insert(u"status"_s, 204);
            rule.insert(u"headers"_s, QJsonObject { { u"ETag"_s, u"\"e1\""_s } });
        } else if (scene == u"redirect"_s) {
            rule.insert(u"status"_s, 302);
            rule.insert(u"body"_s, u"not the file"_s);
            rule.insert(
                u"headers"_s, QJsonObject { { u"Location"_s, _fx->remoteUrl(u"a.txt"_s).toString() + u"?again=1"_s } });
        } else if (scene == u"maintenance"_s) {
            rule.insert(u"status"_s, 503);
            rule.insert(u"body"_s,
                u"<d:error><s:exception>Sabre\\DAV\\Exception\\ServiceUnavailable</s:exception></d:error>"_s);
            rule.insert(u"path"_s, path);
            rule.insert(u"count"_s, -1);
        } else if (scene == u"wrongRange"_s) {
            rule.insert(u"status"_s, 200);
            rule.insert(u"body"_s, u"hello"_s);
            rule.insert(
                u"headers"_s, QJsonObject { { u"ETag"_s, u"\"e1\""_s }, { u"Content-Range"_s, u"bytes 2-4/5"_s } });
        }
        if (scene != u"deleted"_s) {
            QVERIFY(_server->addFault(rule));
        }

        const auto run = propagate(items);
        QVERIFY(run.finished);
        QCOMPARE(run.statusOf(u"a.txt"_s), status);
        if (!error.isEmpty()) {
            QCOMPARE(run.errorOf(u"a.txt"_s), error);
        }
        if (status == SyncFileItem::Success) {
            QCOMPARE(readFile(_fx->localPath(u"a.txt"_s)), data);
        } else {
            QVERIFY(!QFileInfo::exists(_fx->localPath(u"a.txt"_s)));
            // nothing was received: no partial file stays behind
            QVERIFY(tmpFiles().isEmpty());
            QVERIFY(!_fx->journal().getDownloadInfo(u"a.txt"_s)._valid);
        }
        if (scene == u"maintenance"_s) {
            QCOMPARE(run.status, SyncFileItem::FatalError);
        }
    }

    // The listing promised a size; the file the server sends is far larger. A small promise goes through the
    // access manager, a large one through the transfer library: the cap holds on both paths.
    void testOversizedBodyIsCut_data()
    {
        QTest::addColumn<int>("promised");
        QTest::addColumn<bool>("large");
        QTest::newRow("small") << 5 << false;
        QTest::newRow("large") << 1536 * 1024 << true;
    }

    void testOversizedBodyIsCut()
    {
        QFETCH(int, promised);
        QFETCH(bool, large);
        QVERIFY(_fx->putRemote(u"a.txt"_s, content(promised)));
        const auto items = discover();
        QVERIFY(find(items, u"a.txt"_s));
        const qint64 margin = GETFileJob::bodySizeMargin();
        QVERIFY(_fx->putRemote(u"a.txt"_s, content(promised + margin + 1000000, 'o')));
        QVERIFY(_server->clearRequests());

        const auto run = propagate(items);
        QCOMPARE(run.statusOf(u"a.txt"_s), SyncFileItem::NormalError);
        QCOMPARE(run.errorOf(u"a.txt"_s), u"The server sent more data than the file is large."_s);
        QVERIFY(!QFileInfo::exists(_fx->localPath(u"a.txt"_s)));
        const auto tmp = tmpFiles();
        QVERIFY(tmp.size() <= 1);
        if (!tmp.isEmpty()) {
            QVERIFY(QFileInfo(_fx->localPath(tmp.first())).size() <= promised + margin);
        }
        const auto gets = requestsFor("GET", u"a.txt"_s);
        QVERIFY(!gets.isEmpty());
        QCOMPARE(header(gets.first(), u"Accept-Encoding"_s).isEmpty(), large);
    }

    // Hostile answers to a large download, which goes through the transfer library: each gives a clear error and no
    // file, or, where the answer itself is whole, exactly the server's bytes; the run ends well within the job's
    // timeout, and the client stops taking an endless head early (what the server got out of its answer shows it).
    void testHostileAnswersToLargeDownload_data()
    {
        QTest::addColumn<QJsonArray>("raw");
        QTest::addColumn<QString>("then");
        QTest::addColumn<bool>("accepted");

        const QString status = u"HTTP/1.1 200 OK\r\n"_s;
        const QString etag = u"ETag: \"{etag}\"\r\n"_s;
        const QString head = status + etag;
        const QString chunked = head + u"Transfer-Encoding: chunked\r\n\r\n"_s;
        const QJsonObject stored { { u"stored"_s, true } };
        const auto text = [](const QString &value) { return QJsonObject { { u"text"_s, value } }; };
        const auto sized = [&](const QString &lengths) {
            return QJsonArray { text(head + lengths + u"\r\n"_s), stored };
        };

        QTest::newRow("a plain answer") << sized(u"Content-Length: {size}\r\n"_s) << u"close"_s << true;
        QTest::newRow("990 headers of 64 KiB")
            << QJsonArray { text(head),
                   QJsonObject { { u"text"_s, u"X-Pad: "_s }, { u"fill"_s, 65536 }, { u"end"_s, u"\r\n"_s },
                       { u"repeat"_s, 990 } },
                   text(u"Content-Length: {size}\r\n\r\n"_s), stored }
            << u"close"_s << false;
        QTest::newRow("a header line of 255 KiB, byte by byte")
            << QJsonArray { text(head + u"X-Trickle: "_s),
                   QJsonObject { { u"fill"_s, 255 * 1024 }, { u"trickle"_s, 1 } },
                   text(u"\r\nContent-Length: {size}\r\n\r\n"_s), stored }
            << u"close"_s << false;
        QTest::newRow("two Content-Length values")
            << sized(u"Content-Length: {size}\r\nContent-Length: 1048576\r\n"_s) << u"close"_s << false;
        QTest::newRow("Transfer-Encoding gzip with Content-Length")
            << sized(u"Transfer-Encoding: gzip\r\nContent-Length: {size}\r\n"_s) << u"close"_s << false;
        QTest::newRow("chunk data without CRLF")
            << QJsonArray { text(chunked + u"{sizehex}\r\n"_s), stored, text(u"0\r\n\r\n"_s) } << u"hold"_s << false;
        QTest::newRow("garbage line after the last chunk")
            << QJsonArray { text(chunked + u"{sizehex}\r\n"_s), stored, text(u"\r\n0\r\ngarbage\r\n\r\n"_s) }
            << u"hold"_s << false;
        QTest::newRow("bytes after the end of a chunked body")
            << QJsonArray { text(chunked + u"{sizehex}\r\n"_s), stored, text(u"\r\n0\r\n\r\ngarbage\r\n"_s) }
            << u"close"_s << true;
        QTest::newRow("Content-Length +n") << sized(u"Content-Length: +{size}\r\n"_s) << u"close"_s << false;
        QTest::newRow("Content-Length 0xn") << sized(u"Content-Length: 0x{sizehex}\r\n"_s) << u"close"_s << false;
        QTest::newRow("chunk size 0xn")
            << QJsonArray { text(chunked + u"0x{sizehex}\r\n"_s), stored, text(u"\r\n0\r\n\r\n"_s) } << u"hold"_s
            << false;
        QTest::newRow("chunk size +n")
            << QJsonArray { text(chunked + u"+{sizehex}\r\n"_s), stored, text(u"\r\n0\r\n\r\n"_s) } << u"hold"_s
            << false;
        QTest::newRow("version HTTP/1.")
            << QJsonArray { text(u"HTTP/1. 200 OK\r\n"_s + etag + u"Content-Length: {size}\r\n\r\n"_s), stored }
            << u"close"_s << false;
        QTest::newRow("CR in the ETag")
            << QJsonArray { text(status + u"ETag: \"{etag}\rX\"\r\nContent-Length: {size}\r\n\r\n"_s), stored }
            << u"close"_s << false;
        QTest::newRow("NUL in the ETag")
            << QJsonArray { text(status + u"ETag: \"{etag}"_s + QChar(0) + u"X\"\r\nContent-Length: {size}\r\n\r\n"_s),
                   stored }
            << u"close"_s << false;
        QTest::newRow("101 Switching Protocols")
            << QJsonArray { text(u"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n"_s),
                   stored }
            << u"hold"_s << false;
    }

    void testHostileAnswersToLargeDownload() { checkHostileAnswer(false); }

    // The same answers after a first connection that closed without one: the request goes once more, through the
    // same transfer library, and its answer is judged as strictly.
    void testHostileAnswersAfterAClosedConnection_data() { testHostileAnswersToLargeDownload_data(); }
    void testHostileAnswersAfterAClosedConnection() { checkHostileAnswer(true); }

    void checkHostileAnswer(bool closedFirst)
    {
        QFETCH(QJsonArray, raw);
        QFETCH(QString, then);
        QFETCH(bool, accepted);

        const QByteArray data = content(1024 * 1024 + 333, 'h');
        QVERIFY(_fx->putRemote(u"big.bin"_s, data));
        const auto items = discover();
        QVERIFY(find(items, u"big.bin"_s));
        if (closedFirst) {
            QVERIFY(_server->addFault(fault(u"GET"_s, u"Sync/big\\.bin$"_s, u"drop"_s, 1)));
        }
        auto rule = fault(u"GET"_s, u"Sync/big\\.bin$"_s, u"raw"_s, -1);
        rule.insert(u"raw"_s, raw);
        rule.insert(u"then"_s, then);
        QVERIFY(_server->addFault(rule));
        QVERIFY(_server->clearRequests());

        QElapsedTimer timer;
        timer.start();
        const auto run = propagate(items);
        const qint64 elapsed = timer.elapsed();
        QVERIFY(_server->clearFaults());
        QVERIFY(run.finished);
        // the job's timeout is minutes; each answer is judged as it comes
        QVERIFY2(elapsed < 30000, qPrintable(QString::number(elapsed)));

        // (an answer's entry is complete once the server is done with its connection)
        // (the dropped request got no answer)
        const auto answered = [this, closedFirst] { return requestsFor("GET", u"big.bin"_s).mid(closedFirst ? 1 : 0); };
        const auto complete = [&answered] {
            const auto gets = answered();
            return std::all_of(
                gets.cbegin(), gets.cend(), [](const QJsonObject &get) { return get.contains(u"raw_sent"_s); });
        };
        QTRY_VERIFY_WITH_TIMEOUT(complete(), 30000);
        const auto gets = answered();
        QVERIFY(!gets.isEmpty());
        for (const auto &get : gets) {
            // the answer went to the transfer library, which stopped taking an endless head early
            QCOMPARE(header(get, u"Accept-Encoding"_s), QString());
            QVERIFY(get.value(u"raw_sent"_s).toInteger() < 16 * 1024 * 1024);
        }
        if (accepted) {
            QCOMPARE(run.statusOf(u"big.bin"_s), SyncFileItem::Success);
            QVERIFY(readFile(_fx->localPath(u"big.bin"_s)) == data);
            return;
        }
        QVERIFY(run.statusOf(u"big.bin"_s) != SyncFileItem::Success);
        QVERIFY(!run.errorOf(u"big.bin"_s).isEmpty());
        QVERIFY(!QFileInfo::exists(_fx->localPath(u"big.bin"_s)));
        SyncJournalFileRecord record;
        QVERIFY(_fx->journal().getFileRecord(u"big.bin"_s, &record));
        QVERIFY(!record.isValid());
    }

    // With write-behind the body is written on the thread pool: the job still ends only once every byte is in the
    // file, appends to a partial file at its end, and fails when the file cannot take the bytes.
    void testWriteBehind_data()
    {
        QTest::addColumn<int>("resumeStart");
        QTest::addColumn<bool>("deviceFull");

        QTest::newRow("new file") << 0 << false;
        QTest::newRow("resumed file") << 1234567 << false;
        QTest::newRow("device full") << 0 << true;
    }

    void testWriteBehind()
    {
        QFETCH(int, resumeStart);
        QFETCH(bool, deviceFull);
#ifndef Q_OS_LINUX
        if (deviceFull) {
            QSKIP("needs /dev/full");
        }
#endif
        // many pieces, more than the writer queues before reading pauses
        const QByteArray data = content(40 * 1024 * 1024 + 777);
        QVERIFY(_fx->putRemote(u"a.bin"_s, data));
        const QString path = deviceFull ? u"/dev/full"_s : _fx->localPath(u".a.bin.~1"_s);
        QFile file(path);
        if (resumeStart > 0) {
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(data.left(resumeStart)), qint64(resumeStart));
            file.close();
        }
        QVERIFY(file.open((deviceFull ? QIODevice::WriteOnly : QIODevice::Append) | QIODevice::Unbuffered));

        QPointer<GETFileJob> job
            = new GETFileJob(_fx->account(), _fx->remoteRoot() + u"a.bin"_s, &file, {}, {}, resumeStart);
        job->setWriteBehind(true);
        job->setDecompressionThresholdBase(data.size());
        qint64 sizeAtFinish = -1;
        SyncFileItem::Status status = SyncFileItem::NoStatus;
        QString error;
        int finished = 0;
        connect(job.data(), &GETFileJob::finishedSignal, this, [&] {
            ++finished;
            sizeAtFinish = QFileInfo(path).size();
            status = job->errorStatus();
            error = job->errorString();
        });
        job->start();
        QTRY_VERIFY_WITH_TIMEOUT(job.isNull(), 60000);
        QCOMPARE(finished, 1);
        file.close();

        if (deviceFull) {
            QCOMPARE(status, SyncFileItem::NormalError);
            QVERIFY2(!error.isEmpty(), qPrintable(error));
            return;
        }
        QCOMPARE(status, SyncFileItem::NoStatus);
        // every byte was in the file when the job said it was done
        QCOMPARE(sizeAtFinish, qint64(data.size()));
        QVERIFY(readFile(path) == data);
    }

    // A file that cannot take the whole body (here: past the largest file size this process may write) fails the
    // download with the system's reason, and never counts as complete. The bytes that did land are the body's
    // start, in order: the next run goes on from them, and the whole file passes the checksum check.
    void testWriteFailureLeavesResumablePrefix()
    {
#ifndef Q_OS_UNIX
        QSKIP("needs a file size limit");
#else
        const QByteArray data = content(6 * 1024 * 1024 + 99);
        QVERIFY(_fx->putRemote(u"a.bin"_s, data));
        const auto items = discover();
        QVERIFY(find(items, u"a.bin"_s));

        constexpr rlim_t limit = 2 * 1024 * 1024 + 12345;
        rlimit previous {};
        QVERIFY(getrlimit(RLIMIT_FSIZE, &previous) == 0);
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = previous;
        lowered.rlim_cur = limit;
        QVERIFY(setrlimit(RLIMIT_FSIZE, &lowered) == 0);
        const auto run = propagate(items);
        setrlimit(RLIMIT_FSIZE, &previous);
        std::signal(SIGXFSZ, previousHandler);

        QVERIFY(run.finished);
        QCOMPARE(run.statusOf(u"a.bin"_s), SyncFileItem::NormalError);
        QCOMPARE(run.errorOf(u"a.bin"_s), qt_error_string(EFBIG));
        QVERIFY(!QFileInfo::exists(_fx->localPath(u"a.bin"_s)));
        const auto tmp = tmpFiles();
        QCOMPARE(tmp.size(), 1);
        const QByteArray partial = readFile(_fx->localPath(tmp.first()));
        QVERIFY(partial.size() > 0 && partial.size() <= qsizetype(limit));
        QVERIFY(partial == data.left(partial.size()));

        QVERIFY(_server->clearRequests());
        const auto again = propagate(discover());
        QCOMPARE(again.statusOf(u"a.bin"_s), SyncFileItem::Success);
        QVERIFY(readFile(_fx->localPath(u"a.bin"_s)) == data);
        const auto gets = requestsFor("GET", u"a.bin"_s);
        QCOMPARE(gets.size(), 1);
        QCOMPARE(header(gets.first(), u"Range"_s), u"bytes=%1-"_s.arg(partial.size()));
        QVERIFY(tmpFiles().isEmpty());
#endif
    }

    // The answer has ended, its whole body waiting in the reply, before a byte of it reaches the file; then the
    // file takes only part of it (a file size limit below the body). The job still ends, once, with the system's
    // reason: whether the body goes to the file at once or as the bandwidth quota lets it through, written in the
    // background or directly.
    void testWriteFailsAfterTheAnswerEnded_data()
    {
        QTest::addColumn<bool>("writeBehind");
        QTest::addColumn<int>("quota"); // bytes per grant; 0: one grant for the whole body

        QTest::newRow("in the background, at once") << true << 0;
        QTest::newRow("in the background, in quota steps") << true << 2000;
        QTest::newRow("directly, at once") << false << 0;
        QTest::newRow("directly, in quota steps") << false << 2000;
    }

    void testWriteFailsAfterTheAnswerEnded()
    {
#ifndef Q_OS_UNIX
        QSKIP("needs a file size limit");
#else
        QFETCH(bool, writeBehind);
        QFETCH(int, quota);
        // small enough to wait whole in the reply of a throttled download
        const QByteArray data = content(12000);
        QVERIFY(_fx->putRemote(u"a.bin"_s, data));
        const QString path = _fx->localPath(u".a.bin.~1"_s);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Unbuffered));

        QPointer<GETFileJob> job
            = new GETFileJob(_fx->account(), _fx->remoteRoot() + u"a.bin"_s, &file, {}, {}, 0);
        job->setWriteBehind(writeBehind);
        job->setDecompressionThresholdBase(data.size());
        int finished = 0;
        SyncFileItem::Status status = SyncFileItem::NoStatus;
        QString error;
        connect(job.data(), &GETFileJob::finishedSignal, this, [&] {
            ++finished;
            status = job->errorStatus();
            error = job->errorString();
        });
        // no quota yet: nothing is read until the answer has ended
        job->setBandwidthLimited(true);
        job->start();
        QTRY_VERIFY_WITH_TIMEOUT(job && job->reply() && job->reply()->isFinished(), 30000);
        QCOMPARE(job->reply()->bytesAvailable(), qint64(data.size()));
        QCOMPARE(finished, 0);

        constexpr rlim_t limit = 5000;
        // grants as the bandwidth manager hands them out
        QTimer grants;
        connect(&grants, &QTimer::timeout, this, [&job, quota] {
            if (job) {
                job->giveBandwidthQuota(quota);
            }
        });
        bool ended = false;
        {
            // (nothing is reported while the limit holds: it holds for the test's own log too)
            FileSizeLimit fileSizeLimit(limit);
            QVERIFY(fileSizeLimit.ok());
            if (quota == 0) {
                job->giveBandwidthQuota(data.size());
            } else {
                grants.start(10);
            }
            ended = QTest::qWaitFor([&job] { return job.isNull(); }, 30000);
            grants.stop();
        }
        file.close();

        QVERIFY2(ended, "the job never ended");
        QCOMPARE(finished, 1);
        QCOMPARE(status, SyncFileItem::NormalError);
        QCOMPARE(error, qt_error_string(EFBIG));
        // what did land is the body's start
        const QByteArray partial = readFile(path);
        QVERIFY(partial.size() <= qsizetype(limit));
        QVERIFY(partial == data.left(partial.size()));
#endif
    }

    // A download whose file cannot take the whole body fails with the system's reason and leaves the target alone,
    // also when the answer names neither its length nor a checksum (the write failure is then the only sign that
    // the file is short). The next run goes on from the bytes that landed.
    void testShortFileIsNeverMovedIntoPlace_data()
    {
        QTest::addColumn<bool>("sized");
        QTest::newRow("answer with length and checksum") << true;
        QTest::newRow("answer without length or checksum") << false;
    }

    void testShortFileIsNeverMovedIntoPlace()
    {
#ifndef Q_OS_UNIX
        QSKIP("needs a file size limit");
#else
        QFETCH(bool, sized);
        // below the size from which a body comes on a connection of its own
        const QByteArray data = content(900 * 1000);
        QVERIFY(_fx->putRemote(u"a.bin"_s, data));
        const auto items = discover();
        QVERIFY(find(items, u"a.bin"_s));
        if (!sized) {
            auto rule = fault(u"GET"_s, u"Sync/a\\.bin$"_s, u"status"_s);
            rule.insert(u"status"_s, 200);
            rule.insert(u"body"_s, QString::fromLatin1(data));
            rule.insert(u"headers"_s,
                QJsonObject { { u"ETag"_s, u"\""_s + QString::fromUtf8(_fx->remoteEtag(u"a.bin"_s)) + u"\""_s } });
            rule.insert(u"unsized"_s, true);
            QVERIFY(_server->addFault(rule));
        }

        constexpr rlim_t limit = 600 * 1000;
        SyncFixture::Propagation run;
        {
            FileSizeLimit fileSizeLimit(limit);
            QVERIFY(fileSizeLimit.ok());
            run = propagate(items);
        }
        QVERIFY(run.finished);
        QCOMPARE(run.statusOf(u"a.bin"_s), SyncFileItem::NormalError);
        QCOMPARE(run.errorOf(u"a.bin"_s), qt_error_string(EFBIG));
        QVERIFY(!QFileInfo::exists(_fx->localPath(u"a.bin"_s)));
        const auto tmp = tmpFiles();
        QCOMPARE(tmp.size(), 1);
        const QByteArray partial = readFile(_fx->localPath(tmp.first()));
        QVERIFY(partial.size() > 0 && partial.size() <= qsizetype(limit));
        QVERIFY(partial == data.left(partial.size()));

        const auto again = propagate(discover());
        QCOMPARE(again.statusOf(u"a.bin"_s), SyncFileItem::Success);
        QVERIFY(readFile(_fx->localPath(u"a.bin"_s)) == data);
        QVERIFY(tmpFiles().isEmpty());
#endif
    }

    // A body that ends before the listed size is no download, however the answer ended: without a length (the
    // connection closed early, a middle box) or with a length that is short itself. Nothing is put in place, the
    // bytes that came stay for the next run, which fetches the rest. A file that changed on the server since the
    // listing comes under another ETag: its own length vouches for it, and without one the next run lists it anew.
    void testBodyShorterThanListed_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("sized");
        QTest::addColumn<bool>("changedOnServer");
        QTest::addColumn<bool>("accepted");

        QTest::newRow("no length, cut in half") << 200000 << false << false << false;
        // a body this large comes through the transfer library
        QTest::newRow("no length, cut in half, large") << 20 * 1000 * 1000 << false << false << false;
        QTest::newRow("announced length cut in half") << 200000 << true << false << false;
        QTest::newRow("changed on the server, with its length") << 200000 << true << true << true;
        QTest::newRow("changed on the server, no length") << 200000 << false << true << false;
    }

    void testBodyShorterThanListed()
    {
        QFETCH(int, size);
        QFETCH(bool, sized);
        QFETCH(bool, changedOnServer);
        QFETCH(bool, accepted);

        const bool large = size > 1000 * 1000;
        const QByteArray listed = large ? QByteArray(size, 'x') : content(size);
        QVERIFY(_fx->putRemote(u"a.bin"_s, listed));
        const auto items = discover();
        const auto item = find(items, u"a.bin"_s);
        QVERIFY(item);
        QCOMPARE(item->_size, qint64(listed.size()));

        QByteArray served = listed.left(size / 2);
        if (changedOnServer) {
            served = content(size / 2, 'A');
            QVERIFY(_fx->putRemote(u"a.bin"_s, served));
        }
        const QByteArray onServer = changedOnServer ? served : listed;
        // no checksum goes with the answer: the length is all that could tell
        auto rule = fault(u"GET"_s, u"Sync/a\\.bin$"_s, u"status"_s);
        if (large) {
            rule.insert(u"action"_s, u"raw"_s);
            rule.insert(u"raw"_s,
                QJsonArray { QJsonObject { { u"text"_s, u"HTTP/1.1 200 OK\r\nETag: \"{etag}\"\r\n\r\n"_s } },
                    QJsonObject { { u"fill"_s, size / 2 }, { u"fill_char"_s, u"x"_s } } });
            rule.insert(u"then"_s, u"close"_s);
        } else {
            rule.insert(u"status"_s, 200);
            rule.insert(u"body"_s, QString::fromLatin1(served));
            rule.insert(u"headers"_s,
                QJsonObject { { u"ETag"_s, u"\""_s + QString::fromUtf8(_fx->remoteEtag(u"a.bin"_s)) + u"\""_s } });
            rule.insert(u"unsized"_s, !sized);
        }
        QVERIFY(_server->addFault(rule));

        const auto run = propagate(items);
        QVERIFY(run.finished);
        SyncJournalFileRecord record;
        if (accepted) {
            QCOMPARE(run.statusOf(u"a.bin"_s), SyncFileItem::Success);
            QCOMPARE(readFile(_fx->localPath(u"a.bin"_s)), served);
            QVERIFY(_fx->journal().getFileRecord(u"a.bin"_s, &record) && record.isValid());
            QCOMPARE(record._fileSize, qint64(served.size()));
            QCOMPARE(record._etag, _fx->remoteEtag(u"a.bin"_s));
            return;
        }
        QCOMPARE(run.statusOf(u"a.bin"_s), SyncFileItem::SoftError);
        QCOMPARE(run.errorOf(u"a.bin"_s), u"The file could not be downloaded completely."_s);
        QVERIFY(!QFileInfo::exists(_fx->localPath(u"a.bin"_s)));
        QVERIFY(_fx->journal().getFileRecord(u"a.bin"_s, &record));
        QVERIFY(!record.isValid());
        QString error;
        QCOMPARE(_fx->remoteTree(&error).value(u"a.bin"_s), onServer);
        const auto tmp = tmpFiles();
        if (changedOnServer) {
            // bytes of a version nobody listed: of no use to the next run
            QVERIFY(tmp.isEmpty());
            QVERIFY(!_fx->journal().getDownloadInfo(u"a.bin"_s)._valid);
        } else {
            QCOMPARE(tmp.size(), 1);
            QCOMPARE(readFile(_fx->localPath(tmp.first())), served);
            QVERIFY(_fx->journal().getDownloadInfo(u"a.bin"_s)._valid);
        }

        QVERIFY(_server->clearFaults());
        QVERIFY(_server->clearRequests());
        const auto again = propagate(discover());
        QCOMPARE(again.statusOf(u"a.bin"_s), SyncFileItem::Success);
        QCOMPARE(readFile(_fx->localPath(u"a.bin"_s)), onServer);
        QVERIFY(_fx->journal().getFileRecord(u"a.bin"_s, &record) && record.isValid());
        QCOMPARE(record._fileSize, qint64(onServer.size()));
        QCOMPARE(record._etag, _fx->remoteEtag(u"a.bin"_s));
        QVERIFY(tmpFiles().isEmpty());
        QVERIFY(!_fx->journal().getDownloadInfo(u"a.bin"_s)._valid);
        if (!changedOnServer) {
            // the next run asked for the rest only
            const auto gets = requestsFor("GET", u"a.bin"_s);
            QVERIFY(!gets.isEmpty());
            QCOMPARE(header(gets.last(), u"Range"_s), u"bytes=%1-"_s.arg(size / 2));
        }
    }

    void testBandwidthQuotaAndChoke()
    {
        const QByteArray data = content(200000);
        QVERIFY(_fx->putRemote(u"a.txt"_s, data));
        QBuffer device;
        QVERIFY(device.open(QIODevice::WriteOnly));
        QPointer<GETFileJob> job = new GETFileJob(_fx->account(), _fx->remoteRoot() + u"a.txt"_s, &device, {}, {}, 0);
        QSignalSpy finished(job.data(), &GETFileJob::finishedSignal);
        job->setBandwidthLimited(true);
        job->start();

        // the body waits in the reply: no quota, no byte
        QTRY_VERIFY_WITH_TIMEOUT(job->reply() && job->reply()->bytesAvailable() > 0, 30000);
        QCoreApplication::processEvents();
        QCOMPARE(device.size(), 0);

        job->giveBandwidthQuota(5000);
        QTRY_COMPARE_WITH_TIMEOUT(device.size(), 5000, 30000);

        // choked, nothing moves even without a limit
        job->setChoked(true);
        job->setBandwidthLimited(false);
        QCoreApplication::processEvents();
        QCOMPARE(device.size(), 5000);
        QVERIFY(finished.isEmpty());

        job->setChoked(false);
        QTRY_VERIFY_WITH_TIMEOUT(job.isNull(), 30000);
        QCOMPARE(finished.size(), 1);
        QCOMPARE(device.data(), data);
    }

    // --- checksums --------------------------------------------------------------------------------------------

    void testChecksumMismatch_data()
    {
        QTest::addColumn<QString>("serverVersion");
        QTest::addColumn<bool>("serverAgreesAfterRecalculation");
        QTest::addColumn<int>("patches");
        QTest::addColumn<SyncFileItem::Status>("status");

        QTest::newRow("recalculated checksum matches") << u"34.0.4"_s << true << 1 << SyncFileItem::Success;
        QTest::newRow("recalculated checksum differs") << u"24.0.0"_s << false << 1 << SyncFileItem::SoftError;
        QTest::newRow("server too old to recalculate") << u"23.0.9"_s << true << 0 << SyncFileItem::SoftError;
    }

    void testChecksumMismatch()
    {
        QFETCH(QString, serverVersion);
        QFETCH(bool, serverAgreesAfterRecalculation);
        QFETCH(int, patches);
        QFETCH(SyncFileItem::Status, status);

        const QByteArray old = content(3000, 'o');
        QVERIFY(_fx->writeBoth(u"a.txt"_s, old));
        QCOMPARE(_fx->recordSyncedState(), QString());
        // the server announces a checksum that does not fit the bytes it sends
        const QByteArray newer = content(4000, 'n');
        const QByteArray wrong = "SHA1:0000000000000000000000000000000000000000";
        QVERIFY(_server
                    ->request("PUT", _fx->remoteUrl(u"a.txt"_s), newer,
                        { { "X-KQ-MTime", "1700000500" }, { "KQ-Checksum", wrong } })
                    .status
            < 300);
        if (!serverAgreesAfterRecalculation) {
            auto rule = fault(u"PATCH"_s, u"Sync/a\\.txt$"_s, u"status"_s);
            rule.insert(u"status"_s, 200);
            rule.insert(u"headers"_s, QJsonObject { { u"KQ-Checksum"_s, QString::fromLatin1(wrong) } });
            QVERIFY(_server->addFault(rule));
        }
        _fx->account()->setServerVersion(serverVersion);
        QVERIFY(_server->clearRequests());

        const auto run = propagate(discover());
        QCOMPARE(run.statusOf(u"a.txt"_s), status);
        const auto patchRequests = requestsFor("PATCH", u"a.txt"_s);
        QCOMPARE(patchRequests.size(), patches);
        if (patches > 0) {
            QCOMPARE(header(patchRequests.first(), u"X-Recalculate-Hash"_s), u"SHA1"_s);
        }
        if (status == SyncFileItem::Success) {
            QCOMPARE(readFile(_fx->localPath(u"a.txt"_s)), newer);
            SyncJournalFileRecord record;
            QVERIFY(_fx->journal().getFileRecord(u"a.txt"_s, &record));
            QCOMPARE(record._checksumHeader, sha1Header(newer));
        } else {
            // the target keeps its content and the download is thrown away
            QCOMPARE(readFile(_fx->localPath(u"a.txt"_s)), old);
            QVERIFY(tmpFiles().isEmpty());
            QVERIFY(run.anotherSyncNeeded);
            QVERIFY(run.errorOf(u"a.txt"_s).contains(u"checksum"_s, Qt::CaseInsensitive));
        }
    }

    // The reply vouches with one type, the account keeps another: both come from the bytes as they arrived, and
    // a vouched checksum that does not fit the bytes fails the download, whichever type it is.
    void testChecksumTypes_data()
    {
        QTest::addColumn<QByteArray>("uploadedChecksum");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<bool>("vouchedRight");

        QTest::newRow("server's SHA1, kept as SHA1") << QByteArray() << QByteArray("SHA1") << true;
        QTest::newRow("vouched MD5, kept as SHA1") << QByteArray("MD5") << QByteArray("SHA1") << true;
        QTest::newRow("vouched MD5, kept as SHA256") << QByteArray("MD5") << QByteArray("SHA256") << true;
        QTest::newRow("vouched SHA256, kept as SHA1") << QByteArray("SHA256") << QByteArray("SHA1") << true;
        QTest::newRow("wrong MD5") << QByteArray("MD5") << QByteArray("SHA1") << false;
        QTest::newRow("wrong SHA1") << QByteArray("SHA1") << QByteArray("SHA256") << false;
    }

    void testChecksumTypes()
    {
        QFETCH(QByteArray, uploadedChecksum);
        QFETCH(QByteArray, contentType);
        QFETCH(bool, vouchedRight);

        auto capabilities = _capabilities;
        auto checksums = capabilities.value(u"checksums"_s).toMap();
        checksums.insert(u"preferredUploadType"_s, QString::fromLatin1(contentType));
        capabilities.insert(u"checksums"_s, checksums);
        _fx->account()->setCapabilities(capabilities);

        // several reads of the reply and several digest chunks
        const QByteArray data = content(3 * 1024 * 1024 + 4321);
        QByteArray vouched;
        if (!uploadedChecksum.isEmpty()) {
            vouched = checksumHeader(uploadedChecksum, vouchedRight ? data : data.left(data.size() - 1));
        }
        QVERIFY(putRemoteVouched(u"a.bin"_s, data, vouched));
        // a server that could recalculate its checksum would agree with the bytes it sent
        _fx->account()->setServerVersion(u"23.0.9"_s);

        const auto run = propagate(discover());
        QVERIFY(run.finished);
        if (vouchedRight) {
            QCOMPARE(run.statusOf(u"a.bin"_s), SyncFileItem::Success);
            QCOMPARE(readFile(_fx->localPath(u"a.bin"_s)), data);
            QCOMPARE(recordedChecksum(u"a.bin"_s), checksumHeader(contentType, data));
        } else {
            QCOMPARE(run.statusOf(u"a.bin"_s), SyncFileItem::SoftError);
            QVERIFY2(run.errorOf(u"a.bin"_s).contains(u"checksum"_s, Qt::CaseInsensitive),
                qPrintable(run.errorOf(u"a.bin"_s)));
            QVERIFY(!QFileInfo::exists(_fx->localPath(u"a.bin"_s)));
        }
        QVERIFY(tmpFiles().isEmpty());
    }

    // Only the rest of a resumed download arrives over the network, yet the whole file is checked: a partial file
    // that changed on the disk meanwhile is caught and thrown away, and the next run fetches the file anew.
    void testResumeChecksWholeFile_data()
    {
        QTest::addColumn<bool>("partialDamaged");
        QTest::newRow("partial intact") << false;
        QTest::newRow("partial damaged") << true;
    }

    void testResumeChecksWholeFile()
    {
        QFETCH(bool, partialDamaged);
        const QByteArray data = content(1000000);
        QVERIFY(interruptedDownload(data, 50000) > 0);
        const QString tmp = tmpFiles().first();
        if (partialDamaged) {
            QVERIFY(overwriteStart(_fx->localPath(tmp), "XXXX"));
        }

        QVERIFY(_server->clearRequests());
        const auto run = propagate(discover());
        QVERIFY(run.finished);
        if (!partialDamaged) {
            QCOMPARE(run.statusOf(u"a.txt"_s), SyncFileItem::Success);
            QCOMPARE(readFile(_fx->localPath(u"a.txt"_s)), data);
            QCOMPARE(recordedChecksum(u"a.txt"_s), sha1Header(data));
            return;
        }
        // a soft error, which the propagator escalates for the ranged reply
        const auto status = run.statusOf(u"a.txt"_s);
        QVERIFY2(status == SyncFileItem::SoftError || status == SyncFileItem::NormalError,
            qPrintable(QString::number(int(status))));
        QVERIFY2(
            run.errorOf(u"a.txt"_s).contains(u"checksum"_s, Qt::CaseInsensitive), qPrintable(run.errorOf(u"a.txt"_s)));
        QVERIFY(!QFileInfo::exists(_fx->localPath(u"a.txt"_s)));
        QVERIFY(tmpFiles().isEmpty());

        const auto again = propagate(discover());
        QCOMPARE(again.statusOf(u"a.txt"_s), SyncFileItem::Success);
        QCOMPARE(readFile(_fx->localPath(u"a.txt"_s)), data);
    }

    // A server that answers the resumed request with the whole file: the partial file is started over, and so
    // are the digests, which then cover the whole file again. A damaged partial file does not matter any more.
    void testServerIgnoringRangeStartsOver()
    {
        const QByteArray data = content(1000000);
        QVERIFY(interruptedDownload(data, 50000) > 0);
        QVERIFY(overwriteStart(_fx->localPath(tmpFiles().first()), "XXXX"));
        const auto items = discover();
        const auto item = find(items, u"a.txt"_s);
        QVERIFY(item);

        auto rule = fault(u"GET"_s, u"Sync/a\\.txt$"_s, u"status"_s);
        rule.insert(u"status"_s, 200);
        rule.insert(u"body"_s, QString::fromLatin1(data));
        rule.insert(u"headers"_s,
            QJsonObject { { u"ETag"_s, QString::fromLatin1('"' + item->_etag + '"') },
                { u"KQ-Checksum"_s, QString::fromLatin1(sha1Header(data)) },
                { u"Content-Type"_s, u"application/octet-stream"_s } });
        QVERIFY(_server->addFault(rule));
        QVERIFY(_server->clearRequests());

        const auto run = propagate(items);
        QVERIFY(run.finished);
        QCOMPARE(run.statusOf(u"a.txt"_s), SyncFileItem::Success);
        QCOMPARE(readFile(_fx->localPath(u"a.txt"_s)), data);
        QCOMPARE(recordedChecksum(u"a.txt"_s), sha1Header(data));
        QVERIFY(tmpFiles().isEmpty());
    }

    // --- conflicts and local changes --------------------------------------------------------------------------

    void testConflict_data()
    {
        QTest::addColumn<bool>("sameContent");
        QTest::addColumn<bool>("withChecksum");
        QTest::addColumn<int>("gets");

        QTest::newRow("same content, checksum compared") << true << true << 0;
        QTest::newRow("same content, compared after download") << true << false << 1;
        QTest::newRow("different content") << false << true << 1;
    }

    void testConflict()
    {
        QFETCH(bool, sameContent);
        QFETCH(bool, withChecksum);
        QFETCH(int, gets);

        const QByteArray remote = content(6000, 'r');
        const QByteArray local = sameContent ? remote : content(6000, 'l');
        QVERIFY(_fx->writeLocal(u"a.txt"_s, local, 1700000100));
        QVERIFY(_fx->putRemote(u"a.txt"_s, remote, 1700000200));
        auto items = discover();
        const auto item = find(items, u"a.txt"_s);
        QVERIFY(item);
        QCOMPARE(item->_instruction, ROdidEnums::RODID_INSTRUCTION_CONFLICT);
        if (!withChecksum) {
            item->_checksumHeader.clear();
        }
        QVERIFY(_server->clearRequests());

        const auto run = propagate(items);
        QCOMPARE(run.statusOf(u"a.txt"_s), sameContent ? SyncFileItem::Success : SyncFileItem::Conflict);
        QCOMPARE(requestsFor("GET", u"a.txt"_s).size(), gets);
        QCOMPARE(readFile(_fx->localPath(u"a.txt"_s)), remote);
        const auto copies = QDir(_fx->localRoot()).entryList({ u"*conflicted copy*"_s }, QDir::Files);
        if (sameContent) {
            QVERIFY2(copies.isEmpty(), qPrintable(copies.join(u", ")));
            QCOMPARE(FileSystem::getModTime(_fx->localPath(u"a.txt"_s)), qint64(1700000200));
        } else {
            QCOMPARE(copies.size(), 1);
            QCOMPARE(readFile(_fx->localPath(copies.first())), local);
            QVERIFY(_fx->journal().conflictRecord(copies.first().toUtf8()).isValid());
        }
        SyncJournalFileRecord record;
        QVERIFY(_fx->journal().getFileRecord(u"a.txt"_s, &record));
        QCOMPARE(record._modtime, qint64(1700000200));
    }

    // The local edit cannot be set aside (a copy of that name is there from earlier): the download is given up
    // without leaving its temporary file, and the next run tries again.
    void testConflictCopyRefusedRemovesTheDownload()
    {
        QVERIFY(_fx->writeLocal(u"a.txt"_s, "the user's edit", 1700000100));
        QVERIFY(_fx->putRemote(u"a.txt"_s, content(6000, 'r'), 1700000200));
        const bool withUser = _fx->account()->capabilities().uploadConflictFiles();
        const QString copy = Utility::makeConflictFileName(u"a.txt"_s, Utility::qDateTimeFromTime_t(1700000100),
            withUser ? _fx->account()->davDisplayName() : QString());
        QVERIFY(_fx->writeLocal(copy, "an earlier copy"));
        auto items = discover();
        QCOMPARE(find(items, u"a.txt"_s)->_instruction, ROdidEnums::RODID_INSTRUCTION_CONFLICT);

        const auto run = propagate(items);
        QCOMPARE(run.statusOf(u"a.txt"_s), SyncFileItem::SoftError);
        QCOMPARE(readFile(_fx->localPath(u"a.txt"_s)), QByteArray("the user's edit"));
        QCOMPARE(readFile(_fx->localPath(copy)), QByteArray("an earlier copy"));
        QVERIFY2(tmpFiles().isEmpty(), qPrintable(tmpFiles().join(u", ")));
    }

    void testLocalEditIsNotOverwritten()
    {
        QVERIFY(_fx->writeBoth(u"a.txt"_s, "original"));
        QCOMPARE(_fx->recordSyncedState(), QString());
        QVERIFY(_fx->putRemote(u"a.txt"_s, "the server's new version", 1700000900));
        const auto items = discover();
        QCOMPARE(find(items, u"a.txt"_s)->_instruction, ROdidEnums::RODID_INSTRUCTION_SYNC);

        // the user saves between discovery and the end of the download
        QVERIFY(_fx->writeLocal(u"a.txt"_s, "the user's edit", 1700000950));
        const auto run = propagate(items);
        QCOMPARE(run.statusOf(u"a.txt"_s), SyncFileItem::SoftError);
        QCOMPARE(run.errorOf(u"a.txt"_s), u"File has changed since discovery"_s);
        QVERIFY(run.anotherSyncNeeded);
        QCOMPARE(readFile(_fx->localPath(u"a.txt"_s)), QByteArray("the user's edit"));
        SyncJournalFileRecord record;
        QVERIFY(_fx->journal().getFileRecord(u"a.txt"_s, &record));
        QCOMPARE(record._checksumHeader, sha1Header("original"));

        // the next run sees both changes: the server's version comes down, the user's edit goes aside
        const auto next = propagate(discover());
        QCOMPARE(next.statusOf(u"a.txt"_s), SyncFileItem::Conflict);
        QCOMPARE(readFile(_fx->localPath(u"a.txt"_s)), QByteArray("the server's new version"));
        const auto copies = QDir(_fx->localRoot()).entryList({ u"*conflicted copy*"_s }, QDir::Files);
        QCOMPARE(copies.size(), 1);
        QCOMPARE(readFile(_fx->localPath(copies.first())), QByteArray("the user's edit"));
    }

    // The user saves the file after the last look before the download replaces it, in place or through a file
    // renamed over it: the download still comes in, and the user's version stays as a conflict copy.
    void testLocalWriteJustBeforeTheReplacement_data()
    {
        QTest::addColumn<QString>("write");
        QTest::newRow("untouched") << u"none"_s;
        QTest::newRow("rewritten in place") << u"in place"_s;
        QTest::newRow("saved through a rename") << u"rename"_s;
    }

    void testLocalWriteJustBeforeTheReplacement()
    {
        QFETCH(QString, write);
        QVERIFY(_fx->writeBoth(u"a.txt"_s, "original"));
        QCOMPARE(_fx->recordSyncedState(), QString());
        const QByteArray remote = content(5000, 'r');
        const QByteArray edit = content(9322, 'u');
        QVERIFY(_fx->putRemote(u"a.txt"_s, remote, 1700000900));
        const auto items = discover();
        QCOMPARE(find(items, u"a.txt"_s)->_instruction, ROdidEnums::RODID_INSTRUCTION_SYNC);

        int calls = 0;
        const auto run = _fx->runPropagation(items, [&](CorvelPropagator *propagator, const SyncFileItemPtr &item) {
            auto *job = static_cast<PropagateDownloadFile *>(downloadJobFor(propagator, item));
            if (job) {
                job->setBeforeReplaceHook([&](const QString &target) {
                    ++calls;
                    if (write == u"in place"_s) {
                        QFile file(target);
                        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
                        QCOMPARE(file.write(edit), edit.size());
                    } else if (write == u"rename"_s) {
                        QFile file(target + u".save"_s);
                        QVERIFY(file.open(QIODevice::WriteOnly));
                        QCOMPARE(file.write(edit), edit.size());
                        file.close();
                        QString error;
                        QVERIFY2(
                            FileSystem::uncheckedRenameReplace(file.fileName(), target, &error), qPrintable(error));
                    }
                });
            }
            return job;
        });
        QCOMPARE(calls, 1);
        QCOMPARE(readFile(_fx->localPath(u"a.txt"_s)), remote);
        const auto copies = QDir(_fx->localRoot()).entryList({ u"*conflicted copy*"_s }, QDir::Files);
        if (write == u"none"_s) {
            QCOMPARE(run.statusOf(u"a.txt"_s), SyncFileItem::Success);
            QVERIFY2(copies.isEmpty(), qPrintable(copies.join(u", ")));
        } else {
            QCOMPARE(run.statusOf(u"a.txt"_s), SyncFileItem::Conflict);
            QCOMPARE(copies.size(), 1);
            QCOMPARE(readFile(_fx->localPath(copies.first())), edit);
            QVERIFY(_fx->journal().conflictRecord(copies.first().toUtf8()).isValid());
            QVERIFY(run.anotherSyncNeeded);
        }
        QVERIFY2(tmpFiles().isEmpty(), qPrintable(tmpFiles().join(u", ")));
        SyncJournalFileRecord record;
        QVERIFY(_fx->journal().getFileRecord(u"a.txt"_s, &record));
        QCOMPARE(record._checksumHeader, sha1Header(remote));
    }

    // --- read-only files --------------------------------------------------------------------------------------

    void testReadOnly_data()
    {
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<QString>("lockOwner");
        QTest::addColumn<int>("lockType");
        QTest::addColumn<bool>("writable");

        QTest::newRow("may write") << QString() << QString() << -1 << true;
        QTest::newRow("only read permission") << u"RG"_s << QString() << -1 << false;
        // only "W" lets the content change: deleting, renaming or moving the file does not
        QTest::newRow("every permission but write") << u"RGDNV"_s << QString() << -1 << false;
        QTest::newRow("write and the others") << u"RGDNVW"_s << QString() << -1 << true;
        QTest::newRow("only write") << u"RGW"_s << QString() << -1 << true;
        QTest::newRow("own token lock without write") << u"RGDNV"_s << u"alice"_s << 2 << false;
        QTest::newRow("locked by another user") << QString() << u"bob"_s << 0 << false;
        QTest::newRow("locked by an app") << QString() << u"alice"_s << 1 << false;
        QTest::newRow("own user lock") << QString() << u"alice"_s << 0 << true;
        QTest::newRow("own token lock") << QString() << u"alice"_s << 2 << true;
        QTest::newRow("token lock of another user") << QString() << u"bob"_s << 2 << false;
    }

    void testReadOnly()
    {
        QFETCH(QString, permissions);
        QFETCH(QString, lockOwner);
        QFETCH(int, lockType);
        QFETCH(bool, writable);

        QVERIFY(_fx->putRemote(u"a.txt"_s, "content"));
        if (!permissions.isEmpty()) {
            QVERIFY(_server->setConfig({ { u"permissions"_s,
                QJsonObject { { u"alice"_s, QJsonObject { { _fx->remoteRoot() + u"a.txt"_s, permissions } } } } } }));
        }
        if (!lockOwner.isEmpty()) {
            QVERIFY(lockOnServer(u"a.txt"_s, lockOwner, lockType));
        }
        const auto items = discover();
        const auto item = find(items, u"a.txt"_s);
        QVERIFY(item);
        QCOMPARE(item->_lockStatus == SyncFileItemEnums::LockStatus::LockedItem, !lockOwner.isEmpty());

        const auto run = propagate(items);
        QCOMPARE(run.statusOf(u"a.txt"_s), SyncFileItem::Success);
        QCOMPARE(readFile(_fx->localPath(u"a.txt"_s)), QByteArray("content"));
        QCOMPARE(ownerCanWrite(_fx->localPath(u"a.txt"_s)), writable);
    }

    // A placeholder made for a server file follows the same rule: without "W" it is read-only, whatever else the
    // server allows.
    void testPlaceholderReadOnly_data()
    {
        QTest::addColumn<QString>("permissions");
        QTest::addColumn<bool>("writable");

        QTest::newRow("every permission but write") << u"RGDNV"_s << false;
        QTest::newRow("write and the others") << u"RGDNVW"_s << true;
        QTest::newRow("only read permission") << u"RG"_s << false;
    }

    void testPlaceholderReadOnly()
    {
        QFETCH(QString, permissions);
        QFETCH(bool, writable);

        _fx->options()._vfs = QSharedPointer<PlaceholderVfs>::create(_fx->localRoot());
        QVERIFY(_fx->putRemote(u"a.txt"_s, "content"));
        QVERIFY(_server->setConfig({ { u"permissions"_s,
            QJsonObject { { u"alice"_s, QJsonObject { { _fx->remoteRoot() + u"a.txt"_s, permissions } } } } } }));
        const auto items = discover();
        const auto placeholder = PlaceholderVfs::placeholderPath(u"a.txt"_s);
        const auto item = find(items, placeholder);
        QVERIFY(item);
        QCOMPARE(item->_type, ROdidEnums::ItemTypeVirtualFile);

        const auto run = propagate(items);
        QCOMPARE(run.statusOf(placeholder), SyncFileItem::Success);
        QVERIFY(QFileInfo::exists(_fx->localPath(placeholder)));
        QVERIFY(!QFileInfo::exists(_fx->localPath(u"a.txt"_s)));
        QCOMPARE(ownerCanWrite(_fx->localPath(placeholder)), writable);
    }

    // --- large bodies through the transfer library -----------------------------------------------------------

    // The HTTPS test server with its self-signed certificate; started once.
    BrelmontTestServer *tlsServer()
    {
        if (!_tlsServer) {
            BrelmontTestServer::Options options;
            options.https = true;
            auto started = std::make_unique<BrelmontTestServer>(options);
            if (!started->start()) {
                qWarning() << started->errorString();
                return nullptr;
            }
            _tlsServer = std::move(started);
        }
        return _tlsServer.get();
    }

    // An account of alice on the HTTPS server that trusts its certificate as approved before.
    AccountPtr tlsAccount(BrelmontTestServer &server)
    {
        auto account = Account::create();
        account->setUrl(server.url());
        account->setCredentials(new QuietCredentials(u"alice"_s, u"secret"_s));
        account->setDavUser(u"alice"_s);
        account->setSslErrorHandler(new ApprovedCertificatesOnly);
        account->setApprovedCerts({ QSslCertificate(server.certificatePem()) });
        return account;
    }

    // Runs a GETFileJob of the DAV path into the file; with a known size it is the large body of a sync.
    static GetOutcome runGet(const AccountPtr &account, const QString &davPath, QFile *file, qint64 knownSize)
    {
        GetOutcome outcome;
        QPointer<GETFileJob> job = new GETFileJob(account, davPath, file, {}, {}, 0);
        if (knownSize >= 0) {
            job->setDecompressionThresholdBase(knownSize);
        }
        QObject::connect(job.data(), &GETFileJob::finishedSignal, job.data(), [&outcome, job] {
            outcome.finished = true;
            outcome.errorStatus = job->errorStatus();
            outcome.errorString = job->errorString();
            if (auto *reply = job->reply()) {
                outcome.error = reply->error();
                outcome.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            }
        });
        job->start();
        outcome.direct = job->reply() && job->reply()->inherits("Quarn::CurlReply");
        if (!QTest::qWaitFor([&job] { return job.isNull(); }, 60000)) {
            qWarning() << "the download did not end";
        }
        return outcome;
    }

    // A large body of the account's own server comes through the transfer library, over HTTP and HTTPS alike,
    // and lands byte for byte. A connection that breaks off mid-body is seen as broken: the job asks for the rest
    // of the same version and the file is whole, or, when every body breaks off, the download fails and the file
    // holds nothing but a prefix of the data.
    void testLargeBodyOnOwnConnection_data()
    {
        QTest::addColumn<bool>("https");
        // body bytes after which the server closes the connection; 0: never
        QTest::addColumn<int>("cutAfter");
        // how many bodies are cut; -1: all
        QTest::addColumn<int>("cuts");

        QTest::newRow("http") << false << 0 << 0;
        QTest::newRow("https") << true << 0 << 0;
        QTest::newRow("http, cut once") << false << 1500001 << 1;
        QTest::newRow("https, cut once") << true << 1500001 << 1;
        QTest::newRow("http, cut twice, early") << false << 17 << 2;
        QTest::newRow("http, always cut") << false << 1200007 << -1;
        QTest::newRow("https, always cut") << true << 1200007 << -1;
    }

    void testLargeBodyOnOwnConnection()
    {
        QFETCH(bool, https);
        QFETCH(int, cutAfter);
        QFETCH(int, cuts);

        BrelmontTestServer *server = https ? tlsServer() : _server.get();
        QVERIFY(server);
        const AccountPtr account = https ? tlsAccount(*server) : _fx->account();
        const QByteArray data = content(5 * 1024 * 1024 + 321, 'k');
        const QString name
            = u"big-"_s + QString::fromLatin1(QTest::currentDataTag()).remove(u' ').remove(u',') + u".bin"_s;
        const QUrl url = server->davUrl().resolved(QUrl(name));
        QCOMPARE(server->request("PUT", url, data).status, 201);
        QVERIFY(server->clearRequests());
        QVERIFY(server->clearFaults());
        if (cutAfter > 0) {
            auto rule = fault(u"GET"_s, QRegularExpression::escape(name) + u'$', u"truncate"_s, cuts);
            rule.insert(u"truncate_after"_s, cutAfter);
            QVERIFY(server->addFault(rule));
        }

        QFile file(_fx->localPath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const auto outcome = runGet(account, u"/"_s + name, &file, data.size());
        file.close();
        server->clearFaults();

        QVERIFY(outcome.finished);
        QVERIFY(outcome.direct);
        const QByteArray got = readFile(file.fileName());
        QList<QJsonObject> gets;
        const auto log = server->requests();
        for (const auto &entry : log) {
            if (entry.toObject().value(u"method"_s).toString() == u"GET"_s) {
                gets << entry.toObject();
            }
        }
        QVERIFY(!gets.isEmpty());
        // The header only the access manager adds: the body came through the transfer library, the job's
        // continuations too.
        // (Once these are used up, the base's one retry goes through the access manager.)
        const qsizetype directGets = cuts >= 0 ? gets.size() : 2;
        QVERIFY(gets.size() >= directGets);
        for (qsizetype i = 0; i < directGets; ++i) {
            QCOMPARE(header(gets.at(i), u"Accept-Encoding"_s), QString());
            QVERIFY(!header(gets.at(i), u"Authorization"_s).isEmpty());
        }
        if (cuts >= 0) {
            QCOMPARE(outcome.errorStatus, SyncFileItem::NoStatus);
            QCOMPARE(outcome.error, QNetworkReply::NoError);
            QVERIFY(got == data);
            QCOMPARE(gets.size(), 1 + cuts);
            // each continuation asks for the rest only, from the version the first answer named
            for (qsizetype i = 1; i < gets.size(); ++i) {
                QCOMPARE(header(gets.at(i), u"Range"_s), u"bytes=%1-"_s.arg(i * cutAfter));
            }
            return;
        }
        // never a file that passes for whole: the broken connection is the job's error
        QCOMPARE(outcome.error, QNetworkReply::RemoteHostClosedError);
        QVERIFY(!outcome.errorString.isEmpty());
        QVERIFY(got.size() < data.size());
        QVERIFY(got == data.left(got.size()));
        QVERIFY(gets.size() > 1);
    }

    // A large body that the account's own server redirects to another of its addresses keeps to the transfer
    // library after the redirect, with the account's credentials; a redirect to another server is followed by
    // the access manager, without them.
    void testLargeBodyRedirected_data()
    {
        QTest::addColumn<bool>("sameServer");
        QTest::newRow("same server") << true;
        QTest::newRow("other server") << false;
    }

    void testLargeBodyRedirected()
    {
        QFETCH(bool, sameServer);
        const QByteArray data = content(2 * 1024 * 1024 + 5, 'a');
        BrelmontTestServer other;
        if (!sameServer) {
            QVERIFY2(other.start(), qPrintable(other.errorString()));
        }
        BrelmontTestServer *target = sameServer ? _server.get() : &other;
        const QString name = sameServer ? u"moved-here.bin"_s : u"moved-away.bin"_s;
        const QUrl targetUrl = target->davUrl().resolved(QUrl(name));
        QCOMPARE(target->request("PUT", targetUrl, data).status, 201);
        if (!sameServer) {
            // the other server takes the anonymous request
            auto open = fault(u"GET"_s, QRegularExpression::escape(name) + u'$', u"status"_s);
            open.insert(u"status"_s, 200);
            open.insert(u"body"_s, QString::fromLatin1(data));
            open.insert(u"headers"_s, QJsonObject { { u"ETag"_s, u"\"away\""_s } });
            QVERIFY(target->clearRequests());
            QVERIFY(target->addFault(open));
        }
        QVERIFY(_server->clearRequests());
        QVERIFY(_server->clearFaults());
        auto rule = fault(u"GET"_s, u"asked-for\\.bin$"_s, u"status"_s);
        rule.insert(u"status"_s, 302);
        rule.insert(u"headers"_s, QJsonObject { { u"Location"_s, targetUrl.toString() } });
        QVERIFY(_server->addFault(rule));

        QFile file(_fx->localPath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const auto outcome = runGet(_fx->account(), u"/asked-for.bin"_s, &file, data.size());
        file.close();
        _server->clearFaults();
        target->clearFaults();

        QVERIFY(outcome.finished);
        QCOMPARE(outcome.error, QNetworkReply::NoError);
        QVERIFY(readFile(file.fileName()) == data);
        QList<QJsonObject> gets;
        for (const auto &entry : target->requests()) {
            if (entry.toObject().value(u"method"_s).toString() == u"GET"_s) {
                gets << entry.toObject();
            }
        }
        QCOMPARE(gets.size(), sameServer ? 2 : 1);
        const auto &followed = gets.last();
        if (sameServer) {
            // no header of the access manager's own, the credentials kept
            QCOMPARE(header(followed, u"Accept-Encoding"_s), QString());
            QVERIFY(!header(followed, u"Authorization"_s).isEmpty());
        } else {
            QCOMPARE(header(followed, u"Authorization"_s), QString());
        }
    }

    // Through the account's proxy a large body comes the transfer library's way too: over HTTPS in a tunnel, over
    // HTTP as a request to the proxy; byte for byte.
    void testLargeBodyThroughProxy_data()
    {
        QTest::addColumn<bool>("https");
        QTest::newRow("http") << false;
        QTest::newRow("https") << true;
    }

    void testLargeBodyThroughProxy()
    {
        QFETCH(bool, https);
        TestProxy proxy(u"pat:pw"_s);
        QVERIFY(proxy.start());
        BrelmontTestServer *server = https ? tlsServer() : _server.get();
        QVERIFY(server);
        const AccountPtr account = https ? tlsAccount(*server) : _fx->account();
        account->networkAccessManager()->setProxy(
            QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, proxy.port(), u"pat"_s, u"pw"_s));
        const QByteArray data = content(3 * 1024 * 1024 + 17, 'y');
        const QString name = https ? u"proxied-tls.bin"_s : u"proxied.bin"_s;
        const QUrl url = server->davUrl().resolved(QUrl(name));
        QCOMPARE(server->request("PUT", url, data).status, 201);

        QFile file(_fx->localPath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        const auto outcome = runGet(account, u"/"_s + name, &file, data.size());
        file.close();
        QVERIFY(outcome.finished);
        QVERIFY(outcome.direct);
        QCOMPARE(outcome.error, QNetworkReply::NoError);
        QVERIFY(readFile(file.fileName()) == data);
        const auto seen = proxy.requests();
        QVERIFY(!seen.isEmpty());
        QCOMPARE(seen.last().value(u"method"_s).toString(), https ? u"CONNECT"_s : u"GET"_s);
        QVERIFY(seen.last().value(u"authorized"_s).toBool());
    }

    // An error answer to a large GET ends the job as the access manager's reply does: the same network error,
    // status and message.
    void testErrorAnswerAsAccessManager_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        QTest::newRow("404") << 404 << QNetworkReply::ContentNotFoundError;
        QTest::newRow("500") << 500 << QNetworkReply::InternalServerError;
        QTest::newRow("507") << 507 << QNetworkReply::UnknownServerError;
    }

    void testErrorAnswerAsAccessManager()
    {
        QFETCH(int, status);
        QFETCH(QNetworkReply::NetworkError, error);

        const QByteArray data = content(2 * 1024 * 1024, 'e');
        QVERIFY(_fx->putRemote(u"e.bin"_s, data));
        auto rule = fault(u"GET"_s, u"Sync/e\\.bin$"_s, u"status"_s, 2);
        rule.insert(u"status"_s, status);
        rule.insert(u"body"_s, u"<error>refused</error>"_s);
        QVERIFY(_server->addFault(rule));

        GetOutcome outcomes[2];
        for (const bool large : { false, true }) {
            QFile file(_fx->localPath(u"e.part"_s));
            QVERIFY(file.open(QIODevice::WriteOnly));
            outcomes[large] = runGet(_fx->account(), _fx->remoteRoot() + u"e.bin"_s, &file, large ? data.size() : -1);
            QVERIFY(outcomes[large].finished);
            QCOMPARE(outcomes[large].direct, large);
            QCOMPARE(file.size(), qint64(0));
        }
        const auto &manager = outcomes[0];
        const auto &direct = outcomes[1];
        QCOMPARE(manager.error, error);
        QCOMPARE(direct.error, manager.error);
        QCOMPARE(direct.status, status);
        QCOMPARE(direct.status, manager.status);
        QCOMPARE(direct.errorStatus, manager.errorStatus);
        QCOMPARE(direct.errorString, manager.errorString);
    }

    // A download's body goes to disk as it comes, but an error answer is read whole: one that does not end (four
    // times the bound of an answer, then nothing, the connection held open) is refused at the bound, through the
    // access manager and through the transfer library alike, with an error that says why.
    void testEndlessErrorAnswerIsRefused()
    {
        const QByteArray data = content(2 * 1024 * 1024, 'e');
        QVERIFY(_fx->putRemote(u"e.bin"_s, data));
        const QByteArray head = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/html";
        for (const bool large : { false, true }) {
            QVERIFY(_server->clearRequests());
            QJsonArray raw { QJsonObject { { u"text"_s, QString::fromLatin1(head + "\r\n\r\n<html>") } },
                QJsonObject {
                    { u"fill"_s, 1024 * 1024 }, { u"repeat"_s, 4 * int(GETFileJob::defaultMaxAnswerSize >> 20) } } };
            QVERIFY(_server->addFault(QJsonObject { { u"method"_s, u"GET"_s }, { u"path"_s, u"Sync/e\\.bin$"_s },
                { u"action"_s, u"raw"_s }, { u"raw"_s, raw }, { u"then"_s, u"hold"_s } }));
            QFile file(_fx->localPath(u"e.part"_s));
            QVERIFY(file.open(QIODevice::WriteOnly));
            const auto outcome
                = runGet(_fx->account(), _fx->remoteRoot() + u"e.bin"_s, &file, large ? data.size() : -1);
            QVERIFY(outcome.finished);
            QCOMPARE(outcome.direct, large);
            QCOMPARE(outcome.error, QNetworkReply::OperationCanceledError);
            QVERIFY2(outcome.errorString.contains(u"too large"_s), qPrintable(outcome.errorString));
            QCOMPARE(file.size(), qint64(0));
            // the connection was closed (the server holds it open), and the file was asked for once
            QList<qint64> taken;
            QTRY_VERIFY_WITH_TIMEOUT(
                [&] {
                    taken.clear();
                    for (const auto &entry : _server->requests()) {
                        const auto object = entry.toObject();
                        if (object.value(u"method"_s).toString() == u"GET"_s) {
                            taken << (object.contains(u"raw_sent"_s) ? qint64(object.value(u"raw_sent"_s).toDouble())
                                                                     : -1);
                        }
                    }
                    return taken.value(0) >= 0;
                }(),
                20000);
            QCOMPARE(taken.size(), 1);
            QVERIFY(_server->clearFaults());
        }
    }

    // With a read buffer size the reply holds no more body bytes than that while they wait unread, and reading
    // goes on as the reader takes them: a slow reader gets the whole body, in order.
    void testTransferReplyHoldsBackUnreadBytes_data()
    {
        QTest::addColumn<bool>("https");
        QTest::addColumn<int>("bufferSize");
        QTest::addColumn<int>("readSize");
        // read in the blocks the body came in (as the download job reads), not copied out
        QTest::addColumn<bool>("byBlock");
        QTest::newRow("http") << false << 64 * 1024 << 16 * 1024 << false;
        // TLS records carry 16 KiB each: a limit that is no multiple of that is the reply's own
        QTest::newRow("https, not whole records") << true << 50000 << 10000 << false;
        QTest::newRow("http, small reads") << false << 16 * 1024 << 1000 << false;
        QTest::newRow("http, parts of blocks") << false << 64 * 1024 << 10000 << true;
        QTest::newRow("https, whole blocks") << true << 2 * 1024 * 1024 << 1024 * 1024 << true;
    }

    void testTransferReplyHoldsBackUnreadBytes()
    {
        QFETCH(bool, https);
        QFETCH(int, bufferSize);
        QFETCH(int, readSize);
        QFETCH(bool, byBlock);

        BrelmontTestServer *server = https ? tlsServer() : _server.get();
        QVERIFY(server);
        const AccountPtr account = https ? tlsAccount(*server) : _fx->account();
        const QByteArray data = content(3 * 1024 * 1024 + 5, 'b');
        // a file of its own per case: the TLS server stays for all of them
        const QString name = u"slow-%1.bin"_s.arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-'));
        const QUrl url = server->davUrl().resolved(QUrl(name));
        QCOMPARE(server->request("PUT", url, data).status, 201);
        QVERIFY(CurlReply::canSend(account, url, QNetworkAccessManager::GetOperation));

        QNetworkRequest request(url);
        auto *reply = CurlReply::get(account, request);
        reply->setReadBufferSize(bufferSize);
        QByteArray received;
        qint64 mostWaiting = 0;
        connect(reply, &QNetworkReply::readyRead, this, [&] {
            mostWaiting = std::max(mostWaiting, reply->bytesAvailable());
            // a reader that lags behind: one small piece, and only once the reply holds all it may; the rest of
            // the body waits in the connection and the kernel
            if (reply->bytesAvailable() >= bufferSize) {
                const QByteArray piece = byBlock ? reply->readBlock(readSize) : reply->read(readSize);
                QVERIFY(!piece.isEmpty() && piece.size() <= readSize);
                received += piece;
            }
        });
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 1, 60000);
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        // filled up to the limit, never beyond it
        QCOMPARE(mostWaiting, qint64(bufferSize));
        if (byBlock) {
            for (QByteArray piece = reply->readBlock(readSize); !piece.isEmpty(); piece = reply->readBlock(readSize)) {
                received += piece;
            }
            QCOMPARE(reply->bytesAvailable(), 0);
        } else {
            received += reply->readAll();
        }
        QCOMPARE(received.size(), data.size());
        QVERIFY(received == data);
        delete reply;
    }

    // The reply counts only the bytes it announced, as the access manager's does: the transfer thread appends more
    // at any time, and a reader that reads while bytes are available (as the download job does) must come to an
    // end within what was there when it started. Also when the reader makes its buffer smaller while more than
    // that waits (the download job does so when a bandwidth limit starts).
    void testReaderLoopEndsWithTheAnnouncedBytes_data()
    {
        QTest::addColumn<qint64>("waitBeforeLimit");
        QTest::newRow("limit from the start") << qint64(0);
        QTest::newRow("limit lowered while bytes wait") << qint64(3 * 1024 * 1024);
    }

    void testReaderLoopEndsWithTheAnnouncedBytes()
    {
        QFETCH(qint64, waitBeforeLimit);
        constexpr qint64 limit = 1024 * 1024;
        const QByteArray data = content(8 * 1024 * 1024 + 3, 'l');
        const QUrl url = _server->davUrl().resolved(QUrl(u"loop.bin"_s));
        QCOMPARE(_server->request("PUT", url, data).status, 201);
        auto *reply = CurlReply::get(_fx->account(), QNetworkRequest(url));
        std::unique_ptr<CurlReply> owner(reply);
        bool limited = waitBeforeLimit == 0;
        if (limited) {
            reply->setReadBufferSize(limit);
        }
        QByteArray received;
        qint64 mostInOneTurn = 0;
        qint64 mostAnnounced = 0;
        bool overread = false;
        connect(reply, &QNetworkReply::readyRead, this, [&] {
            if (!limited) {
                if (reply->bytesAvailable() < waitBeforeLimit && !reply->isFinished()) {
                    return;
                }
                limited = true;
                reply->setReadBufferSize(limit);
            }
            const qint64 announced = reply->bytesAvailable();
            qint64 read = 0;
            while (reply->bytesAvailable() > 0) {
                const QByteArray piece = reply->read(1000);
                read += piece.size();
                received += piece;
            }
            mostInOneTurn = std::max(mostInOneTurn, read);
            mostAnnounced = std::max(mostAnnounced, announced);
            if (read > announced && !reply->isFinished()) {
                qWarning() << "read" << read << "of" << announced;
                overread = true;
            }
        });
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QTRY_VERIFY_WITH_TIMEOUT(finished.size() == 1, 60000);
        received += reply->readAll();
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        QVERIFY(received == data);
        // while the answer runs, never more than announced; at its end the reader takes the rest
        QVERIFY(!overread);
        QVERIFY(mostAnnounced <= (waitBeforeLimit > 0 ? qint64(data.size()) : limit));
    }

    // --- direct-download URLs ---------------------------------------------------------------------------------

    void testDirectDownloadUrl_data()
    {
        QTest::addColumn<QString>("directUrl");
        QTest::addColumn<bool>("usedDirectly");

        QTest::newRow("account's server") << u"status.php"_s << true;
        QTest::newRow("another host") << u"//localhost:%1/status.php"_s << false;
        QTest::newRow("a local file") << u"file:///etc/hostname"_s << false;
        QTest::newRow("fails, then WebDAV") << u"index.php/204"_s << false;
    }

    void testDirectDownloadUrl()
    {
        QFETCH(QString, directUrl);
        QFETCH(bool, usedDirectly);

        const QByteArray data = content(700);
        QVERIFY(_fx->putRemote(u"a.txt"_s, data));
        const auto items = discover();
        const auto item = find(items, u"a.txt"_s);
        QVERIFY(item);
        const QUrl base = _server->url();
        if (directUrl.startsWith(u"//"_s)) {
            item->_directDownloadUrl = base.scheme() + u':' + directUrl.arg(base.port());
        } else if (directUrl.startsWith(u"file:"_s)) {
            item->_directDownloadUrl = directUrl;
        } else {
            item->_directDownloadUrl = base.resolved(QUrl(directUrl)).toString();
        }
        item->_directDownloadCookies = u"dDC=token123"_s;
        const QByteArray discoveredEtag = item->_etag;
        QVERIFY(_server->clearRequests());

        const auto run = propagate(items);
        QCOMPARE(run.statusOf(u"a.txt"_s), SyncFileItem::Success);
        const auto requests = _server->requests();
        const auto davGets = requestsFor("GET", u"a.txt"_s);
        if (usedDirectly) {
            QVERIFY(davGets.isEmpty());
            const auto direct = std::find_if(requests.begin(), requests.end(),
                [](const auto &r) { return r.toObject().value(u"path"_s).toString() == u"/status.php"_s; });
            QVERIFY(direct != requests.end());
            QCOMPARE(header(direct->toObject(), u"Cookie"_s), u"dDC=token123"_s);
            QCOMPARE(header(direct->toObject(), u"Authorization"_s), QString());
            QCOMPARE(readFile(_fx->localPath(u"a.txt"_s)), _server->request("GET", _server->url(u"status.php"_s)).body);
            QCOMPARE(find(run.completed.values(), u"a.txt"_s)->_etag, discoveredEtag);
        } else {
            QCOMPARE(davGets.size(), 1);
            // the download cookie goes nowhere but to the direct URL
            QCOMPARE(header(davGets.first(), u"Cookie"_s), QString());
            QCOMPARE(readFile(_fx->localPath(u"a.txt"_s)), data);
        }
    }
};

QTEST_GUILESS_MAIN(TestDownload)
#include "testdownload.moc"
