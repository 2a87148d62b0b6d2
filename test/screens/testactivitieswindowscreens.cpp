// The activities window and the call dialog as the user sees them, on a private X display with Qt Quick's GL back
// end: the window over a real tray user of an account on the test server, and the dialog answering, declining and
// closing by itself when the server says the call was answered elsewhere or when it rang too long. Pictures of
// both, light and dark, go under screenshots/tray/ for a person to look at.
#include "configfile.h"
#include "progressdispatcher.h"
#include "syncstatussummary.h"
#include "systray.h"
#include "user.h"

#include "accountstatetestutils.h"
#include "activitieswindowtestutils.h"
#include "accountstatetestutils.h"
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"
#include "installedusermodel.h"
#include "davjobtestutils.h"
#include "logintestutils.h"
#include "faketrayhost.h"
#include "quickitems.h"
#include "testutils/quickgeometry.h"
#include "testutils/quickreadability.h"
#include "testutils/quickwindows.h"
#include "testutils/virtualdisplay.h"
#include "fakesyncfolders.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QQmlComponent>
#include <QQuickStyle>
#include <QScopeGuard>
#include <QTemporaryDir>

using namespace Quarn;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
QPoint centreOf(QQuickItem *item)
{
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// A tray user with a sync folder on a connected account, as the status row asks it: "Sync now" shows.
class SyncingUserStandIn : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hasLocalFolder READ yes CONSTANT)
    Q_PROPERTY(bool isConnected READ yes CONSTANT)
    Q_PROPERTY(bool needsToSignTermsOfService READ no CONSTANT)

public:
    bool yes() const { return true; }
    bool no() const { return false; }
    Q_INVOKABLE void forceSyncNow() { }
    Q_INVOKABLE void openServer() { }
};

QStringList visibleButtonTexts(QQuickItem *parent)
{
    QStringList texts;
    for (auto *child : parent->childItems()) {
        if (child->inherits("QQuickAbstractButton") && child->isVisible()) {
            texts << child->property("text").toString();
        }
        texts << visibleButtonTexts(child);
    }
    return texts;
}
// The texts of the shown items of that name below the item.
QStringList visibleTextsOf(QQuickItem *parent, const QString &name)
{
    QStringList texts;
    for (auto *child : parent->childItems()) {
        if (child->objectName() == name && child->isVisible()) {
            texts << child->property("text").toString();
        }
        texts << visibleTextsOf(child, name);
    }
    return texts;
}
enum class LongTexts { NeverElided, ElidedAtTheirLastLine };

// What the list shows cut of its rows' texts: a label that is elided (or, for texts too long for any row, elided
// before its last line), lower than its lines, reaching out of its row or out of the list's width, or lying over
// another text or button of its row; and times that do not stand in one column.
QStringList cutRowTexts(QQuickItem *list, LongTexts longTexts = LongTexts::NeverElided)
{
    QStringList cut;
    QList<qreal> timeEdges;
    // The shown texts and buttons of each row, in the row's coordinates.
    QHash<QQuickItem *, QList<std::pair<QString, QRectF>>> rowParts;
    QList<QQuickItem *> items { list };
    while (!items.isEmpty()) {
        auto *label = items.takeFirst();
        if (!label->isVisible()) {
            continue;
        }
        items << label->childItems();
        const auto name = label->objectName();
        if (label->inherits("QQuickAbstractButton") && label->width() > 0) {
            auto *row = label->parentItem();
            while (row && !row->inherits("QQuickItemDelegate")) {
                row = row->parentItem();
            }
            if (row && row != label) {
                rowParts[row] << std::pair { u"button "_s + name, label->mapRectToItem(row, QRectF(0, 0, label->width(), label->height())) };
            }
            continue;
        }
        if (name != u"activityTitle"_s && name != u"activityInformation"_s && name != u"activityDateTime"_s
            && name != u"sentReply"_s) {
            continue;
        }
        auto *row = label->parentItem();
        while (row && !row->inherits("QQuickItemDelegate")) {
            row = row->parentItem();
        }
        const auto shown = label->mapRectToItem(row, QRectF(0, 0, label->width(), label->height()));
        const auto inList = label->mapRectToItem(list, QRectF(0, 0, label->width(), label->height()));
        const auto text = name + u" \""_s + label->property("text").toString() + u"\": "_s;
        if (label->property("truncated").toBool()
            && (longTexts == LongTexts::NeverElided
                || label->property("lineCount").toInt() < label->property("maximumLineCount").toInt())) {
            cut << text + u"elided in %1 lines"_s.arg(label->property("lineCount").toInt());
        }
        if (row) {
            rowParts[row] << std::pair { name + u" \""_s + label->property("text").toString().left(30) + u'"', shown };
        }
        if (label->height() < label->implicitHeight()) {
            cut << text + u"%1 high of %2"_s.arg(label->height()).arg(label->implicitHeight());
        }
        if (!row || shown.top() < 0 || shown.bottom() > row->height() + 0.5) {
            cut << text + u"out of its row"_s;
        }
        if (inList.left() < 0 || inList.right() > list->width() + 0.5) {
            cut << text + u"out of the list, right edge %1 of %2"_s.arg(inList.right()).arg(list->width());
        }
        if (name == u"activityDateTime"_s) {
            timeEdges << inList.right();
        }
    }
    for (const auto &parts : std::as_const(rowParts)) {
        for (qsizetype i = 0; i < parts.size(); ++i) {
            for (qsizetype j = i + 1; j < parts.size(); ++j) {
                if (parts[i].second.intersected(parts[j].second).width() > 0.5
                    && parts[i].second.intersected(parts[j].second).height() > 0.5) {
                    cut << parts[i].first + u" lies over "_s + parts[j].first;
                }
            }
        }
    }
    for (const auto edge : std::as_const(timeEdges)) {
        if (qAbs(edge - timeEdges.first()) > 0.5) {
            cut << u"times end at %1 and %2"_s.arg(timeEdges.first()).arg(edge);
        }
    }
    return cut;
}
} // namespace

