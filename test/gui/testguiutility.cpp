// The GUI's shared helpers: opening web pages and the mail program, asking before virtual files are switched on,
// and the availability texts.

#include "guiutility.h"
#include "messagelogtestutils.h"
#include "openedurls.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QTranslator>
#include <QUrlQuery>

using namespace Quarn;
using namespace Qt::StringLiterals;

namespace {
// Calls the GUI helpers and checks what they hand to the desktop, write to the log, show in a box
// or return as text. For each data row the listed URL schemes go to a catcher that the tests
// share, and they are given back afterwards; the test of failing calls gives them back early. The
// opt-in tests steer the helper through the library paths, which decide the plug-ins it can find:
// the real folder, an empty one, or one with the suffix plug-in alone. Availability texts are
// collected under a marking translator, and Markdown is judged by the document it turns into.
const QString pluginDir = QStringLiteral(VFS_PLUGIN_DIR);

// Shows each text's translation context in front of it.
class ContextTranslator : public QTranslator
{
public:
    // Puts the context into the result, so a text looked up in another context no longer matches:
    // "utility" and "Some available online only" give "[utility] Some available online only".
    // Disambiguation and plural count play no part.
    QString translate(const char *context, const char *sourceText, const char *, int) const override
    {
        return QLatin1Char('[') + QLatin1String(context) + QStringLiteral("] ") + QString::fromUtf8(sourceText);
    }
    // No catalogue is loaded here, so the base class would report an empty translator; this tells
    // Qt that there are texts to serve.
    bool isEmpty() const override { return false; }
};

// Also lists schemes that openBrowser() has to refuse: if one gets through, it lands in the
// catcher and fails the comparison with an empty list instead of starting a program.
const QStringList caughtSchemes { QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"),
    QStringLiteral("mailto"), QStringLiteral("ftp"), QStringLiteral("javascript"), QStringLiteral("vorlan") };

// Compared as a whole with the box's text, so a changed word or line break in the helper has to be
// changed here too. The pieces are joined without a separator, which is why they carry their own
// spaces at the end.
const QString optInText = QStringLiteral(
    "When the \"virtual files\" mode is enabled no files will be downloaded initially. Instead, a tiny "
    "\".Vorlan_virtual\" file will be created for each file that exists on the server. The contents can be "
    "downloaded by running these files or by using their context menu.\n\nThe virtual files mode is mutually "
    "exclusive with selective sync. Currently unselected folders will be translated to online-only folders and "
    "your selective sync settings will be reset.\n\nSwitching to this mode will abort any currently running "
    "synchronization.\n\nThis is a new, experimental mode. If you decide to use it, please report any issues "
    "that come up.");
} // namespace

class TestGuiUtility : public QObject
{
    Q_OBJECT

    // what would go to the desktop
    OpenedUrls _catcher;
    // Stays empty, so that a search for plug-ins in it finds none.
    QTemporaryDir _noPlugins;
    // Filled by initTestCase() with a link to one plug-in, so that the helper meets suffix mode
    // without the others in pluginDir.
    QTemporaryDir _suffixOnly;

    // Desktop services look up a handler by the URL's scheme, so the schemes are taken one by one;
    // one missing from the list would go to the real desktop.
    void catchUrls()
    {
        for (const auto &scheme : caughtSchemes)
            _catcher.take(scheme);
    }
    // Runs twice for failureToOpen(), which calls it in the test body before cleanup() does, so a
    // second release has to be harmless.
    void releaseUrls() { _catcher.release(); }

private slots:
    void initTestCase()
    {
        QVERIFY(_noPlugins.isValid());
        QVERIFY(_suffixOnly.isValid());
        // The first argument is the existing library, the second the link to create. The link
        // keeps the library's file name, and only the link goes away with the temporary folder.
        QVERIFY(QFile::link(pluginDir + QStringLiteral("/vorlansync_vfs_suffix.so"),
            _suffixOnly.filePath(QStringLiteral("vorlansync_vfs_suffix.so"))));
    }

    void init()
    {
        // The catcher lives as long as the test object, so URLs from the row before would
        // otherwise count in comparisons such as the size of 1 in openEmailComposer().
        _catcher.urls.clear();
        catchUrls();
    }
    // Qt Test calls this after a failed row as well, so the schemes do not stay taken when a check
    // leaves the test early.
    void cleanup() { releaseUrls(); }

    // --- web pages

