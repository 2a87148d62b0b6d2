// The shared controls and the theme's icons on a virtual X display, in a light and a dark palette, saved as
// pictures under the build folder ("screenshots") for a person to look at. The display is a private Xvfb that
// the test starts itself and ends when done; the pictures are not compared with anything.
#include "elidedlabel.h"
#include "fakefoldercommands.h"
#include "fakesyncfolders.h"
#include "faketrayhost.h"
#include "installedusermodel.h"
#include "qmlregistration.h"
#include "settingsswitch.h"
#include "theme.h"
#include "userstatustestutils.h"
#include "virtualdisplay.h"

#include <QApplication>
#include <QDir>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QVector3D>

#include <algorithm>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using namespace Quarn;

namespace {
// Takes a scene down while its window still renders, so that the scene graph lets go of every picture
// before the process ends: textures of a scene that goes together with its window stay allocated.
void takeDownScene(QQuickView &view)
{
    delete view.rootObject();
    view.releaseResources();
    for (int frame = 0; frame < 2; ++frame) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        view.grabWindow();
    }
}

// The box of what is drawn in that part of the picture: the pixels that stand out from the colour of its top left
// corner, which a label leaves empty.
QRect inkBox(const QImage &picture, const QRect &part)
{
    const auto area = part.intersected(picture.rect());
    if (area.isEmpty()) {
        return {};
    }
    const QColor background = picture.pixelColor(area.topLeft());
    QRect box;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            const auto difference = std::max({ std::abs(pixel.red() - background.red()),
                std::abs(pixel.green() - background.green()), std::abs(pixel.blue() - background.blue()) });
            if (difference > 48) {
                box |= QRect(x, y, 1, 1);
            }
        }
    }
    return box;
}

// Whether that part of the picture holds a pixel of a colour of its own: one that is no mix of the background (the
// colour of its top left corner) and the text colour, as every pixel of a glyph drawn in the text colour is.
bool hasColour(const QImage &picture, const QRect &part, const QColor &text)
{
    const auto area = part.intersected(picture.rect());
    if (area.isEmpty()) {
        return false;
    }
    const QColor background = picture.pixelColor(area.topLeft());
    const QVector3D b(background.red(), background.green(), background.blue());
    const auto towardsText = QVector3D(text.red(), text.green(), text.blue()) - b;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor pixel = picture.pixelColor(x, y);
            const auto fromBackground = QVector3D(pixel.red(), pixel.green(), pixel.blue()) - b;
            const auto share = towardsText.isNull()
                ? 0.f
                : std::clamp(QVector3D::dotProduct(fromBackground, towardsText) / towardsText.lengthSquared(), 0.f, 1.f);
            if ((fromBackground - share * towardsText).length() > 60) {
                return true;
            }
        }
    }
    return false;
}

// Where an item lies in its window's picture.
QRect pictureRect(const QQuickItem *item, const QImage &picture)
{
    const auto scene = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const auto ratio = picture.devicePixelRatio();
    return QRectF(scene.topLeft() * ratio, scene.size() * ratio).toAlignedRect();
}

// The shown items of that name in the window, through its visual tree (the rows of a view are no object
// children); with withinOf, only those that lie whole inside that item.
QList<QQuickItem *> shownItems(QQuickWindow *window, const QString &name, const QQuickItem *within = nullptr)
{
    QList<QQuickItem *> found;
    QList<QQuickItem *> items { window->contentItem() };
    while (!items.isEmpty()) {
        auto *item = items.takeFirst();
        if (!item->isVisible()) {
            continue;
        }
        if (item->objectName() == name) {
            const auto shown = item->mapRectToItem(within, QRectF(0, 0, item->width(), item->height()));
            if (!within || QRectF(0, 0, within->width(), within->height()).contains(shown)) {
                found << item;
            }
        }
        items << item->childItems();
    }
    return found;
}