class TestActivitiesWindowScreens : public QObject
{
    Q_OBJECT

    // The program's sync folders: none unless a test adds some.
    FakeSyncFolders _syncFolders;
    FakeFolderCommands _folderCommands { &_syncFolders };
    std::unique_ptr<InstalledUserModel> _users;

    QTemporaryDir _config;
    std::unique_ptr<BrelmontTestServer> _server;
    std::unique_ptr<FakeTrayHost> _tray;
    LoginTest::BrowserCatcher _browser;
    QExplicitlySharedDataPointer<ManualAccountState> _state;

    void control(const QString &what, const QJsonObject &payload)
    {
        const auto reply = _server->request("POST", _server->url(u"/__control/"_s + what),
            QJsonDocument(payload).toJson(), { { "Content-Type", "application/json" } });
        QCOMPARE(reply.status, 200);
    }

    QQuickWindow *create(const QString &file, const QVariantMap &properties)
    {
        QQmlComponent component(_tray->trayEngine(), QUrl(file));
        auto *object = component.createWithInitialProperties(properties);
        if (!object) {
            qWarning() << component.errorString();
        }
        return qobject_cast<QQuickWindow *>(object);
    }

    // The activities window of alice's account on the model of user, with activityUser as its tray user.
    QQuickWindow *createActivitiesWindow(QObject *activityUser, User &user, SyncStatusSummary &summary)
    {
        return create(u"qrc:/qml/src/gui/activity/qml/ActivitiesWindow.qml"_s,
            { { u"account"_s, QVariantMap { { u"name"_s, u"Alice"_s }, { u"server"_s, u"cloud.example.org"_s },
                                  { u"avatar"_s, QString() }, { u"accentColor"_s, u"#0082c9"_s } } },
                { u"activityUser"_s, QVariant::fromValue(activityUser) },
                { u"activityModel"_s, QVariant::fromValue(static_cast<QObject *>(user.getActivityModel())) },
                { u"syncStatusModel"_s, QVariant::fromValue(static_cast<QObject *>(&summary)) } });
    }

    void save(QQuickWindow *window, const QString &name)
    {
        QTRY_VERIFY_WITH_TIMEOUT(quickImagesSettled(window), 20000);
        QDir().mkpath(QStringLiteral(VORLAN_SCREENSHOT_DIR "/tray"));
        QImage picture;
        QTRY_VERIFY_WITH_TIMEOUT((picture = window->grabWindow(), distinctColors(picture) > 20), 20000);
        const auto style = QQuickStyle::name();
        auto styleSuffix = style == u"Basic"_s ? QString() : u'-' + style.toLower();
        if (fontScale() != 1.0) {
            styleSuffix += u"-larger-font"_s;
        }
        QVERIFY(picture.save(
            screenshotPath(u"tray/"_s + name + styleSuffix + u'-' + QLatin1String(QTest::currentDataTag()))));
    }