    void openBrowser_data()
    {
        QTest::addColumn<QUrl>("url");
        QTest::addColumn<QString>("refusal"); // empty: handed to the desktop
        // Only the start of the expected log line; the test appends the URL in quotation marks.
        const QString scheme = QStringLiteral("URL scheme is not allowed and has been rejected: ");
        QTest::newRow("https") << QUrl(QStringLiteral("https://cloud.example.org/index.php?a=b#c")) << QString();
        // QUrl turns the scheme into lower case while parsing, so this arrives as "http" and has
        // to pass.
        QTest::newRow("http in capitals") << QUrl(QStringLiteral("HTTP://CLOUD.EXAMPLE.ORG/")) << QString();
        QTest::newRow("file") << QUrl(QStringLiteral("file:///etc/passwd")) << scheme;
        QTest::newRow("mailto") << QUrl(QStringLiteral("mailto:someone@example.org")) << scheme;
        QTest::newRow("javascript") << QUrl(QStringLiteral("javascript:alert(1)")) << scheme;
        QTest::newRow("ftp") << QUrl(QStringLiteral("ftp://example.org/file")) << scheme;
        QTest::newRow("own scheme") << QUrl(QStringLiteral("vorlan://login/server:https://example.org")) << scheme;
        // Parsed as a relative path with an empty scheme, which makes it a refusal by scheme and
        // not by format.
        QTest::newRow("no scheme") << QUrl(QStringLiteral("cloud.example.org/page")) << scheme;
        // The bracket of the IPv6 address is never closed, so QUrl reports the URL as invalid and
        // the other message is due.
        QTest::newRow("invalid") << QUrl(QStringLiteral("http://[::1"))
                                 << QStringLiteral("URL format is invalid and has been rejected: ");
    }

    // The refusal column decides the branch: empty expects true, the one URL caught and a silent
    // log; a text expects false, nothing caught and exactly one log line.
    void openBrowser()
    {
        QFETCH(QUrl, url);
        QFETCH(QString, refusal);
        MessageLog log;
        QWidget parent;
        const bool opened = Utility::openBrowser(url, &parent);
        QCOMPARE(opened, refusal.isEmpty());
        if (opened) {
            QCOMPARE(_catcher.urls, QList<QUrl> { url });
            QCOMPARE(log.count(), 0);
        } else {
            QCOMPARE(_catcher.urls, QList<QUrl>());
            QCOMPARE(log.messages(), QStringList { refusal + QLatin1Char('"') + url.toString() + QLatin1Char('"') });
            // A refusal is only logged, even with a parent at hand; the box is kept for a desktop
            // that fails to open the page.
            QVERIFY(!parent.findChild<QMessageBox *>());
        }
    }

    // Nothing takes the page or the message (the offscreen platform opens nothing): a box on the given parent
    // says so; without a parent only the log does.
    void failureToOpen_data()
    {
        QTest::addColumn<bool>("mail");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("browser") << false << "Could not open browser"
                                 << "There was an error when launching the browser to go to URL "
                                    "https://cloud.example.org/. Maybe no default browser is configured?";
        QTest::newRow("mail") << true << "Could not open email client"
                              << "There was an error when launching the email client to create a new message. "
                                 "Maybe no default email client is configured?";
    }