// The emoji of those items that are drawn smaller than minimumSize (their longer side: a bus is wide and low), and
// those drawn without colour; each only when more than a tenth of them are: a few emoji are white or grey of their
// own, and white on a white window shows no edge.
QStringList smallOrGreyEmoji(const QImage &picture, const QList<QQuickItem *> &labels, int minimumSize)
{
    QStringList small;
    QStringList grey;
    for (const auto *label : labels) {
        const auto part = pictureRect(label, picture);
        const auto ink = inkBox(picture, part);
        const auto text = label->property("text").toString();
        if (std::max(ink.width(), ink.height()) < minimumSize) {
            small << text + QStringLiteral(" %1x%2").arg(ink.width()).arg(ink.height());
        }
        if (!hasColour(picture, part, label->property("color").value<QColor>())) {
            grey << text + QStringLiteral(" in the text colour");
        }
    }
    QStringList wrong;
    for (const auto *list : { &small, &grey }) {
        if (list->size() * 10 > labels.size()) {
            wrong << *list;
        }
    }
    return wrong;
}

QStringList resourceNames(const QString &folder, const QStringList &filters)
{
    return QDir(folder).entryList(filters, QDir::Files, QDir::Name);
}

} // namespace

class TestGallery : public QObject
{
    Q_OBJECT

    // The program's sync folders, made before the tray's models that QML reaches read them.
    FakeSyncFolders _syncFolders;
    FakeFolderCommands _folderCommands { &_syncFolders };
    // The tray the users show themselves through.
    FakeTrayHost _tray;
    InstalledUserModel _users { &_syncFolders, &_folderCommands, &_tray };