    static QVariantMap callData(const QString &token, const QString &avatar = {})
    {
        return { { u"conversationToken"_s, token }, { u"messageId"_s, QString() }, { u"messageSent"_s, QString() },
            { u"userAvatar"_s, avatar } };
    }

    static QVariantList callLinks()
    {
        const auto link = [](const QString &label, const QString &verb, const QString &url) {
            return QVariantMap { { u"label"_s, label }, { u"verb"_s, verb }, { u"link"_s, url }, { u"primary"_s, true },
                { u"imageSource"_s, QString() }, { u"imageSourceHovered"_s, QString() } };
        };
        return { link(u"Answer call"_s, u"WEB"_s, u"https://cloud.example.org/call/room5"_s),
            link(u"Dismiss"_s, u"DELETE"_s, u"https://cloud.example.org/ocs/v2.php/x"_s) };
    }

    QQuickWindow *openCallDialog(const QVariantMap &data, const QVariantList &links = callLinks(),
        const QString &subject = u"Bob would like to talk to you"_s)
    {
        auto *window = create(u"qrc:/qml/src/gui/tray/CallNotificationDialog.qml"_s,
            { { u"accountState"_s, QVariant::fromValue(static_cast<QObject *>(_state.data())) },
                { u"confloNotificationData"_s, data }, { u"links"_s, links }, { u"subject"_s, subject },
                { u"link"_s, QString() } });
        if (window && !QTest::qWaitForWindowExposed(window)) {
            qWarning() << "call dialog not exposed";
        }
        return window;
    }

    // VORLAN_TEST_FONT_SCALE makes the desktop's font that much bigger, before any window reads it.
    static double fontScale()
    {
        bool ok = false;
        const auto scale = qEnvironmentVariable("VORLAN_TEST_FONT_SCALE").toDouble(&ok);
        return ok && scale > 0 ? scale : 1.0;
    }

private Q_SLOTS:
    void initTestCase()
    {
        auto font = QGuiApplication::font();
        font.setPointSizeF(font.pointSizeF() * fontScale());
        QGuiApplication::setFont(font);
        QVERIFY(_config.isValid());
        ConfigFile::setConfDir(_config.path());
        _server = std::make_unique<BrelmontTestServer>();
        QVERIFY2(_server->start(), qPrintable(_server->errorString()));
        registerActivitiesWindowTestTypes();
        // The dialog's QML reaches the tray singleton, which installs itself as the tray when it is made: made
        // first, so that the test's fake stays the one installed.
        Systray::createInstance(&_syncFolders);
        _tray = std::make_unique<FakeTrayHost>();
        _users = std::make_unique<InstalledUserModel>(&_syncFolders, &_folderCommands, _tray.get());
    }

    void cleanupTestCase()
    {
        _state.reset();
        _tray.reset();
    }

    void init()
    {
        QVERIFY(_server->reset());
        _tray->reset();
        _browser.opened.clear();
        _state = connectedActivityAccount(_server->url());
    }

    void cleanup()
    {
        QApplication::setPalette(lightPalette());
        QGuiApplication::setPalette(lightPalette());
    }

    void pictures_data()
    {
        addPaletteRows();
    }