    void failureToOpen()
    {
        QFETCH(bool, mail);
        // init() has just taken the schemes; without giving them back the catcher would accept the
        // URL and the call would succeed.
        releaseUrls();
        // Gives both helpers the same shape, so that one sequence of steps serves both rows. The
        // address has to match the one in the browser row's expected text.
        const auto open = [mail](QWidget *parent) {
            return mail ? Utility::openEmailComposer(QStringLiteral("s"), QStringLiteral("b"), parent)
                        : Utility::openBrowser(QUrl(QStringLiteral("https://cloud.example.org/")), parent);
        };
        MessageLog log;
        // No timer is waiting yet to answer a box, so a modal one opened by mistake would hold the
        // test up here.
        QVERIFY(!open(nullptr));
        QVERIFY(log.all().contains(QLatin1String("QDesktopServices::openUrl failed for")));

        QWidget parent;
        QString title;
        QString text;
        // Queued before the call because open() does not return while its box is up: the timer
        // fires in the box's own event loop, copies the texts and accepts it. If no box is active,
        // title and text stay empty and the comparisons below fail.
        QTimer::singleShot(0, this, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            title = box->windowTitle();
            text = box->text();
            box->accept();
        });
        QVERIFY(!open(&parent));
        // QTEST takes the expected value from the row's column of that name, so these two columns
        // need no QFETCH.
        QTEST(title, "title");
        QTEST(text, "text");
    }

    // --- the mail program

    void openEmailComposer()
    {
        // Chosen for the characters that have a meaning in a URL. Left unencoded, the "&" in
        // "a=b&c=d" would end the body after "a=b" and start a parameter "c".
        const QString subject = QStringLiteral("Crash & burn = report");
        const QString body = QStringLiteral("a=b&c=d\nsecond line with #, ? and +");
        QVERIFY(Utility::openEmailComposer(subject, body));
        QCOMPARE(_catcher.urls.size(), 1);
        const QUrl url = _catcher.urls.first();
        QCOMPARE(url.scheme(), QStringLiteral("mailto"));
        const QUrlQuery query(url);
        // Decoding has to give back the exact input, including the line break and the plus, which
        // QUrlQuery does not read as a space. The list comparison also fixes the order, subject
        // first, and rules out further parameters.
        QCOMPARE(query.queryItems(QUrl::FullyDecoded),
            (QList<QPair<QString, QString>> {
                { QStringLiteral("subject"), subject }, { QStringLiteral("body"), body } }));
    }

    // --- the opt-in for virtual files, as the installed plug-ins call for

    void optInWithoutBox_data()
    {
        QTest::addColumn<QString>("plugins");
        QTest::addColumn<bool>("answer");
        QTest::newRow("cloud files: yes at once") << pluginDir << true;
        QTest::newRow("no plug-in: no at once") << _noPlugins.path() << false;
    }

    void optInWithoutBox()
    {
        QFETCH(QString, plugins);
        QFETCH(bool, answer);
        // Replaces the list for the whole process and is not undone at the end, so an opt-in test
        // sets its own paths before it calls the helper.
        QCoreApplication::setLibraryPaths({ plugins });
        QWidget parent;
        QList<bool> answers;
        Utility::showVirtualFilesOptInDialog(&parent, [&answers](bool yes) { answers.append(yes); });
        // No event loop runs between the call and this line, so the answer must have come during
        // the call. A list instead of a single bool also reveals a second callback.
        QCOMPARE(answers, QList<bool> { answer });
        QVERIFY(!parent.findChild<QMessageBox *>());
    }

    void optInAsksForSuffixMode_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("answer");
        QTest::newRow("enable") << QStringLiteral("enable") << true;
        QTest::newRow("stay safe") << QStringLiteral("stay safe") << false;
        // Escape and closing the window press no button, yet both have to count as a no.
        QTest::newRow("escape") << QStringLiteral("escape") << false;
        QTest::newRow("window closed") << QStringLiteral("close") << false;
    }

    void optInAsksForSuffixMode()
    {
        QFETCH(QString, how);
        QFETCH(bool, answer);
        QCoreApplication::setLibraryPaths({ _suffixOnly.path() });
        QWidget parent;
        parent.show();
        QList<bool> answers;
        Utility::showVirtualFilesOptInDialog(&parent, [&answers](bool yes) { answers.append(yes); });
        QCOMPARE(answers, QList<bool>()); // asked, not answered yet

        // The box deletes itself later; QPointer then turns null, which the wait at the end relies
        // on. A plain pointer would dangle.
        QPointer<QMessageBox> box = parent.findChild<QMessageBox *>();
        QVERIFY(box);
        QTRY_VERIFY(box->isVisible());
        QCOMPARE(box->windowModality(), Qt::WindowModal);
        QCOMPARE(box->icon(), QMessageBox::Warning);
        QCOMPARE(box->windowTitle(), QStringLiteral("Enable experimental feature?"));
        QCOMPARE(box->text(), optInText);
        QCOMPARE(box->buttons().size(), 2);
        QAbstractButton *enable = nullptr;
        QAbstractButton *staySafe = nullptr;
        // Matched by text, so the order of the buttons does not matter; the count of 2 above makes
        // sure that there is no third one.
        for (auto *button : box->buttons()) {
            if (button->text() == QLatin1String("Enable experimental placeholder mode"))
                enable = button;
            else if (button->text() == QLatin1String("Stay safe"))
                staySafe = button;
        }
        QVERIFY(enable && staySafe);
        QCOMPARE(box->buttonRole(enable), QMessageBox::AcceptRole);
        // With no escape button set, QMessageBox uses the only button with this role, so the role
        // is what ties Escape and closing to the "no" answer.
        QCOMPARE(box->buttonRole(staySafe), QMessageBox::RejectRole);

        if (how == QLatin1String("enable"))
            enable->click();
        else if (how == QLatin1String("stay safe"))
            staySafe->click();
        else if (how == QLatin1String("escape"))
            QTest::keyClick(box, Qt::Key_Escape);
        else
            box->close();
        // QTRY_VERIFY keeps the event loop running, so a deletion that is put off until then also
        // counts.
        QTRY_VERIFY(!box); // deleted once answered
        QCOMPARE(answers, QList<bool> { answer });
    }

    // --- texts

    void texts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        // With this translator in place each text shows its translation context.
        ContextTranslator translator;
        // Has to be in place before the rows below are built, since the texts are fetched here and
        // not in texts().
        QCoreApplication::installTranslator(&translator);
        const auto availability = [](VfsItemAvailability a) { return Utility::vfsCurrentAvailabilityText(a); };
        QTest::newRow("always local") << availability(VfsItemAvailability::AlwaysLocal)
                                      << "[utility] Always available locally";
        QTest::newRow("all hydrated") << availability(VfsItemAvailability::AllHydrated)
                                      << "[utility] Currently available locally";
        QTest::newRow("mixed") << availability(VfsItemAvailability::Mixed) << "[utility] Some available online only";
        QTest::newRow("all dehydrated") << availability(VfsItemAvailability::AllDehydrated)
                                        << "[utility] Available online only";
        // Shares its text with the row above, while the two local states at the top have different
        // ones.
        QTest::newRow("online only") << availability(VfsItemAvailability::OnlineOnly)
                                     << "[utility] Available online only";
        QTest::newRow("pin") << Utility::vfsPinActionText() << "[utility] Make always available locally";
        QTest::newRow("free space") << Utility::vfsFreeSpaceActionText() << "[utility] Free up local space";
        // Comes from a free function with a translation context of its own, hence the other
        // prefix.
        QTest::newRow("local network")
            << localNetworkPermissionMessage()
            << "[LocalNetworkPermission] Local Network access is disabled. Enable it to connect to the server.";
        // The rows hold finished strings by now. Left installed, the translator would put contexts
        // in front of texts that other tests compare.
        QCoreApplication::removeTranslator(&translator);
    }

    void texts()
    {
        QFETCH(QString, text);
        QTEST(text, "expected");
    }

    // An assistant's Markdown answer as the window shows it: formatting kept, no markup of the server's own, no
    // picture fetched from anywhere.
    void markdownAsSafeRichText_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("shownText");
        QTest::addColumn<bool>("bold");
        QTest::newRow("formatting") << u"**Hi** there"_s << u"Hi there"_s << true;
        // The tags have to appear as typed characters; the false for bold shows that <b> had no
        // effect.
        QTest::newRow("raw markup stays text")
            << u"<b>x</b> <img src=\"https://evil.example/p.png\">"_s
            << u"<b>x</b> <img src=\"https://evil.example/p.png\">"_s << false;
        // The description "logo" is dropped and the address stands in brackets in its place.
        QTest::newRow("a picture shows as its address")
            << u"see ![logo](https://evil.example/p.png)"_s << u"see [https://evil.example/p.png]"_s << false;
        QTest::newRow("a local picture too") << u"![host](file:///etc/hostname)"_s << u"[file:///etc/hostname]"_s << false;
    }

    void markdownAsSafeRichText()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, shownText);
        QFETCH(bool, bold);
        QTextDocument shown;
        // Judges what a reader would see and not the HTML itself, so the helper may change its
        // markup as long as the result looks the same.
        shown.setHtml(Utility::markdownAsSafeRichText(markdown));
        QCOMPARE(shown.toPlainText().trimmed(), shownText);
        bool anyBold = false;
        // A fragment is a run of text with one format, so visiting the fragments of each block
        // covers the whole document.
        for (auto block = shown.begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                QVERIFY(!it.fragment().charFormat().isImageFormat());
                // One bold run is enough: "Hi" is bold and " there" is not, which still gives true
                // for the first row.
                anyBold = anyBold || it.fragment().charFormat().fontWeight() >= QFont::Bold;
            }
        }
        QCOMPARE(anyBold, bold);
    }
};

int main(int argc, char *argv[])
{
    // Comes before the test object, since the tests create widgets and those need a running
    // QApplication.
    QApplication app(argc, argv);
    TestGuiUtility test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "testguiutility.moc"