    QTemporaryDir _settings;

private slots:
    void initTestCase()
    {
        // The emoji picker's history goes to a private settings store.
        QCoreApplication::setOrganizationDomain(QStringLiteral("vorlan.test"));
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, _settings.path());
        registerDesktopClientQmlModule();
    }

    void qmlControls_data()
    {
        QTest::addColumn<QPalette>("palette");
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << lightPalette() << false;
        QTest::newRow("dark") << darkPalette() << true;
    }

    void qmlControls()
    {
        QFETCH(QPalette, palette);
        QFETCH(bool, dark);

        QApplication::setPalette(palette);
        QCOMPARE(Theme::instance()->darkMode(), dark);

        QQuickView view;
        setUpQmlEngine(view.engine());
        view.setInitialProperties({
            { QStringLiteral("glyphNames"), resourceNames(QString(Theme::themePrefix), { QStringLiteral("*.svg") }) },
            { QStringLiteral("coloredNames"),
                resourceNames(Theme::themePrefix + QStringLiteral("colored"), { QStringLiteral("*.svg") }) },
        });
        view.setSource(QUrl::fromLocalFile(QStringLiteral(VORLAN_GALLERY_QML)));
        QCOMPARE(view.status(), QQuickView::Ready);
        view.setTitle(QStringLiteral("Controls and icons"));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        // The menu opens inside the window: this toolkit's menus are no windows of their own.
        QVERIFY(QMetaObject::invokeMethod(view.rootObject(), "openMenu"));

        QImage picture;
        QTRY_VERIFY_WITH_TIMEOUT((picture = view.grabWindow(), distinctColors(picture) > 50), 20000);
        QCOMPARE(picture.pixelColor(3, 3).rgb(), palette.color(QPalette::Window).rgb());
        const auto path = screenshotPath(QStringLiteral("gallery-controls-") + QLatin1String(QTest::currentDataTag()));
        QVERIFY(picture.save(path));
        qInfo() << "saved" << path << picture.size();
        takeDownScene(view);
    }

    // The online-status window with a loaded status, then with its emoji picker open on the people tab.
    void userStatusWindow_data() { qmlControls_data(); }

    void userStatusWindow()
    {
        QFETCH(QPalette, palette);
        QFETCH(bool, dark);
        QApplication::setPalette(palette);
        QCOMPARE(Theme::instance()->darkMode(), dark);

        UserStatusTest::FakeSource source(1);
        UserStatusConnectorSource::setInstance(&source);
        const auto tag = QLatin1String(QTest::currentDataTag());
        {
            QQmlEngine engine;
            setUpQmlEngine(&engine);
            QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:/qml/src/gui/UserStatusWindow.qml")));
            std::unique_ptr<QObject> object(
                component.createWithInitialProperties({ { QStringLiteral("userIndex"), 0 } }));
            auto *window = qobject_cast<QQuickWindow *>(object.get());
            QVERIFY2(window, qPrintable(component.errorString()));

            ClearAt hour;
            hour._period = 3600;
            ClearAt today;
            today._type = ClearAtType::EndOf;
            today._endof = QStringLiteral("day");
            emit source.at(0).userStatusFetched(UserStatusTest::status(UserStatus::OnlineStatus::Away,
                QStringLiteral("Writing the release notes"), QStringLiteral("\U0001F4DD"), hour));
            emit source.at(0).predefinedStatusesFetched({
                UserStatus(QStringLiteral("meeting"), QStringLiteral("In a meeting"), QStringLiteral("\U0001F4C5"),
                    UserStatus::OnlineStatus::Online, true, hour),
                UserStatus(QStringLiteral("commuting"), QStringLiteral("Commuting"), QStringLiteral("\U0001F68C"),
                    UserStatus::OnlineStatus::Online, true, hour),
                UserStatus(QStringLiteral("sick-leave"), QStringLiteral("Out sick"), QStringLiteral("\U0001F912"),
                    UserStatus::OnlineStatus::Online, true, today),
                UserStatus(QStringLiteral("vacationing"), QStringLiteral("Vacationing"), QStringLiteral("\U0001F334"),
                    UserStatus::OnlineStatus::Online, true, {}),
            });
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));

            QImage picture;
            QTRY_VERIFY_WITH_TIMEOUT((picture = window->grabWindow(), distinctColors(picture) > 20), 20000);
            QCOMPARE(picture.pixelColor(3, 3).rgb(), palette.color(QPalette::Window).rgb());
            auto path = screenshotPath(QStringLiteral("userstatus-window-") + tag);
            QVERIFY(picture.save(path));
            qInfo() << "saved" << path << picture.size();

            // The emoji of the status and of the offered statuses are drawn in colour and no smaller than the
            // text beside them, from its capitals to its descenders.
            const auto messages = shownItems(window, QStringLiteral("predefinedStatusMessage"));
            QCOMPARE(messages.size(), 4);
            int textHeight = 0;
            for (const auto *message : messages) {
                textHeight = std::max(textHeight, inkBox(picture, pictureRect(message, picture)).height());
            }
            QVERIFY(textHeight > 0);
            auto emoji = shownItems(window, QStringLiteral("predefinedStatusEmoji"));
            QCOMPARE(emoji.size(), 4);
            emoji << shownItems(window, QStringLiteral("emojiButtonLabel"));
            QVERIFY2(smallOrGreyEmoji(picture, emoji, textHeight).isEmpty(),
                qPrintable(smallOrGreyEmoji(picture, emoji, textHeight).join(QStringLiteral(", "))
                    + QStringLiteral(" beside text %1 high").arg(textHeight)));

            auto *popup = window->property("emojiPopup").value<QObject *>();
            QVERIFY(popup);
            QVERIFY(QMetaObject::invokeMethod(popup, "open"));
            QTRY_VERIFY(popup->property("opened").toBool());
            auto *tabs = window->contentItem()->findChild<QQuickItem *>(QStringLiteral("emojiCategoryTabs"));
            QVERIFY(tabs);
            QQuickItem *peopleTab = nullptr;
            QTRY_VERIFY(
                QMetaObject::invokeMethod(tabs, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, peopleTab), Q_ARG(int, 1))
                && peopleTab);
            QVERIFY(QMetaObject::invokeMethod(peopleTab, "clicked"));
            auto *grid = window->contentItem()->findChild<QQuickItem *>(QStringLiteral("emojiGrid"));
            QTRY_COMPARE(grid->property("count").toInt(), 207);
            QTRY_VERIFY_WITH_TIMEOUT((picture = window->grabWindow(), distinctColors(picture) > 20), 20000);
            path = screenshotPath(QStringLiteral("userstatus-picker-") + tag);
            QVERIFY(picture.save(path));
            qInfo() << "saved" << path << picture.size();

            // Each emoji of the tabs and of the grid's rows in sight is drawn in colour and fills most of its cell.
            auto cells = shownItems(window, QStringLiteral("emojiTabLabel"), tabs);
            QCOMPARE(cells.size(), tabs->property("count").toInt());
            const auto inSight = shownItems(window, QStringLiteral("emojiCellLabel"), grid);
            QVERIFY(inSight.size() > 50);
            cells << inSight;
            const auto cellHeight = qRound(grid->property("cellHeight").toReal() * picture.devicePixelRatio());
            QVERIFY(cellHeight > 0);
            QVERIFY2(smallOrGreyEmoji(picture, cells, cellHeight * 3 / 5).isEmpty(),
                qPrintable(smallOrGreyEmoji(picture, cells, cellHeight * 3 / 5).join(QStringLiteral(", "))
                    + QStringLiteral(" in cells %1 high").arg(cellHeight)));

            // Escape closes the picker, then the window. (A display without window manager activates nothing
            // by itself.)
            window->requestActivate();
            QVERIFY(QTest::qWaitForWindowActive(window));
            QTest::keyClick(window, Qt::Key_Escape);
            QTRY_VERIFY(!popup->property("visible").toBool());
            QVERIFY(window->isVisible());
            QTest::keyClick(window, Qt::Key_Escape);
            QTRY_VERIFY(!window->isVisible());
        }
        // The scene graph lets go of a gone window's pictures when it next renders a frame.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QQuickWindow().grabWindow();
        UserStatusConnectorSource::setInstance(nullptr);
    }

    void widgets_data() { qmlControls_data(); }

    void widgets()
    {
        QFETCH(QPalette, palette);
        QFETCH(bool, dark);
        Q_UNUSED(dark);

        QApplication::setPalette(palette);
        QWidget page;
        page.setAutoFillBackground(true);
        auto *form = new QFormLayout(&page);

        const auto addSwitch = [form](const QString &label, bool checked, bool enabled) {
            auto *settingsSwitch = new SettingsSwitch;
            settingsSwitch->setChecked(checked);
            settingsSwitch->setEnabled(enabled);
            form->addRow(label, settingsSwitch);
            return settingsSwitch;
        };
        addSwitch(QStringLiteral("On"), true, true);
        addSwitch(QStringLiteral("Off"), false, true);
        addSwitch(QStringLiteral("On, disabled"), true, false);
        addSwitch(QStringLiteral("Off, disabled"), false, false);
        auto *focused = addSwitch(QStringLiteral("On, with focus"), true, true);

        auto *elided = new ElidedLabel(QStringLiteral("A long folder name that the label shortens at its right"));
        elided->setElideMode(Qt::ElideRight);
        elided->setFixedWidth(180);
        form->addRow(QStringLiteral("Elided label"), elided);

        auto *icons = new QWidget;
        auto *grid = new QGridLayout(icons);
        const auto *theme = Theme::instance();
        const QList<SyncResult::Status> statuses { SyncResult::Success, SyncResult::SyncRunning, SyncResult::Paused,
            SyncResult::Problem, SyncResult::Error, SyncResult::SetupError };
        const QStringList states { QStringLiteral("ok"), QStringLiteral("sync"), QStringLiteral("pause"),
            QStringLiteral("warning"), QStringLiteral("error"), QStringLiteral("offline") };
        for (int column = 0; column < statuses.size(); ++column) {
            const auto addIcon = [grid, column](int row, const QIcon &icon) {
                auto *label = new QLabel;
                label->setPixmap(icon.pixmap(32, 32));
                grid->addWidget(label, row, column);
            };
            addIcon(0, theme->syncStateIcon(statuses.at(column)));
            addIcon(1, theme->folderStateIcon(statuses.at(column)));
            // The one-colour flavour that suits the window's background.
            addIcon(2,
                QIcon(Theme::hidpiFileName(QStringLiteral("state-") + states.at(column) + QStringLiteral(".svg"),
                    palette.color(QPalette::Window))));
        }
        form->addRow(QStringLiteral("State icons"), icons);
        auto *logo = new QLabel;
        logo->setPixmap(theme->wizardHeaderLogo());
        form->addRow(QStringLiteral("Wizard logo"), logo);
        auto *application = new QLabel;
        application->setPixmap(theme->applicationIcon().pixmap(64, 64));
        form->addRow(QStringLiteral("Application icon"), application);

        page.resize(520, 420);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // A display without window manager activates nothing by itself.
        QApplication::setActiveWindow(&page);
        focused->setFocus();

        const auto picture = page.grab().toImage();
        QVERIFY(distinctColors(picture) > 20);
        const auto path = screenshotPath(QStringLiteral("gallery-widgets-") + QLatin1String(QTest::currentDataTag()));
        QVERIFY(picture.save(path));
        qInfo() << "saved" << path << picture.size();
    }
};

int main(int argc, char **argv)
{
    return execOnVirtualDisplay<TestGallery>(argc, argv, [] {
        // The software renderer: no effect of these windows needs GL, and it needs no GL on the display either.
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // A style that follows the application palette.
        QQuickStyle::setStyle(QStringLiteral("Fusion"));
    });
}

#include "testgallery.moc"
