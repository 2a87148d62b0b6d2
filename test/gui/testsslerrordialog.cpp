// The untrusted-certificate prompt: the page it shows for fixture certificates made with openssl, which
// errors need the user at all, the trust check box, and the strict-transport-security policies under which
// nobody is asked.
#include "account.h"
#include "configfile.h"
#include "sslerrordialog.h"
#include "utility.h"

#include "davjobtestutils.h"
#include "testcertificates.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHstsPolicy>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

using namespace Quarn;

namespace {
// Makes the TLS library's error texts carry markup, as a translation or a server-derived text could.
class MarkupTranslator : public QTranslator
{
public:
    // While the translator is installed, Qt asks it for translated texts. A text X of the
    // QSslSocket context, where QSslError gets its descriptions, comes back as a bold tag, a bare
    // ampersand and a link with a quoted attribute around X, so the characters HTML treats
    // specially all appear in one string.
    QString translate(const char *context, const char *sourceText, const char *disambiguation, int n) const override
    {
        Q_UNUSED(disambiguation);
        Q_UNUSED(n);
        if (qstrcmp(context, "QSslSocket") == 0) {
            return QStringLiteral("<b>bold</b> & <a href=\"http://evil.example\">") + QString::fromUtf8(sourceText)
                + QStringLiteral("</a>");
        }
        // A null string means "no entry here", and Qt goes on to the next translator and at last
        // to the source text. The dialog's own wording therefore stays as the checks expect it.
        return {};
    }
};

// The policy section decides which subject fields survive signing: openssl drops a field that is
// not listed, so O, OU and C have to be named even though they are optional. With unique_subject
// off, the CA can issue the same subject twice, as the two dated rows need. The paths are relative
// to the folder with the certificates.
const char caConfig[] = "[ca]\ndefault_ca = test_ca\n[test_ca]\ndir = .\ndatabase = index.txt\nnew_certs_dir = .\n"
                        "serial = serial\ndefault_md = sha256\npolicy = anything\nemail_in_dn = no\n"
                        "unique_subject = no\n[anything]\ncommonName = supplied\norganizationName = optional\n"
                        "organizationalUnitName = optional\ncountryName = optional\n";
} // namespace

class TestSslErrorDialog : public QObject
{
    Q_OBJECT

    QTemporaryDir _config;
    // Holds the CA's key, certificate and database as well as the files of each issued
    // certificate, so it has to last for the whole run.
    QTemporaryDir _certs;
    // Shared by the data-driven tests. Each increment gives a file or host name that no earlier
    // row has used.
    int _serial = 0;

