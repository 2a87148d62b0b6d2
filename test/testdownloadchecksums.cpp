// The checksums of a download end to end (local folder, journal, test server): digested while the body arrives in
// whatever types the reply vouches with and the account keeps, and never trusted for less than the whole file: a
// resumed download is checked over all of its bytes, and a server that ignores the range starts the digests over.

#include "account.h"
#include "corvelpropagator.h"
#include "filesystem.h"
#include "propagatedownload.h"

#include "syncfixture.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {

PropagateItemJob *downloadJobFor(CorvelPropagator *propagator, const SyncFileItemPtr &item)
{
    if (item->_direction == SyncFileItem::Up || item->isDirectory()) {
        return nullptr;
    }
    switch (item->_instruction) {
    case ROdidEnums::RODID_INSTRUCTION_NEW:
    case ROdidEnums::RODID_INSTRUCTION_CONFLICT:
    case ROdidEnums::RODID_INSTRUCTION_SYNC:
        return new PropagateDownloadFile(propagator, item);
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

QByteArray header(const QByteArray &type, const QByteArray &data)
{
    const QMap<QByteArray, QCryptographicHash::Algorithm> algorithms { { "MD5", QCryptographicHash::Md5 },
        { "SHA1", QCryptographicHash::Sha1 }, { "SHA256", QCryptographicHash::Sha256 } };
    return type + ':' + QCryptographicHash::hash(data, algorithms.value(type)).toHex();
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

} // namespace

class TestDownloadChecksums : public QObject
{
    Q_OBJECT

    std::unique_ptr<BrelmontTestServer> _server;
    std::unique_ptr<SyncFixture> _fx;
    QVariantMap _capabilities;

    using Propagation = SyncFixture::Propagation;

    Propagation propagate(SyncFileItemVector items) { return _fx->runPropagation(std::move(items), &downloadJobFor); }

    SyncFileItemVector discover()
    {
        const auto run = _fx->runDiscovery();
        if (!run.finished || !run.fatalError.isEmpty()) {
            qWarning() << "discovery failed:" << run.fatalError;
            return {};
        }
        return run.items;
    }

    QStringList tmpFiles()
    {
        return QDir(_fx->localRoot())
            .entryList({ u".*.~*"_s }, QDir::Files | QDir::Hidden | QDir::System)
            .filter(QRegularExpression(u"^\\..*\\.~[0-9a-f]+$"_s));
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
    bool putRemote(const QString &path, const QByteArray &data, const QByteArray &checksumHeader)
    {
        if (checksumHeader.isEmpty()) {
            return _fx->putRemote(path, data);
        }
        const auto reply = _server->request(
            "PUT", _fx->remoteUrl(path), data, { { "X-KQ-MTime", "1700000500" }, { "KQ-Checksum", checksumHeader } });
        return reply.status >= 200 && reply.status < 300;
    }

    // A download of a.txt whose every body breaks off after `partial` bytes (the job continues a few times, then
    // gives up), which leaves the partial file and its
    // download info for the next run. Returns the partial file's name.
    QString interruptedDownload(const QByteArray &data, int partial)
    {
        auto rule = fault(u"GET"_s, u"Sync/a\\.txt$"_s, u"truncate"_s, -1);
        rule.insert(u"truncate_after"_s, partial);
        if (!_server->addFault(rule) || !_fx->putRemote(u"a.txt"_s, data)) {
            return {};
        }
        propagate(discover());
        _server->clearFaults();
        const auto tmp = tmpFiles();
        if (tmp.size() != 1 || QFileInfo::exists(_fx->localPath(u"a.txt"_s))) {
            qWarning() << "no partial download left:" << tmp;
            return {};
        }
        return tmp.first();
    }

    static bool overwriteStart(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        return file.open(QIODevice::ReadWrite) && file.write(bytes) == bytes.size();
    }

private Q_SLOTS:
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
        _fx->excludes().addManualExclude(u".*.~*"_s);
    }

    void cleanup()
    {
        _fx.reset();
        _server->clearFaults();
    }

    // The reply vouches with one type, the account keeps another: both come from the bytes as they arrived, and
    // a vouched checksum that does not fit the bytes fails the download, whichever type it is.
    void testTypes_data()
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

    void testTypes()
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
            vouched = header(uploadedChecksum, vouchedRight ? data : data.left(data.size() - 1));
        }
        QVERIFY(putRemote(u"a.bin"_s, data, vouched));
        // a server that could recalculate its checksum would agree with the bytes it sent
        _fx->account()->setServerVersion(u"23.0.9"_s);

        const auto run = propagate(discover());
        QVERIFY(run.finished);
        if (vouchedRight) {
            QCOMPARE(run.statusOf(u"a.bin"_s), SyncFileItem::Success);
            QCOMPARE(readFile(_fx->localPath(u"a.bin"_s)), data);
            QCOMPARE(recordedChecksum(u"a.bin"_s), header(contentType, data));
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
        const QString tmp = interruptedDownload(data, 50000);
        QVERIFY(!tmp.isEmpty());
        if (partialDamaged) {
            QVERIFY(overwriteStart(_fx->localPath(tmp), "XXXX"));
        }

        QVERIFY(_server->clearRequests());
        const auto run = propagate(discover());
        QVERIFY(run.finished);
        if (!partialDamaged) {
            QCOMPARE(run.statusOf(u"a.txt"_s), SyncFileItem::Success);
            QCOMPARE(readFile(_fx->localPath(u"a.txt"_s)), data);
            QCOMPARE(recordedChecksum(u"a.txt"_s), header("SHA1", data));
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
        const QString tmp = interruptedDownload(data, 50000);
        QVERIFY(!tmp.isEmpty());
        QVERIFY(overwriteStart(_fx->localPath(tmp), "XXXX"));
        const auto items = discover();
        const auto it = std::find_if(
            items.cbegin(), items.cend(), [](const SyncFileItemPtr &item) { return item->_path == u"a.txt"_s; });
        QVERIFY(it != items.cend());

        auto rule = fault(u"GET"_s, u"Sync/a\\.txt$"_s, u"status"_s);
        rule.insert(u"status"_s, 200);
        rule.insert(u"body"_s, QString::fromLatin1(data));
        rule.insert(u"headers"_s,
            QJsonObject { { u"ETag"_s, QString::fromLatin1('"' + (*it)->_etag + '"') },
                { u"KQ-Checksum"_s, QString::fromLatin1(header("SHA1", data)) },
                { u"Content-Type"_s, u"application/octet-stream"_s } });
        QVERIFY(_server->addFault(rule));
        QVERIFY(_server->clearRequests());

        const auto run = propagate(items);
        QVERIFY(run.finished);
        QCOMPARE(run.statusOf(u"a.txt"_s), SyncFileItem::Success);
        QCOMPARE(readFile(_fx->localPath(u"a.txt"_s)), data);
        QCOMPARE(recordedChecksum(u"a.txt"_s), header("SHA1", data));
        QVERIFY(tmpFiles().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDownloadChecksums)
#include "testdownloadchecksums.moc"