    // The window with a notification that can be answered, one with a server action, and file activities.
    void pictures()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);
        QGuiApplication::setPalette(palette);

        control(u"notifications"_s, { { u"user"_s, u"alice"_s },
            { u"notifications"_s, QJsonArray {
                QJsonObject { { u"notification_id"_s, 1 }, { u"app"_s, u"murmel"_s }, { u"subject"_s, u"Bob mentioned you"_s },
                    { u"message"_s, u"Could you look at the plan before Friday?"_s }, { u"object_type"_s, u"chat"_s },
                    { u"object_id"_s, u"room5/31"_s } },
                QJsonObject { { u"notification_id"_s, 2 }, { u"app"_s, u"files_sharing"_s },
                    { u"subject"_s, u"Carol shared \"Budget\" with you"_s }, { u"object_type"_s, u"remote_share"_s },
                    { u"object_id"_s, u"2"_s },
                    { u"actions"_s, QJsonArray { QJsonObject { { u"label"_s, u"Accept"_s }, { u"type"_s, u"POST"_s },
                                                     { u"primary"_s, true } },
                                        QJsonObject { { u"label"_s, u"Decline"_s }, { u"type"_s, u"DELETE"_s } } } } } } } });
        control(u"activities"_s, { { u"user"_s, u"alice"_s },
            { u"activities"_s, QJsonArray {
                QJsonObject { { u"type"_s, u"file_created"_s }, { u"subject"_s, u"You created Plan.odt"_s },
                    { u"user"_s, u"alice"_s }, { u"object_type"_s, u"files"_s }, { u"object_name"_s, u"/Plan.odt"_s },
                    { u"icon"_s, u"image://svgimage-custom-color/add.svg"_s } },
                QJsonObject { { u"type"_s, u"file_changed"_s }, { u"subject"_s, u"Bob changed Notes.md"_s },
                    { u"user"_s, u"bob"_s }, { u"object_type"_s, u"files"_s }, { u"object_name"_s, u"/Notes.md"_s },
                    { u"icon"_s, u"image://svgimage-custom-color/change.svg"_s } } } } });

        User user(AccountStatePtr(_state.data()), &_syncFolders, &_folderCommands, _tray.get());
        SyncingUserStandIn statusUser;
        SyncStatusSummary summary(&_syncFolders);
        auto *window = createActivitiesWindow(&statusUser, user, summary);
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        user.slotRefreshNotifications();
        user.getActivityModel()->slotRefreshActivity();
        auto *list = item(window, "activityListView");
        QVERIFY(list);
        QTRY_COMPARE_WITH_TIMEOUT(list->property("count").toInt(), 4, 20000);
        QCOMPARE(item(window, "windowAccountHeaderTitle")->property("text").toString(), u"Activities"_s);
        // An account without a picture of its own shows the fallback picture beside its name.
        auto *avatar = item(window, "windowAccountHeaderAvatar");
        QVERIFY(avatar);
        QTRY_COMPARE_WITH_TIMEOUT(avatar->property("status").toInt(), 1, 20000); // Image.Ready
        QVERIFY(avatar->property("source").toUrl().toString().startsWith(u"image://account-avatars/fallback"_s));
        QCOMPARE(item(window, "syncStatusText")->property("text").toString(), u"All synced!"_s);
        // The server's file activities show the program's add and change icons, recoloured for the palette.
        for (const auto &name : { u"add.svg"_s, u"change.svg"_s }) {
            const auto shown = [&] {
                const auto images = quickImages(list);
                return std::any_of(images.cbegin(), images.cend(), [&](const QQuickItem *image) {
                    return image->property("source").toUrl().toString().startsWith(u"image://svgimage-custom-color/"_s + name)
                        && image->property("status").toInt() == 1; // Image.Ready
                });
            };
            QTRY_VERIFY2_WITH_TIMEOUT(shown(), qPrintable(name), 20000);
        }
        // The share offer's own actions; the chat message's "Reply". The rows lay out their buttons after the rows
        // themselves are counted.
        QStringList buttons;
        QTRY_VERIFY2_WITH_TIMEOUT((buttons = visibleButtonTexts(list)).contains(u"Accept"_s) && buttons.contains(u"Reply"_s),
            qPrintable(buttons.join(u", "_s)), 20000);
        QVERIFY(item(window, "syncNowButton")->isVisible());
        // The server's labels fit their buttons.
        for (const auto &label : { u"Accept"_s, u"Decline"_s, u"Reply"_s }) {
            auto *button = item(window, (u"actionButton_"_s + label).toLatin1().constData());
            QVERIFY(button);
            auto *text = button->findChild<QQuickItem *>(u"plainTextButtonLabel"_s);
            QVERIFY(text);
            QCOMPARE(text->property("text").toString(), label);
            QVERIFY2(!text->property("truncated").toBool(), qPrintable(label));
            QVERIFY(text->width() >= text->implicitWidth());
        }
        QuickReadability::verifyReadable(window);
        save(window, u"activitieswindow"_s);

        // The row under the pointer becomes the current one: highlighted, with its texts in the highlight's
        // partner colour; every other row keeps the window's.
        auto *row = item(window, "activityTitle")->parentItem();
        while (row && !row->inherits("QQuickItemDelegate")) {
            row = row->parentItem();
        }
        QVERIFY(row);
        QTest::mouseMove(window, centreOf(item(window, "syncStatusText")));
        QTest::mouseMove(window, centreOf(row));
        QTRY_VERIFY_WITH_TIMEOUT(row->hasActiveFocus() && list->property("currentItem").value<QQuickItem *>() == row, 10000);
        QuickReadability::verifyReadable(window);
        save(window, u"activitieswindow-hovered"_s);
        // Shown again, the window takes the list back to its top with no current row: the row that had the focus
        // keeps it, but no highlight lies under it any more.
        QVERIFY(QMetaObject::invokeMethod(window, "resetActivityList"));
        QCOMPARE(list->property("currentIndex").toInt(), -1);
        QuickReadability::verifyReadable(window);
        tearDownQuickWindow(window);
    }

    void syncRunPictures_data() { addPaletteRows(); }

    // The rows one sync run leaves, as the run reports its files: uploads and downloads with their file icons,
    // a rename, a removal, a conflict, a file the server refused and one left out with a reason. Every row's
    // texts lie whole inside their row, and the times stand in one column.
    void syncRunPictures()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);
        QGuiApplication::setPalette(palette);

        QTemporaryDir local;
        QVERIFY(local.isValid());
        auto folder = makeSyncFolder(u"docs"_s, _state->account(), local.path(), u"/"_s);
        folder.accountState = _state.data();
        folder.shortGuiLocalPath = u"Vorlan"_s;
        _syncFolders.records = { folder };
        auto forget = qScopeGuard([this] { _syncFolders.records.clear(); });

        const auto completed = [&](const QString &path, SyncFileItem::Status status, SyncFileItem::Direction direction,
                                   ROdidEnums::SyncInstructions instruction, const QString &error = {},
                                   const QString &renamedTo = {}) {
            QDir(local.path()).mkpath(QFileInfo(path).path());
            QFile file(local.filePath(renamedTo.isEmpty() ? path : renamedTo));
            if (status == SyncFileItem::Success && instruction != ROdidEnums::RODID_INSTRUCTION_REMOVE) {
                file.open(QIODevice::WriteOnly);
                file.write("content");
            }
            auto item = SyncFileItemPtr::create();
            item->_path = path;
            item->_initialPath = path;
            item->_status = status;
            item->_direction = direction;
            item->_instruction = instruction;
            item->_errorString = error;
            item->_renameTarget = renamedTo;
            item->_type = ROdidEnums::ItemTypeFile;
            item->_size = 7;
            Q_EMIT ProgressDispatcher::instance()->itemCompleted(u"docs"_s, item, ErrorCategory::NoError);
        };

        User user(AccountStatePtr(_state.data()), &_syncFolders, &_folderCommands, _tray.get());
        SyncingUserStandIn statusUser;
        SyncStatusSummary summary(&_syncFolders);
        auto *window = createActivitiesWindow(&statusUser, user, summary);
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));

        completed(u"Reports/Quarterly report for the board, final version.odt"_s, SyncFileItem::Success,
            SyncFileItem::Up, ROdidEnums::RODID_INSTRUCTION_NEW);
        completed(u"Photos/Team dinner.jpg"_s, SyncFileItem::Success, SyncFileItem::Down,
            ROdidEnums::RODID_INSTRUCTION_NEW);
        completed(u"notes.txt"_s, SyncFileItem::Success, SyncFileItem::Up, ROdidEnums::RODID_INSTRUCTION_RENAME, {},
            u"meeting notes.txt"_s);
        completed(u"old budget.ods"_s, SyncFileItem::Success, SyncFileItem::Up, ROdidEnums::RODID_INSTRUCTION_REMOVE);
        completed(u"plan (conflicted copy 2024-03-05 142233).txt"_s, SyncFileItem::Conflict, SyncFileItem::None,
            ROdidEnums::RODID_INSTRUCTION_CONFLICT, u"Conflict: Server version downloaded, local copy renamed and not uploaded."_s);
        completed(u"Videos/holiday.mp4"_s, SyncFileItem::NormalError, SyncFileItem::Up,
            ROdidEnums::RODID_INSTRUCTION_NEW, u"The server refused the upload: there is not enough space left on it."_s);
        completed(u"~lock.report.odt#"_s, SyncFileItem::FileIgnored, SyncFileItem::Up,
            ROdidEnums::RODID_INSTRUCTION_IGNORE, u"The file is a lock file of an office program and is left out."_s);

        auto *list = item(window, "activityListView");
        QVERIFY(list);
        QTRY_COMPARE_WITH_TIMEOUT(list->property("count").toInt(), 7, 20000);
        QuickReadability::verifyReadable(window);
        save(window, u"activitieswindow-syncrun"_s);
        QVERIFY2(cutRowTexts(list).isEmpty(), qPrintable(cutRowTexts(list).join(u"\n"_s)));
        tearDownQuickWindow(window);
    }

    void longTextPictures_data() { addPaletteRows(); }

    // Rows whose server texts run long: a notification with a long subject, a long message and its actions, a
    // file activity of a long name. Every text lies inside its row, none over another.
    void longTextPictures()
    {
        QFETCH(QPalette, palette);
        QApplication::setPalette(palette);
        QGuiApplication::setPalette(palette);

        const auto longName = u"Quarterly report for the board of the regional sales offices, final version with every appendix.odt"_s;
        control(u"notifications"_s, { { u"user"_s, u"alice"_s },
            { u"notifications"_s, QJsonArray {
                QJsonObject { { u"notification_id"_s, 1 }, { u"app"_s, u"files_sharing"_s },
                    { u"subject"_s, u"Carol from the accounting department shared \""_s + longName + u"\" with you and two more people"_s },
                    { u"message"_s, u"Could you look at the figures of the third quarter before the meeting on Friday? The numbers for the northern offices are still missing and the appendix needs a second pair of eyes."_s },
                    { u"object_type"_s, u"remote_share"_s }, { u"object_id"_s, u"2"_s },
                    { u"actions"_s, QJsonArray { QJsonObject { { u"label"_s, u"Accept the share"_s }, { u"type"_s, u"POST"_s },
                                                     { u"primary"_s, true } },
                                        QJsonObject { { u"label"_s, u"Decline the share"_s }, { u"type"_s, u"DELETE"_s } } } } },
                QJsonObject { { u"notification_id"_s, 3 }, { u"app"_s, u"murmel"_s }, { u"subject"_s, u"Bob mentioned you in the conversation about the relaunch of the website and the new design"_s },
                    { u"message"_s, u"Averyveryveryverylongwordwithoutanyspacesthatdoesnotwrapanywhereatallinthislineofthelist"_s }, { u"object_type"_s, u"chat"_s },
                    { u"object_id"_s, u"room5/31"_s } } } } });
        control(u"activities"_s, { { u"user"_s, u"alice"_s },
            { u"activities"_s, QJsonArray {
                QJsonObject { { u"type"_s, u"file_created"_s }, { u"subject"_s, u"You created "_s + longName },
                    { u"user"_s, u"alice"_s }, { u"object_type"_s, u"files"_s }, { u"object_name"_s, u"/"_s + longName },
                    { u"icon"_s, u"image://svgimage-custom-color/add.svg"_s } } } } });

        User user(AccountStatePtr(_state.data()), &_syncFolders, &_folderCommands, _tray.get());
        SyncingUserStandIn statusUser;
        SyncStatusSummary summary(&_syncFolders);
        auto *window = createActivitiesWindow(&statusUser, user, summary);
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        user.slotRefreshNotifications();
        user.getActivityModel()->slotRefreshActivity();
        auto *list = item(window, "activityListView");
        QVERIFY(list);
        QTRY_COMPARE_WITH_TIMEOUT(list->property("count").toInt(), 3, 20000);
        QStringList buttons;
        QTRY_VERIFY2_WITH_TIMEOUT((buttons = visibleButtonTexts(list)).contains(u"Accept the share"_s),
            qPrintable(buttons.join(u", "_s)), 20000);
        QuickReadability::verifyReadable(window);
        save(window, u"activitieswindow-longtexts"_s);
        QVERIFY2(cutRowTexts(list, LongTexts::ElidedAtTheirLastLine).isEmpty(),
            qPrintable(cutRowTexts(list, LongTexts::ElidedAtTheirLastLine).join(u"\n"_s)));
        tearDownQuickWindow(window);
    }

    // Under a window manager, as the X screen shows it: the window keeps its colours down to its bottom edge.
    void activitiesWindowUnderAWindowManager_data() { addPaletteRows(); }
    void activitiesWindowUnderAWindowManager()
    {
        WindowManager manager;
        if (!startUnderWindowManager(manager)) {
            return;
        }
        User user(AccountStatePtr(_state.data()), &_syncFolders, &_folderCommands, _tray.get());
        SyncingUserStandIn statusUser;
        SyncStatusSummary summary(&_syncFolders);
        auto *window = createActivitiesWindow(&statusUser, user, summary);
        QVERIFY(window);
        const auto closeWindow = qScopeGuard([window] { tearDownQuickWindow(window); });
        window->show();
        verifyBottomEdgeOnScreen(window, u"activitieswindow-"_s + QLatin1String(QTest::currentDataTag()));
    }

    // A row's time moves on while the window stays open: "1min" six minutes later reads "7min".
    void rowTimesMoveOn()
    {
        // noon: the minutes the test moves on stay within one day, whenever it runs
        auto clock = QDateTime(QDate::currentDate(), QTime(12, 0));
        ActivityListModel::setWallClock([&clock] { return clock; });
        ActivityListModel::setTimeRefreshInterval(std::chrono::milliseconds(100));
        auto reset = qScopeGuard([] {
            ActivityListModel::setWallClock({});
            ActivityListModel::setTimeRefreshInterval(std::chrono::milliseconds(30000));
        });
        control(u"notifications"_s, { { u"user"_s, u"alice"_s },
            { u"notifications"_s, QJsonArray {
                QJsonObject { { u"notification_id"_s, 1 }, { u"app"_s, u"files_sharing"_s },
                    { u"subject"_s, u"Carol shared \"Budget\" with you"_s }, { u"object_type"_s, u"share"_s },
                    { u"object_id"_s, u"1"_s },
                    { u"datetime"_s, clock.toUTC().addSecs(-60).toString(Qt::ISODate) } } } } });
        User user(AccountStatePtr(_state.data()), &_syncFolders, &_folderCommands, _tray.get());
        SyncStatusSummary summary(&_syncFolders);
        auto *window = createActivitiesWindow(&user, user, summary);
        QVERIFY(window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        user.slotRefreshNotifications();
        auto *list = item(window, "activityListView");
        QVERIFY(list);
        QTRY_COMPARE_WITH_TIMEOUT(visibleTextsOf(list, u"activityDateTime"_s), QStringList { u"1min"_s }, 20000);
        clock = clock.addSecs(6 * 60);
        QTRY_COMPARE_WITH_TIMEOUT(visibleTextsOf(list, u"activityDateTime"_s), QStringList { u"7min"_s }, 20000);
        tearDownQuickWindow(window);
    }

    void callDialogPictures_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::addColumn<QString>("avatar");
        QTest::addColumn<QString>("subject");
        const auto subject = u"Bob would like to talk to you"_s;
        const auto avatar = u"image://svgimage-custom-color/account.svg/#0082c9"_s;
        QTest::newRow("light") << lightPalette() << QString() << subject;
        QTest::newRow("dark") << darkPalette() << QString() << subject;
        QTest::newRow("light-avatar") << lightPalette() << avatar << subject;
        QTest::newRow("dark-avatar") << darkPalette() << avatar << subject;
        // A subject of several lines: the dialog grows down to hold it and the buttons.
        QTest::newRow("dark-long-subject") << darkPalette() << QString()
                                           << u"Bob Example of the accounting department would like to talk to you about the figures of the third quarter"_s;
    }

    // The caller, the subject, one answer button per web link and "Decline".
    void callDialogPictures()
    {
        QFETCH(QPalette, palette);
        QFETCH(QString, avatar);
        QFETCH(QString, subject);
        QApplication::setPalette(palette);
        QGuiApplication::setPalette(palette);
        ManualCallClock clock;
        clock.install();
        auto *window = openCallDialog(callData(u"room5"_s, avatar), callLinks(), subject);
        QVERIFY(window);
        QCOMPARE(visibleButtonTexts(window->contentItem()), (QStringList { u"Answer call"_s, u"Decline"_s }));
        QCOMPARE(item(window, "callSubject")->property("text").toString(), subject);
        QCOMPARE(item(window, "avatarBackground")->property("active").toBool(), !avatar.isEmpty());
        QuickReadability::verifyReadable(window);
        // Its texts and buttons lie whole inside it.
        const auto cut = QuickGeometry::cutContent(window->contentItem(), window->contentItem());
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(u"\n"_s)));
        save(window, u"calldialog"_s);
        tearDownQuickWindow(window);
    }

    // The server's subject and answer labels show as typed: no picture is resolved, no markup rendered.
    void callDialogLabelsArePlain()
    {
        ManualCallClock clock;
        clock.install();
        auto links = callLinks();
        auto answer = links.first().toMap();
        answer[u"label"_s] = u"<img src=\"nothing.png\">Img"_s;
        links[0] = answer;
        auto *window = create(u"qrc:/qml/src/gui/tray/CallNotificationDialog.qml"_s,
            { { u"accountState"_s, QVariant::fromValue(static_cast<QObject *>(_state.data())) },
                { u"confloNotificationData"_s, callData(u"room5"_s) }, { u"links"_s, links },
                { u"subject"_s, u"<b>Bob</b> would like to talk to you"_s }, { u"link"_s, QString() } });
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QVERIFY(!window->grabWindow().isNull());
        auto *label = item(window, "answerButton_0")->findChild<QQuickItem *>(u"plainTextButtonLabel"_s);
        QVERIFY(label);
        QCOMPARE(label->property("textFormat").toInt(), int(Qt::PlainText));
        QCOMPARE(label->property("text").toString(), u"<img src=\"nothing.png\">Img"_s);
        QCOMPARE(item(window, "callSubject")->property("text").toString(), u"<b>Bob</b> would like to talk to you"_s);
        QuickReadability::verifyReadable(window);
        tearDownQuickWindow(window);
    }

    // Every way the dialog ends: the user answers (the link opens in the browser) or declines, the own user joins
    // the call elsewhere, the call is abandoned, or it rings for 60 s.
    void callDialogCloses_data()
    {
        QTest::addColumn<QString>("click");
        QTest::addColumn<QStringList>("participants");
        QTest::addColumn<int>("seconds");
        QTest::addColumn<QStringList>("browsed");
        QTest::newRow("answered") << u"answerButton_0"_s << QStringList { u"bob"_s } << 0
                                  << QStringList { u"https://cloud.example.org/call/room5"_s };
        QTest::newRow("declined") << u"declineButton"_s << QStringList { u"bob"_s } << 0 << QStringList {};
        QTest::newRow("answered elsewhere") << QString() << QStringList { u"bob"_s, u"alice"_s } << 5 << QStringList {};
        QTest::newRow("abandoned") << QString() << QStringList {} << 5 << QStringList {};
        QTest::newRow("rang too long") << QString() << QStringList { u"bob"_s } << 60 << QStringList {};
    }

    void callDialogCloses()
    {
        QFETCH(QString, click);
        QFETCH(QStringList, participants);
        QFETCH(int, seconds);
        QFETCH(QStringList, browsed);

        control(u"calls"_s, { { u"token"_s, u"room5"_s }, { u"participants"_s, QJsonArray::fromStringList(participants) } });
        ManualCallClock clock;
        clock.install();
        // The dialog asks the tray to destroy it once it closes: held guarded.
        const QPointer<QQuickWindow> window = openCallDialog(callData(u"room5"_s));
        QVERIFY(window);
        QVERIFY(window->isVisible());
        const QPointer<QObject> checker = window->findChild<QObject *>(u"callStateChecker"_s);
        QVERIFY(checker);
        if (!click.isEmpty()) {
            auto *button = item(window, click.toLatin1().constData());
            QVERIFY(button && button->isVisible());
            QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(button));
        } else {
            // One poll short of the end it still rings.
            clock.advance(std::chrono::seconds(seconds) - 1ms);
            QVERIFY(window->isVisible());
            clock.advance(1ms);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!window || !window->isVisible(), 10000);
        QStringList opened;
        for (const auto &url : std::as_const(_browser.opened)) {
            opened << url.toString();
        }
        QCOMPARE(opened, browsed);
        // Closed, it checks no more, if it is still there at all.
        QVERIFY(!checker || !checker->property("checking").toBool());
        // Closed, it renders no more: it just goes.
        delete window.data();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!window);
    }
};

int main(int argc, char **argv)
{
    // The program's own style is Fusion; the pictures are made in Basic unless VORLAN_TEST_QUICK_STYLE names another.
    return execOnVirtualDisplay<TestActivitiesWindowScreens>(argc, argv,
        [] { QQuickStyle::setStyle(qEnvironmentVariable("VORLAN_TEST_QUICK_STYLE", u"Basic"_s)); });
}

#include "testactivitieswindowscreens.moc"
