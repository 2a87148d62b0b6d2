// The certificate, proxy and legacy-import dialogs on a virtual X display, in a light and a dark palette,
// saved as pictures under the build folder ("screenshots") for a person to look at; not compared with anything.
#include "account.h"
#include "legacyaccountselectiondialog.h"
#include "proxyauthdialog.h"
#include "sslerrordialog.h"

#include "testcertificates.h"
#include "virtualdisplay.h"

#include <QApplication>
#include <QTemporaryDir>
#include <QTest>

using namespace Quarn;

// Puts three dialogs into a fixed state one after another and hands each to shoot, which shows it,
// checks what was painted and saves it. QtTest runs dialogs() once for each palette row, and
// initTestCase has by then made the certificate that the first dialog lists. The temporary
// directory with the certificate files lives as long as the test object.
class TestAccountDialogScreens : public QObject
{
    Q_OBJECT

    QTemporaryDir _certs;
    QSslCertificate _cert;

    void shoot(QWidget &dialog, const QString &name, const QPalette &palette)
    {
        dialog.setPalette(palette);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const auto picture = dialog.grab().toImage();
        QVERIFY(distinctColors(picture) > 10);
        // The pixel near the corner lies in the dialog's margin, where only the background is
        // painted, so a dialog that ignores the palette fails here.
        QCOMPARE(picture.pixelColor(2, 2).rgb(), palette.color(QPalette::Window).rgb());
        const auto path = screenshotPath(name + QLatin1Char('-') + QLatin1String(QTest::currentDataTag()));
        QVERIFY(picture.save(path));
        qInfo() << "saved" << path << picture.size();
    }

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(TestCertificates::makeCa(_certs.path(), QStringLiteral("Fixture CA")), QString());
        QCOMPARE(TestCertificates::makeClientCertificate(_certs.path(), QStringLiteral("server.example")), QString());
        // fromPath gives an empty list for a file it can't read; value(0) then yields a null
        // certificate, which the next check catches.
        _cert = QSslCertificate::fromPath(_certs.filePath(QStringLiteral("server.example.pem"))).value(0);
        QVERIFY(!_cert.isNull());
    }

    void dialogs_data()
    {
        addPaletteRows();
    }

    void dialogs()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);

        auto account = Account::create();
        account->setUrl(QUrl(QStringLiteral("https://cloud.example.com/")));
        SslErrorDialog certificate(account);
        // Two errors carry the certificate and the third carries none, so the dialog meets both
        // kinds.
        QVERIFY(!certificate.collectPendingCertificates({ QSslError(QSslError::CertificateUntrusted, _cert),
            QSslError(QSslError::HostNameMismatch, _cert), QSslError(QSslError::UnspecifiedError) }));
        shoot(certificate, QStringLiteral("certificate-dialog"), palette);

        ProxyAuthDialog proxy;
        proxy.reset();
        proxy.setProxyAddress(QStringLiteral("proxy.example:3128"));
        shoot(proxy, QStringLiteral("proxy-dialog"), palette);

        LegacyAccountSelectionDialog legacy({ { QStringLiteral("0"), QStringLiteral("Alice (https://cloud.example.com)") },
            { QStringLiteral("1"), QStringLiteral("Bob (https://files.example.org)") } });
        shoot(legacy, QStringLiteral("legacy-import-dialog"), palette);
    }
};

int main(int argc, char **argv)
{
    // Fusion draws from the application's palette, which the light and dark rows depend on.
    return execOnVirtualDisplay<TestAccountDialogScreens>(argc, argv, {}, [] {
        QApplication::setStyle(QStringLiteral("Fusion"));
    });
}

#include "testaccountdialogscreens.moc"
