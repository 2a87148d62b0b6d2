// Values split over numbered keychain entries, read back whole; and the proxy password kept there.
// Runs inside a private Secret Service (test/with-keyring.sh).

#include "abstractcredentials.h"
#include "account.h"
#include "configfile.h"
#include "keychainchunk.h"

#include "keychaintestutils.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Quarn;

namespace {
QByteArray testData(int size, char seed = 'a')
{
    QByteArray data(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i) {
        data[i] = static_cast<char>(seed + (i % 23));
    }
    return data;
}

QString chunkName(const QString &base, int index)
{
    return index == 0 ? base : base + QLatin1Char('.') + QString::number(index);
}

bool writeValue(const QString &key, const QByteArray &data)
{
    auto job = new KeychainChunk::WriteJob(key, data);
    return job->exec();
}

QByteArray readValue(const QString &key, bool *ok = nullptr)
{
    auto job = new KeychainChunk::ReadJob(key);
    const bool result = job->exec();
    if (ok) {
        *ok = result;
    }
    return job->binaryData();
}
} // namespace

class TestKeychainChunk : public QObject
{
    Q_OBJECT
    QTemporaryDir _configDir;
    QString _prefix;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(_configDir.isValid());
        ConfigFile::setConfDir(_configDir.path());
        // The settings object names the program, and so the prefix of keychain entries.
        ConfigFile();
        _prefix = QCoreApplication::applicationName() + QLatin1Char('_');
    }

    void valueIsSplitIntoEntries_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QList<int>>("chunkSizes");
        QTest::newRow("one byte") << 1 << QList<int> { 1 };
        QTest::newRow("exactly one chunk") << 2048 << QList<int> { 2048 };
        QTest::newRow("one byte more") << 2049 << QList<int> { 2048, 1 };
        QTest::newRow("ten chunks") << 20480 << QList<int>(10, 2048);
    }

    void valueIsSplitIntoEntries()
    {
        QFETCH(int, size);
        QFETCH(QList<int>, chunkSizes);
        const auto key = QStringLiteral("split-%1").arg(size);
        const auto data = testData(size);
        QVERIFY(writeValue(key, data));

        for (int i = 0; i < chunkSizes.size(); ++i) {
            const auto entry = KeychainTest::read(chunkName(_prefix + key, i));
            QCOMPARE(entry.error, QKeychain::NoError);
            QCOMPARE(entry.data.size(), chunkSizes.at(i));
        }
        QCOMPARE(KeychainTest::read(chunkName(_prefix + key, chunkSizes.size())).error, QKeychain::EntryNotFound);

        bool ok = false;
        QCOMPARE(readValue(key, &ok), data);
        QVERIFY(ok);
    }

    void tooLongValueFailsWithoutWritingAnything()
    {
        const auto key = QStringLiteral("too-long");
        auto job = new KeychainChunk::WriteJob(key, testData(20481));
        job->setAutoDelete(false);
        QVERIFY(!job->exec());
        QVERIFY(job->error() != QKeychain::NoError);
        QVERIFY(!job->errorString().isEmpty());
        delete job;
        QCOMPARE(KeychainTest::read(_prefix + key).error, QKeychain::EntryNotFound);
    }

    void shorterValueLeavesNoStaleChunks()
    {
        const auto key = QStringLiteral("shrinking");
        QVERIFY(writeValue(key, testData(5000, 'a')));
        const auto shorter = testData(100, 'x');
        QVERIFY(writeValue(key, shorter));
        QCOMPARE(readValue(key), shorter);
        QCOMPARE(KeychainTest::read(chunkName(_prefix + key, 1)).error, QKeychain::EntryNotFound);
        QCOMPARE(KeychainTest::read(chunkName(_prefix + key, 2)).error, QKeychain::EntryNotFound);
    }

    void readOfAMissingValue()
    {
        auto job = new KeychainChunk::ReadJob(QStringLiteral("never-written"));
        job->setAutoDelete(false);
        QVERIFY(!job->exec());
        QCOMPARE(job->error(), QKeychain::EntryNotFound);
        QVERIFY(job->binaryData().isEmpty());
        // Without auto delete the job can run again.
        QVERIFY(KeychainTest::write(_prefix + QStringLiteral("never-written"), "now") == QKeychain::NoError);
        QVERIFY(job->exec());
        QCOMPARE(job->textData(), QStringLiteral("now"));
        delete job;
    }

    void deleteRemovesEveryChunk()
    {
        const auto key = QStringLiteral("to-delete");
        QVERIFY(writeValue(key, testData(5000)));
        auto job = new KeychainChunk::DeleteJob(key);
        QVERIFY(job->exec());
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(KeychainTest::read(chunkName(_prefix + key, i)).error, QKeychain::EntryNotFound);
        }
    }

    // The owner of a chunk job goes away while the job's keychain request runs: the request ends on its own
    // and calls nothing back on the deleted job.
    void ownerGoneWhileTheRequestRuns()
    {
        const auto key = QStringLiteral("owner-gone");
        QVERIFY(writeValue(key, testData(100)));
        auto owner = std::make_unique<QObject>();
        (new KeychainChunk::DeleteJob(key, owner.get()))->start();
        owner.reset();
        // The keychain serves its requests one after another: once this read has its answer, the deletion has too.
        QCOMPARE(KeychainTest::read(_prefix + key).error, QKeychain::EntryNotFound);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    void readAndDeleteStopAfterTenChunks()
    {
        // Eleven entries k, k.1 ... k.10, as a foreign or broken writer may leave them: a value has at most ten.
        const auto key = QStringLiteral("eleven-chunks");
        const auto base = _prefix + key;
        QByteArray expected;
        for (int i = 0; i <= 10; ++i) {
            const auto chunk = testData(2048, char('a' + i));
            QCOMPARE(KeychainTest::write(chunkName(base, i), chunk), QKeychain::NoError);
            if (i < 10) {
                expected += chunk;
            }
        }

        const QRegularExpression maximum(QStringLiteral("^Maximum chunk count for .*eleven-chunks.* reached, "
                                                        "ignoring after 10$"));
        QTest::ignoreMessage(QtWarningMsg, maximum);
        bool ok = false;
        const auto value = readValue(key, &ok);
        QVERIFY(ok);
        QCOMPARE(value.size(), 20480);
        QVERIFY(value == expected);

        QTest::ignoreMessage(QtWarningMsg, maximum);
        auto job = new KeychainChunk::DeleteJob(key);
        QVERIFY(job->exec());
        for (int i = 0; i < 10; ++i) {
            QCOMPARE(KeychainTest::read(chunkName(base, i)).error, QKeychain::EntryNotFound);
        }
        // The eleventh is no part of the value and stays.
        QCOMPARE(KeychainTest::read(chunkName(base, 10)).data, testData(2048, char('a' + 10)));
        QCOMPARE(KeychainTest::remove(chunkName(base, 10)), QKeychain::NoError);
    }

    void accountEntriesAndTheOldLayout()
    {
        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.com")));
        account->setProperty("id", QStringLiteral("7"));
        const auto url = account->url().toString();

        auto write = new KeychainChunk::WriteJob(account.data(), QStringLiteral("cert"), testData(3000));
        QVERIFY(write->exec());
        // named by the account id and the configuration folder
        const auto current = AbstractCredentials::keychainKey(url, QStringLiteral("cert"), account->keychainId());
        QCOMPARE(account->keychainId(), QStringLiteral("7:") + ConfigFile::keychainTag());
        QCOMPARE(KeychainTest::read(current).data.size(), 2048);
        QCOMPARE(KeychainTest::read(AbstractCredentials::keychainKey(url, QStringLiteral("cert.1"), account->keychainId()))
                     .data.size(),
            952);

        // Entries of the old layout carry no account id.
        const auto old = AbstractCredentials::keychainKey(url, QStringLiteral("legacy"), QString());
        QCOMPARE(KeychainTest::write(old, "from-before"), QKeychain::NoError);
        auto migrating = new KeychainChunk::ReadJob(account.data(), QStringLiteral("legacy"), KeychainLayout::NoAccountId);
        QVERIFY(migrating->exec());
        QCOMPARE(migrating->binaryData(), QByteArray("from-before"));
        // and those every configuration folder with the account shared, the account id alone
        const auto shared = AbstractCredentials::keychainKey(url, QStringLiteral("shared"), QStringLiteral("7"));
        QCOMPARE(KeychainTest::write(shared, "of-every-configuration"), QKeychain::NoError);
        auto sharedRead = new KeychainChunk::ReadJob(account.data(), QStringLiteral("shared"), KeychainLayout::AccountId);
        QVERIFY(sharedRead->exec());
        QCOMPARE(sharedRead->binaryData(), QByteArray("of-every-configuration"));
        auto current_ = new KeychainChunk::ReadJob(account.data(), QStringLiteral("legacy"), KeychainLayout::Configuration);
        current_->setEntryNotFoundExpected(true);
        QVERIFY(!current_->exec());
    }

    // ---- the proxy password ------------------------------------------------------------------------------

    // The keychain entry of the proxy password of the configuration in use.
    QString ownProxyEntry() const { return _prefix + QStringLiteral("proxy-password:") + ConfigFile::keychainTag(); }

    void legacyProxyPasswordMovesToTheKeychain()
    {
        const auto password = QStringLiteral("pr0xy-päss");
        {
            QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
            settings.setValue(QStringLiteral("Proxy/pass"), password.toUtf8().toBase64());
        }
        ConfigFile cfg;
        QCOMPARE(cfg.proxyPassword(), password);
        QCOMPARE(KeychainTest::read(ownProxyEntry()).data, password.toUtf8());
        {
            QSettings settings(ConfigFile().configFile(), QSettings::IniFormat);
            QVERIFY(!settings.contains(QStringLiteral("Proxy/pass")));
        }
        QCOMPARE(ConfigFile().proxyPassword(), password);

        QFile file(ConfigFile().configFile());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto contents = file.readAll();
        QVERIFY(!contents.contains(password.toUtf8()));
        QVERIFY(!contents.contains(password.toUtf8().toBase64()));
    }

    void proxyTypeWritesOrDeletesThePassword()
    {
        ConfigFile cfg;
        cfg.setProxyType(3, QStringLiteral("proxy.local"), 3128, true, QStringLiteral("pu"), QStringLiteral("pw1"));
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("pw1"));
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("proxy.local"));

        // "No proxy" keeps what was stored for the proxy.
        cfg.setProxyType(2, QString(), 0, false, QString(), QString());
        QCOMPARE(cfg.proxyType(), 2);
        QCOMPARE(cfg.proxyHostName(), QStringLiteral("proxy.local"));
        QCOMPARE(cfg.proxyPassword(), QStringLiteral("pw1"));

        cfg.setProxyType(3, QStringLiteral("proxy.local"), 3128, false, QStringLiteral("pu"), QString());
        QCOMPARE(KeychainTest::read(ownProxyEntry()).error, QKeychain::EntryNotFound);
        QVERIFY(cfg.proxyPassword().isEmpty());
    }

    // Two configurations of one user keep a proxy password each; the one entry an older version kept for all of
    // them is read once into each, stays for the others, and is never taken again by a configuration that cleared
    // its own.
    void eachConfigurationKeepsItsProxyPassword()
    {
        const auto shared = _prefix + QStringLiteral("proxy-password");
        QCOMPARE(KeychainTest::write(shared, "of-an-older-version"), QKeychain::NoError);
        auto removeShared = qScopeGuard([shared] { KeychainTest::remove(shared); });
        QTemporaryDir first;
        QTemporaryDir second;
        auto backToOwn = qScopeGuard([this] { ConfigFile::setConfDir(_configDir.path()); });

        QVERIFY(ConfigFile::setConfDir(first.path()));
        QCOMPARE(ConfigFile().proxyPassword(), QStringLiteral("of-an-older-version"));
        QCOMPARE(KeychainTest::read(ownProxyEntry()).data, QByteArray("of-an-older-version"));
        ConfigFile().setProxyType(3, QStringLiteral("proxy.first"), 3128, true, QStringLiteral("u"), QStringLiteral("first"));
        const auto firstEntry = ownProxyEntry();

        QVERIFY(ConfigFile::setConfDir(second.path()));
        QVERIFY(ownProxyEntry() != firstEntry);
        QCOMPARE(ConfigFile().proxyPassword(), QStringLiteral("of-an-older-version"));
        ConfigFile().setProxyType(3, QStringLiteral("proxy.second"), 3128, true, QStringLiteral("u"), QStringLiteral("second"));
        QCOMPARE(ConfigFile().proxyPassword(), QStringLiteral("second"));
        // the older entry stays for whoever else reads it
        QCOMPARE(KeychainTest::read(shared).data, QByteArray("of-an-older-version"));

        // cleared here: neither the older entry nor the other configuration's password comes back
        ConfigFile().setProxyType(3, QStringLiteral("proxy.second"), 3128, false, QStringLiteral("u"), QString());
        QVERIFY(ConfigFile().proxyPassword().isEmpty());

        QVERIFY(ConfigFile::setConfDir(first.path()));
        QCOMPARE(ConfigFile().proxyPassword(), QStringLiteral("first"));
        KeychainTest::remove(firstEntry);
        // its own entry gone (removed by another program): it does not fall back on the older shared one
        QVERIFY(ConfigFile().proxyPassword().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestKeychainChunk)
#include "testkeychainchunk.moc"