    // A certificate the fixture CA issues with the given subject, valid from startDate ("YYYYMMDDHHMMSSZ").
    QSslCertificate issue(const QString &name, const QString &subject, const QString &startDate)
    {
        const auto dir = _certs.path();
        // Issuing takes two steps: req makes a new key and a signing request, then ca signs the
        // request. The ca command accepts an explicit start date, on which the rows around the
        // turn of 2016 depend.
        auto error = TestCertificates::openssl(dir,
            QStringList { QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-newkey") }
                + TestCertificates::ecKey()
                + QStringList { QStringLiteral("-nodes"), QStringLiteral("-keyout"), name + QStringLiteral("-key.pem"),
                    QStringLiteral("-out"), name + QStringLiteral(".csr"), QStringLiteral("-subj"), subject });
        // An empty text means success. Signing is skipped after a failed request, so the first
        // error is the one reported below.
        if (error.isEmpty()) {
            error = TestCertificates::openssl(dir,
                { QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-config"), QStringLiteral("ca.cnf"),
                    QStringLiteral("-cert"), QStringLiteral("ca.pem"), QStringLiteral("-keyfile"),
                    QStringLiteral("ca-key.pem"), QStringLiteral("-in"), name + QStringLiteral(".csr"),
                    QStringLiteral("-out"), name + QStringLiteral(".pem"), QStringLiteral("-notext"),
                    QStringLiteral("-startdate"), startDate, QStringLiteral("-enddate"),
                    QStringLiteral("20400101000000Z") });
        }
        // QVERIFY cannot be used in a function that returns a value. Failure is reported as a null
        // certificate, which the calling tests check with isNull().
        if (!error.isEmpty()) {
            qWarning() << error;
            return QSslCertificate();
        }
        const auto certs = QSslCertificate::fromPath(_certs.filePath(name + QStringLiteral(".pem")));
        // fromPath() gives an empty list when the file is missing or holds no certificate, and
        // first() must not be called on an empty list.
        return certs.isEmpty() ? QSslCertificate() : certs.first();
    }

    AccountPtr makeAccount(const QString &url = QStringLiteral("https://cloud.example.com/"))
    {
        return DavJobTest::makeAccount(QUrl(url));
    }

private Q_SLOTS:
    // Everything here has to be in place before the first account or certificate is made: the
    // configuration and cache folders first, then the files that issue() hands to openssl.
    void initTestCase()
    {
        QVERIFY(_config.isValid());
        ConfigFile::setConfDir(_config.path());
        // The access managers keep their strict-transport-security policies in the cache folder: one of the test's own.
        qputenv("XDG_CACHE_HOME", _config.filePath(QStringLiteral("cache")).toLocal8Bit());
        // makeCa() returns an error text. Comparing it with an empty string, instead of only
        // testing for emptiness, puts that text into the failure message.
        QCOMPARE(TestCertificates::makeCa(_certs.path(), QStringLiteral("Fixture CA")), QString());
        QFile cnf(_certs.filePath(QStringLiteral("ca.cnf")));
        QVERIFY(cnf.open(QIODevice::WriteOnly));
        cnf.write(caConfig);
        cnf.close();
        // openssl ca refuses to run without its database file, but an empty one will do for a CA
        // that has issued nothing yet.
        QFile index(_certs.filePath(QStringLiteral("index.txt")));
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.close();
        QFile serial(_certs.filePath(QStringLiteral("serial")));
        QVERIFY(serial.open(QIODevice::WriteOnly));
        // The next serial number in hexadecimal, which openssl counts up itself. The destructor
        // closes the file when the function ends, before a certificate is issued.
        serial.write("1000\n");
    }

    // The runner is set for the class, not for one handler, so it would outlive its test. Some
    // runners hold a reference to a local counter and must not be called after that test has
    // returned.
    void cleanup() { SslDialogErrorHandler::setDialogRunner({}); }

    void sha1LineOnlyBefore2016_data()
    {
        QTest::addColumn<QString>("startDate");
        QTest::addColumn<bool>("sha1");
        QTest::newRow("last second of 2015") << QStringLiteral("20151231235959Z") << true;
        QTest::newRow("first second of 2016") << QStringLiteral("20160101000000Z") << false;
    }

    void sha1LineOnlyBefore2016()
    {
        QFETCH(QString, startDate);
        QFETCH(bool, sha1);
        // A new number for each row keeps the key, request and certificate files apart: with
        // _serial at 0 the name is dated1, for the next row dated2.
        const auto cert = issue(QStringLiteral("dated%1").arg(++_serial), QStringLiteral("/CN=dated.example/O=Dated Org"),
            startDate);
        QVERIFY(!cert.isNull());
        SslErrorDialog dialog(makeAccount());
        QVERIFY(!dialog.collectPendingCertificates({ QSslError(QSslError::CertificateUntrusted, cert) }));
        const auto html = dialog.errorPageHtml();
        QCOMPARE(html.contains(QStringLiteral("Fingerprint (SHA1): ")), sha1);
        // Compares the digest itself, not just the label, after bringing it into the page's
        // notation with the same formatter.
        QVERIFY(html.contains(QStringLiteral("Fingerprint (SHA-256): <tt>")
            + Utility::formatFingerprint(cert.digest(QCryptographicHash::Sha256).toHex(), true)));
        QVERIFY(html.contains(QStringLiteral("Fingerprint (SHA-512): ")));
    }

    void pageForSeveralCertificates()
    {
        // The tag has no closing partner because a slash would begin a new field in an openssl
        // subject. With only a common name given, the other fields are the unspecified ones
        // checked below.
        const auto plain = issue(QStringLiteral("plain"), QStringLiteral("/CN=<i>plain.example"),
            QStringLiteral("20200101000000Z"));
        const auto org = issue(QStringLiteral("org"), QStringLiteral("/CN=org.example/O=Org & Co/OU=Unit/C=DE"),
            QStringLiteral("20200101000000Z"));
        QVERIFY(!plain.isNull() && !org.isNull());

        MarkupTranslator translator;
        QCoreApplication::installTranslator(&translator);
        SslErrorDialog dialog(makeAccount());
        // Four errors but two certificates: plain has two errors, org has one and the last error
        // belongs to no certificate. The translator is installed during this call only, so the
        // markup found in the page later shows that the error texts are fetched here.
        const bool allApproved = dialog.collectPendingCertificates({
            QSslError(QSslError::CertificateUntrusted, plain),
            QSslError(QSslError::HostNameMismatch, plain),
            QSslError(QSslError::CertificateUntrusted, org),
            QSslError(QSslError::UnspecifiedError),
        });
        QCoreApplication::removeTranslator(&translator);
        QVERIFY(!allApproved);
        // A certificate with several errors is listed once, at the place of its first error.
        QCOMPARE(dialog.pendingCertificates(), QList<QSslCertificate>({ plain, org }));

        const auto html = dialog.errorPageHtml();
        // Two blocks, each followed by a rule.
        QCOMPARE(html.count(QStringLiteral("<div id=\"cert\">")), 2);
        QCOMPARE(html.count(QStringLiteral("<hr/>")), 2);
        // Both errors of the first certificate in its one block, in order; the one without certificate apart.
        const auto firstBlock = html.left(html.indexOf(QStringLiteral("<div id=\"cert\">")));
        // The text before the first certificate box holds the error paragraphs of the first block.
        // If the second error had opened a block of its own, only one paragraph would stand here.
        QCOMPARE(firstBlock.count(QStringLiteral("<p>")), 2);
        // This also fails when the heading is missing, since indexOf() then gives -1.
        QVERIFY(html.indexOf(QStringLiteral("Additional errors:")) > html.lastIndexOf(QStringLiteral("<hr/>")));
        // Markup in error texts and certificate fields is shown, never obeyed.
        QVERIFY2(!html.contains(QStringLiteral("<b>bold</b>")), qPrintable(html));
        QVERIFY(!html.contains(QStringLiteral("<a href")));
        QVERIFY(html.contains(QStringLiteral("&lt;b&gt;bold&lt;/b&gt; &amp; &lt;a href=&quot;http://evil.example&quot;&gt;")));
        QVERIFY(html.contains(QStringLiteral("with Certificate &lt;i&gt;plain.example")));
        // Empty subject fields say so; empty issuer fields stay empty.
        QVERIFY(html.contains(QStringLiteral("Organization: &lt;not specified&gt;<br/>Unit: &lt;not specified&gt;")));
        QVERIFY(html.contains(QStringLiteral("Organization: Org &amp; Co<br/>Unit: Unit<br/>Country: DE")));
        QVERIFY(html.contains(QStringLiteral("Issuer: Fixture CA</h3><div id=\"issuer\"><p>Organization: <br/>Unit: <br/>Country: </p>")));
        QVERIFY(html.contains(QStringLiteral("Cannot connect securely to <i>cloud.example.com</i>:")));

        // One certificate alone has no rule.
        SslErrorDialog single(makeAccount());
        QVERIFY(!single.collectPendingCertificates({ QSslError(QSslError::CertificateUntrusted, org) }));
        QCOMPARE(single.errorPageHtml().count(QStringLiteral("<hr/>")), 0);
    }

    void approvedCertificatesAskNothing()
    {
        const auto cert = issue(QStringLiteral("approved"), QStringLiteral("/CN=approved.example"),
            QStringLiteral("20200101000000Z"));
        auto account = makeAccount();
        account->setApprovedCerts({ cert });
        int shown = 0;
        SslDialogErrorHandler::setDialogRunner([&shown](SslErrorDialog &) { return ++shown, int(QDialog::Accepted); });
        SslDialogErrorHandler handler;
        // The list starts with an entry on purpose: finding it empty afterwards shows that the
        // handler clears it even when nobody is asked.
        QList<QSslCertificate> accepted { cert };
        QVERIFY(handler.handleErrors({ QSslError(QSslError::CertificateUntrusted, cert) }, {}, &accepted, account));
        QCOMPARE(shown, 0);
        QVERIFY(accepted.isEmpty());
    }

    void trustNeedsTheCheckBox()
    {
        const auto cert = issue(QStringLiteral("trust"), QStringLiteral("/CN=trust.example"), QStringLiteral("20200101000000Z"));
        const QList<QSslError> errors { QSslError(QSslError::CertificateUntrusted, cert) };
        SslDialogErrorHandler handler;

        // QVERIFY cannot be used inside a lambda that returns a value. Each wrong button state is
        // turned into Rejected instead, which makes handleErrors() fail in the check after it.
        SslDialogErrorHandler::setDialogRunner([](SslErrorDialog &dialog) {
            auto *ok = dialog.buttonBox()->button(QDialogButtonBox::Ok);
            if (ok->isEnabled()) {
                return int(QDialog::Rejected);
            }
            QTest::mouseClick(dialog.trustCheckBox(), Qt::LeftButton);
            if (!ok->isEnabled()) {
                return int(QDialog::Rejected);
            }
            QTest::mouseClick(dialog.trustCheckBox(), Qt::LeftButton);
            if (ok->isEnabled()) {
                return int(QDialog::Rejected);
            }
            // The third click leaves the box ticked after on and off were both tried. Without it,
            // click() on the disabled button would do nothing and the result would not be
            // Accepted.
            QTest::mouseClick(dialog.trustCheckBox(), Qt::LeftButton);
            ok->click();
            return dialog.result();
        });
        QList<QSslCertificate> accepted;
        QVERIFY(handler.handleErrors(errors, {}, &accepted, makeAccount()));
        QCOMPARE(accepted, QList<QSslCertificate> { cert });

        // Accepted without ticking the box is no trust.
        SslDialogErrorHandler::setDialogRunner([](SslErrorDialog &) { return int(QDialog::Accepted); });
        accepted.clear();
        QVERIFY(!handler.handleErrors(errors, {}, &accepted, makeAccount()));
        SslDialogErrorHandler::setDialogRunner([](SslErrorDialog &) { return int(QDialog::Rejected); });
        QVERIFY(!handler.handleErrors(errors, {}, &accepted, makeAccount()));
        // The output list may be null, tried here with a user who declines.
        QVERIFY(!handler.handleErrors(errors, {}, nullptr, makeAccount()));
    }

    void strictTransportSecurityRefusesWithoutAsking_data()
    {
        QTest::addColumn<QString>("policyHost");
        QTest::addColumn<bool>("subdomains");
        QTest::addColumn<int>("expiresInSeconds");
        QTest::addColumn<bool>("refused");
        // Policies outlive their access manager: each row has a domain of its own.
        QTest::newRow("the host itself") << QStringLiteral("cloud.example%1.com") << false << 3600 << true;
        QTest::newRow("the host in other letter case") << QStringLiteral("Cloud.EXAMPLE%1.com") << false << 3600 << true;
        QTest::newRow("parent domain with subdomains") << QStringLiteral("example%1.com") << true << 3600 << true;
        QTest::newRow("parent domain without subdomains") << QStringLiteral("example%1.com") << false << 3600 << false;
        // A negative number puts the expiry an hour into the past.
        QTest::newRow("expired") << QStringLiteral("cloud.example%1.com") << true << -3600 << false;
        // With number 7 the host cloud.example7.com does end in ample7.com, but not at a dot.
        // Comparing the ends of the strings alone would refuse it wrongly.
        QTest::newRow("another domain ending alike") << QStringLiteral("ample%1.com") << true << 3600 << false;
    }

    void strictTransportSecurityRefusesWithoutAsking()
    {
        QFETCH(QString, policyHost);
        QFETCH(bool, subdomains);
        QFETCH(int, expiresInSeconds);
        QFETCH(bool, refused);
        const auto cert = issue(QStringLiteral("hsts%1").arg(++_serial), QStringLiteral("/CN=hsts.example"),
            QStringLiteral("20200101000000Z"));
        // The second number of the row, used for the host and the policy alike. With _serial at 2,
        // the certificate file is hsts3 and the host is cloud.example4.com.
        const auto number = ++_serial;
        policyHost = policyHost.arg(number);
        auto account = makeAccount(QStringLiteral("https://cloud.example%1.com/").arg(number));
        auto *manager = account->networkAccessManager();
        // Qt leaves this feature off by default. The policy goes to the account's own manager
        // because the handler is given the account and no host.
        manager->setStrictTransportSecurityEnabled(true);
        manager->addStrictTransportSecurityHosts({ QHstsPolicy(QDateTime::currentDateTimeUtc().addSecs(expiresInSeconds),
            subdomains ? QHstsPolicy::IncludeSubDomains : QHstsPolicy::PolicyFlags(), policyHost) });
        int shown = 0;
        // This user would trust anything. False from the handler therefore means that it refused
        // by itself, and the counter confirms that no dialog was run.
        SslDialogErrorHandler::setDialogRunner([&shown](SslErrorDialog &dialog) {
            ++shown;
            dialog.trustCheckBox()->setChecked(true);
            return int(QDialog::Accepted);
        });
        SslDialogErrorHandler handler;
        QList<QSslCertificate> accepted;
        QCOMPARE(handler.handleErrors({ QSslError(QSslError::CertificateUntrusted, cert) }, {}, &accepted, account),
            !refused);
        QCOMPARE(shown, refused ? 0 : 1);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestSslErrorDialog test;
    return QTest::qExec(&test, argc, argv);
}

#include "testsslerrordialog.moc"
