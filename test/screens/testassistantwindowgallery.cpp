// The assistant window on a virtual X display, in a light and a dark palette, with a short conversation, a
// progress line and an error, saved as pictures under the build folder ("screenshots") for a person to look at.
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"
#include "faketrayhost.h"
#include "installedusermodel.h"
#include "qmlregistration.h"
#include "user.h"

#include "quickreadability.h"
#include "quickwindows.h"
#include "virtualdisplay.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTest>

namespace {
// What the window reads of a tray user, set by the test.
class ConversationFixture : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString name MEMBER name CONSTANT)
    Q_PROPERTY(QString server MEMBER server CONSTANT)
    Q_PROPERTY(QString avatar MEMBER avatar CONSTANT)
    Q_PROPERTY(bool isAssistantEnabled MEMBER enabled NOTIFY assistantStateChanged)
    Q_PROPERTY(bool isConnected MEMBER connected CONSTANT)
    Q_PROPERTY(bool assistantRequestInProgress MEMBER inProgress CONSTANT)
    Q_PROPERTY(QString assistantResponse MEMBER response CONSTANT)
    Q_PROPERTY(QString assistantError MEMBER error CONSTANT)
    Q_PROPERTY(QVariantList assistantMessages MEMBER messages CONSTANT)
public:
    QString name = QStringLiteral("Ada Example");
    QString server = QStringLiteral("cloud.example.org");
    QString avatar;
    bool enabled = true;
    bool connected = true;
    bool inProgress = true;
    QString response = QStringLiteral("Waiting for the assistant response") + QChar(0x2026);
    QString error = QStringLiteral("Assistant request failed (503).");
    QVariantList messages {
        Quarn::User::assistantMessage(QStringLiteral("user"), QStringLiteral("How do I share a folder with my team?")),
        Quarn::User::assistantMessage(QStringLiteral("assistant"),
            QStringLiteral("Open the folder's **sharing** page and add the team by name:\n\n"
                           "1. Right-click the folder\n2. Choose *Share*\n3. Type the team's name")),
        Quarn::User::assistantMessage(QStringLiteral("user"), QStringLiteral("Thanks!")),
    };

    Q_INVOKABLE void submitAssistantQuestion(const QString &) { }
    Q_INVOKABLE void clearAssistantResponse() { }

Q_SIGNALS:
    void assistantStateChanged();
};
} // namespace

class TestAssistantWindowGallery : public QObject
{
    Q_OBJECT

    // The program's sync folders, made before the tray's models that QML reaches read them.
    FakeSyncFolders _syncFolders;
    FakeFolderCommands _folderCommands { &_syncFolders };
    // The tray the users show themselves through.
    FakeTrayHost _tray;
    InstalledUserModel _users { &_syncFolders, &_folderCommands, &_tray };

private slots:
    void initTestCase() { Quarn::registerDesktopClientQmlModule(); }

    void window_data()
    {
        addPaletteRows();
    }

    void window()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);
        QGuiApplication::setPalette(palette);
        ConversationFixture user;
        QQmlApplicationEngine engine;
        Quarn::setUpQmlEngine(&engine);
        engine.setInitialProperties({ { QStringLiteral("userIndex"), 0 },
            { QStringLiteral("currentUser"), QVariant::fromValue(static_cast<QObject *>(&user)) } });
        engine.load(QUrl(QStringLiteral("qrc:/qml/src/gui/tray/AssistantWindow.qml")));
        QCOMPARE(engine.rootObjects().size(), 1);
        auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().first());
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QImage picture;
        QTRY_VERIFY_WITH_TIMEOUT((picture = window->grabWindow(), distinctColors(picture) > 50), 20000);
        // The answers are the model's safe rich text of their Markdown.
        QuickReadability::verifyReadable(window, { QStringLiteral("assistantBubbleText") });
        const auto file = screenshotPath(QStringLiteral("window-assistant-") + QLatin1String(QTest::currentDataTag()));
        QVERIFY(picture.save(file));
        qInfo() << "saved" << file << picture.size();
        tearDownQuickWindow(window);
    }
};

int main(int argc, char **argv)
{
    return execOnVirtualDisplay<TestAssistantWindowGallery>(argc, argv, [] {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
    });
}

#include "testassistantwindowgallery.moc"
