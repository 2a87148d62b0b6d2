// The theme's icons and images: which file each sync status shows, the icon cache of the tray and
// non-tray flavours, image sources for QML, high-DPI file names, wizard images and custom media.
#include "theme.h"
#include "userstatusconnector.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QTest>

using namespace Quarn;

namespace {
// Joined directly with names such as "colored/state-ok.svg" throughout, with no slash in between.
const auto prefix = QString(Theme::themePrefix);

// The reference picture, drawn from the file without going through the theme or its icon cache.
// The image is cleared first because a new QImage holds undefined pixels and the drawing is
// blended over them.
QImage renderedSvg(const QString &path, int size)
{
    QSvgRenderer renderer(path);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

// Converted to the format renderedSvg() uses, since two QImages of different formats don't compare
// as equal.
QImage iconImage(const QIcon &icon, int size, QIcon::Mode mode = QIcon::Normal, QIcon::State state = QIcon::Off)
{
    return icon.pixmap(QSize(size, size), mode, state).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// A theme of its own with the protected look-ups open to the test.
class OpenTheme : public Theme
{
public:
    using Theme::themeImagePath;
};
} // namespace

// The tests share the one Theme instance and a static override of the application name. cleanup()
// resets both, so a test may change them without restoring them itself.
class TestThemeImages : public QObject
{
    Q_OBJECT

private slots:
    // When this fails, QtTest skips the other tests. Otherwise absent resources would show up as a
    // long list of wrong pictures that hides the cause.
    void initTestCase()
    {
        QVERIFY2(QFile::exists(prefix + QStringLiteral("colored/state-ok.svg")), "the theme resources are linked");
    }

    // Runs after each test and data row, also after one that a failed comparison ended early. That
    // is why the resetting is not done at the end of the tests themselves.
    void cleanup()
    {
        Theme::setAppNameGUIOverride({});
        Theme::instance()->setSystrayUseMonoIcons(false);
    }

    void syncStatusImages_data()
    {
        // The status is a plain number so that a row can also hold one beyond the enum's range.
        // The numbers have to follow the enum's order.
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("folderIcon");
        QTest::addColumn<QString>("stateIcon");
        QTest::addColumn<QString>("headerText");

        QTest::newRow("Undefined") << 0 << "warning"
                                   << "state-warning"
                                   << "Sync status is unknown";
        QTest::newRow("NotYetStarted") << 1 << "sync"
                                       << "state-sync"
                                       << "Waiting to start syncing";
        // Preparing already shows the icon of a successful sync; the turning arrows of "sync" come
        // with the rows before and after it.
        QTest::newRow("SyncPrepare") << 2 << "ok"
                                     << "state-ok"
                                     << "Preparing to sync";
        QTest::newRow("SyncRunning") << 3 << "sync"
                                     << "state-sync"
                                     << "Sync is running";
        QTest::newRow("SyncAbortRequested") << 4 << "pause"
                                            << "state-pause"
                                            << "Stopping sync";
        QTest::newRow("Success") << 5 << "ok"
                                 << "state-ok"
                                 << "Sync was successful";
        QTest::newRow("Problem") << 6 << "warning"
                                 << "state-warning"
                                 << "Sync was successful but some files were ignored";
        QTest::newRow("Error") << 7 << "error"
                               << "state-error"
                               << "Error occurred during sync";
        // The folder icon and the state icon are usually the same motif in two drawings. Here they
        // part, so a look-up that derived one name from the other would fail.
        QTest::newRow("SetupError: offline folder, error state") << 8 << "offline"
                                                                 << "state-error"
                                                                 << "Error occurred during setup";
        QTest::newRow("Paused") << 9 << "pause"
                                << "state-pause"
                                << "Sync is paused";
        // A status the theme doesn't know falls back to the error icons and has no text.
        QTest::newRow("outside the table") << 10 << "error"
                                           << "state-error"
                                           << "";
    }

    void syncStatusImages()
    {
        QFETCH(int, status);
        QFETCH(QString, folderIcon);
        QFETCH(QString, stateIcon);
        QFETCH(QString, headerText);

        const auto *theme = Theme::instance();
        const auto syncStatus = static_cast<SyncResult::Status>(status);
        // Compared with the English source texts, as the test installs no translator.
        QCOMPARE(theme->statusHeaderText(syncStatus), headerText);
        // Every icon of the set is drawn differently, so the pixels tell which file an icon was made of.
        for (const int size : { 16, 64 }) {
            // Compared at a small and a large size, so an icon that holds the right file at one
            // size and another elsewhere is found.
            QCOMPARE(iconImage(theme->folderStateIcon(syncStatus), size),
                renderedSvg(prefix + QStringLiteral("colored/") + folderIcon + QStringLiteral(".svg"), size));
            QCOMPARE(iconImage(theme->syncStateIcon(syncStatus), size),
                renderedSvg(prefix + QStringLiteral("colored/") + stateIcon + QStringLiteral(".svg"), size));
        }
    }

    // Backs up syncStatusImages(): if two of these files looked the same, an icon made from the
    // wrong one would still pass there. At 16 pixels small differences are the first to vanish, so
    // that size is the hardest case.
    void iconsOfTheSetAreTellApart()
    {
        const QStringList names { QStringLiteral("ok"), QStringLiteral("sync"), QStringLiteral("pause"),
            QStringLiteral("warning"), QStringLiteral("error"), QStringLiteral("offline"), QStringLiteral("state-ok"),
            QStringLiteral("state-sync"), QStringLiteral("state-pause"), QStringLiteral("state-warning"),
            QStringLiteral("state-error"), QStringLiteral("state-offline") };
        QList<QImage> images;
        for (const auto &name : names) {
            const auto image = renderedSvg(prefix + QStringLiteral("colored/") + name + QStringLiteral(".svg"), 16);
            // Each picture is compared with those before it, which covers all pairs. Two files
            // that failed to load would both be blank and be reported here as well.
            QVERIFY2(!images.contains(image), qPrintable(name));
            images.append(image);
        }
    }

    // One cache entry per name and flavour: asking again gives the same icon; the tray's monochrome flavour
    // is an entry of its own, and switching back finds the earlier entries.
    void trayAndNonTrayIconsAreCachedApart()
    {
        auto *theme = Theme::instance();
        // cacheKey() tells whether two QIcons share the same contents, not whether they look
        // alike. Equal keys therefore prove that the icon came from the cache and was not built
        // again.
        const auto colored = theme->syncStateIcon(SyncResult::Success, false);
        QCOMPARE(theme->syncStateIcon(SyncResult::Success, false).cacheKey(), colored.cacheKey());
        // Without monochrome icons the tray shows the colour flavour: the same entry.
        QCOMPARE(theme->syncStateIcon(SyncResult::Success, true).cacheKey(), colored.cacheKey());

        theme->setSystrayUseMonoIcons(true);
        const auto mono = theme->syncStateIcon(SyncResult::Success, true);
        QVERIFY(mono.cacheKey() != colored.cacheKey());
        // Whether the tray gets white or black is left open. The picture is then compared with the
        // file of whichever flavour the theme named.
        const auto monoFlavor = theme->systrayIconFlavor(true);
        QVERIFY(monoFlavor == QLatin1String("white") || monoFlavor == QLatin1String("black"));
        QCOMPARE(iconImage(mono, 32), renderedSvg(prefix + monoFlavor + QStringLiteral("/state-ok.svg"), 32));
        // Away from the tray the colour flavour stays.
        QCOMPARE(theme->syncStateIcon(SyncResult::Success, false).cacheKey(), colored.cacheKey());

        theme->setSystrayUseMonoIcons(false);
        // Neither switch may empty the cache: the coloured icon from the start and the monochrome
        // one from the first switch both have to come back with their old keys.
        QCOMPARE(theme->syncStateIcon(SyncResult::Success, true).cacheKey(), colored.cacheKey());
        theme->setSystrayUseMonoIcons(true);
        QCOMPARE(theme->syncStateIcon(SyncResult::Success, true).cacheKey(), mono.cacheKey());
    }

    void scalableIconsHoldEverySize()
    {
        const auto icon = Theme::instance()->applicationIcon();
        // The exact list in ascending order. A size added to or dropped from the icon has to be
        // changed here as well.
        QCOMPARE(icon.availableSizes(),
            (QList<QSize> { QSize(16, 16), QSize(32, 32), QSize(64, 64), QSize(128, 128), QSize(256, 256) }));
        QCOMPARE(iconImage(icon, 128), renderedSvg(prefix + QStringLiteral("colored/vorlan-icon.svg"), 128));
        QVERIFY(Theme::instance()->monoIconsAvailable());
    }

    void imageSources()
    {
        const auto *theme = Theme::instance();
        // Some sources share a picture, so the getter's name doesn't give the file name:
        // stateOnlineImageSource() and syncStatusOk() both show "state-ok", while folderOffline()
        // shows "state-offline" and offline() shows "offline".
        const QList<QPair<QUrl, QString>> sources {
            { theme->stateOnlineImageSource(), QStringLiteral("state-ok") },
            { theme->stateOfflineImageSource(), QStringLiteral("state-offline") },
            { theme->statusOnlineImageSource(), QStringLiteral("user-status-online") },
            { theme->statusDoNotDisturbImageSource(), QStringLiteral("user-status-dnd") },
            { theme->statusAwayImageSource(), QStringLiteral("user-status-away") },
            { theme->statusBusyImageSource(), QStringLiteral("user-status-busy") },
            { theme->statusInvisibleImageSource(), QStringLiteral("user-status-invisible") },
            { theme->syncStatusOk(), QStringLiteral("state-ok") },
            { theme->syncStatusError(), QStringLiteral("state-error") },
            { theme->syncStatusRunning(), QStringLiteral("state-sync") },
            { theme->syncStatusPause(), QStringLiteral("state-pause") },
            { theme->syncStatusWarning(), QStringLiteral("state-warning") },
            { theme->folderOffline(), QStringLiteral("state-offline") },
            { theme->ok(), QStringLiteral("ok") },
            { theme->error(), QStringLiteral("error") },
            { theme->offline(), QStringLiteral("offline") },
            { theme->pause(), QStringLiteral("pause") },
            { theme->sync(), QStringLiteral("sync") },
            { theme->warning(), QStringLiteral("warning") },
        };
        for (const auto &[url, name] : sources) {
            // A scalable set has no sizes in its names.
            QCOMPARE(url, QUrl(QStringLiteral("qrc:/client/theme/colored/") + name + QStringLiteral(".svg")));
            // QFile doesn't understand "qrc:" addresses. A colon before the path turns
            // "qrc:/client/..." into ":/client/...", the form under which it finds resources.
            QVERIFY2(QFile::exists(QLatin1Char(':') + url.path()), qPrintable(url.toString()));
        }
        // QML reads these as properties by name; this checks that the property leads to the same
        // getter.
        QCOMPARE(theme->property("statusAwayImageSource").toUrl(), theme->statusAwayImageSource());
    }

    // The monochrome flavour needs three things together: an unbranded build, the setting switched
    // on and the tray as the place. Each of the other rows lacks one of them.
    void themeImagePathOfTheTray_data()
    {
        QTest::addColumn<QString>("appNameGUI");
        QTest::addColumn<bool>("mono");
        QTest::addColumn<bool>("sysTray");
        QTest::addColumn<bool>("expectMono");

        QTest::newRow("branded, tray") << QString() << true << true << false;
        QTest::newRow("unbranded, tray, mono") << QStringLiteral("Brelmont") << true << true << true;
        QTest::newRow("unbranded, tray, colour") << QStringLiteral("Brelmont") << false << true << false;
        QTest::newRow("unbranded, not the tray") << QStringLiteral("Brelmont") << true << false << false;
    }

    void themeImagePathOfTheTray()
    {
        QFETCH(QString, appNameGUI);
        QFETCH(bool, mono);
        QFETCH(bool, sysTray);
        QFETCH(bool, expectMono);

        // A separate object, so its setting does not touch the shared instance. The name override
        // is static all the same and is taken back in cleanup().
        OpenTheme theme;
        Theme::setAppNameGUIOverride(appNameGUI);
        theme.setSystrayUseMonoIcons(mono);
        // The expected flavour is asked of the same theme object, which keeps the test independent
        // of whether white or black is chosen.
        const auto flavor = expectMono ? theme.systrayIconFlavor(true) : QStringLiteral("colored");
        QCOMPARE(theme.themeImagePath(QStringLiteral("state-ok"), 16, sysTray),
            prefix + flavor + QStringLiteral("/state-ok.svg"));
    }

    // The account services name the status images at the top of the theme.
    void userStatusImagesExist()
    {
        using OnlineStatus = UserStatus::OnlineStatus;
        for (const auto state : { OnlineStatus::Online, OnlineStatus::DoNotDisturb, OnlineStatus::Away,
                 OnlineStatus::Busy, OnlineStatus::Offline, OnlineStatus::Invisible }) {
            // The picture is chosen by the state alone; the other arguments can stay empty.
            const auto url = UserStatus({}, {}, {}, state, false, {}).stateIcon();
            QVERIFY2(QFile::exists(QLatin1Char(':') + url.path()), qPrintable(url.toString()));
        }
    }

    // On a device with a ratio above 1 the name gets "@2x" before its extension, provided such a
    // file exists. In all other cases the name comes back as it was given.
    void hidpiFileName_data()
    {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<qreal>("pixelRatio");
        QTest::addColumn<QString>("expected");

        const auto logo = prefix + QStringLiteral("colored/wizard_logo.png");
        QTest::newRow("double size exists, ratio 2")
            << logo << 2.0 << prefix + QStringLiteral("colored/wizard_logo@2x.png");
        QTest::newRow("double size exists, ratio 1") << logo << 1.0 << logo;
        QTest::newRow("ratio 1.5 is high DPI") << logo << 1.5 << prefix + QStringLiteral("colored/wizard_logo@2x.png");
        const auto svg = prefix + QStringLiteral("colored/state-ok.svg");
        QTest::newRow("no double size file") << svg << 2.0 << svg;
        // Without a dot there is no place for the "@2x".
        QTest::newRow("no dot") << QStringLiteral("README") << 2.0 << QStringLiteral("README");
    }

    void hidpiFileName()
    {
        QFETCH(QString, fileName);
        QFETCH(qreal, pixelRatio);
        QFETCH(QString, expected);

        // An image is a paint device whose ratio can be set freely, so no high-DPI screen is
        // needed. Its size of 4 x 4 plays no part in the check.
        QImage device(4, 4, QImage::Format_ARGB32);
        device.setDevicePixelRatio(pixelRatio);
        QCOMPARE(Theme::hidpiFileName(fileName, &device), expected);
    }

    // This overload takes a bare file name and adds the prefix and the flavour itself. The flavour
    // is the opposite of the background: white on dark, black on light.
    void hidpiFileNameByBackground()
    {
        QCOMPARE(Theme::hidpiFileName(QStringLiteral("close.svg"), QColor(30, 30, 30)),
            prefix + QStringLiteral("white/close.svg"));
        QCOMPARE(Theme::hidpiFileName(QStringLiteral("close.svg"), QColor(230, 230, 230)),
            prefix + QStringLiteral("black/close.svg"));
    }

    void uiThemeIconByBackground()
    {
        const auto *theme = Theme::instance();
        // The flag says that the background is dark, so true gives the white drawing.
        const auto onDark = iconImage(theme->uiThemeIcon(QStringLiteral("close.svg"), true), 24);
        const auto onLight = iconImage(theme->uiThemeIcon(QStringLiteral("close.svg"), false), 24);
        // The cross passes the middle of the icon.
        QCOMPARE(onDark.pixelColor(12, 12).name(), QStringLiteral("#ffffff"));
        QCOMPARE(onLight.pixelColor(12, 12).name(), QStringLiteral("#000000"));
    }

    // The wizard's banner takes the screen's logical DPI above 96 into account; the test runs once at 96 and
    // once at 144 DPI (a second offscreen configuration).
    void wizardHeaderBanner()
    {
        // 144 DPI is 1.5 times 96, which makes 750 x 78 into 1125 x 117.
        const QMap<int, QSize> sizeByDpi { { 96, QSize(750, 78) }, { 144, QSize(1125, 117) } };
        const auto dpi = qRound(QGuiApplication::primaryScreen()->logicalDotsPerInch());
        // With any other DPI the test stops here and prints the value. Otherwise the look-up below
        // would return an invalid size and the failure would look like a fault of the banner.
        QVERIFY2(sizeByDpi.contains(dpi), qPrintable(QString::number(dpi)));
        const auto banner = Theme::instance()->wizardHeaderBanner();
        QCOMPARE(banner.size(), sizeByDpi.value(dpi));
        // A spot near the corner, away from the logo, where the plain background has to show.
        QCOMPARE(banner.toImage().pixelColor(5, 5), Theme::instance()->wizardHeaderBackgroundColor());
    }

    void wizardLogos()
    {
        const auto *theme = Theme::instance();
        const auto logo = theme->wizardApplicationLogo();
        QVERIFY(!logo.isNull());
        // As big as fits, give or take the icon engine's rounding.
        const auto fills = [](const QPixmap &pixmap, const QSize &box) {
            // Neither side may exceed the box, and the side that limits the size has to use more
            // than 95 % of it. In a box of 200 x 100 a logo of 98 x 100 passes, while 150 x 75
            // reaches 0.75 and fails.
            return pixmap.width() <= box.width() && pixmap.height() <= box.height()
                && std::max(pixmap.width() / double(box.width()), pixmap.height() / double(box.height())) > 0.95;
        };
        QVERIFY2(
            fills(logo, QSize(200, 100)), qPrintable(QStringLiteral("%1 x %2").arg(logo.width()).arg(logo.height())));
        QVERIFY(fills(theme->wizardHeaderLogo(), QSize(128, 64)));

        // An unbranded build shows the maker's picture.
        Theme::setAppNameGUIOverride(QStringLiteral("Brelmont"));
        const auto unbranded = theme->wizardApplicationLogo();
        // The file is converted to the pixmap's format before the comparison, because a difference
        // in format alone would make the images unequal.
        QCOMPARE(unbranded.toImage(),
            QImage(prefix + QStringLiteral("colored/wizard-brelmont.png"))
                .convertToFormat(unbranded.toImage().format()));
    }

    // The expected value depends on the type: a size for a picture, the text itself for a string,
    // nothing for an invalid variant.
    void customMedia_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<int>("expectedType");
        QTest::addColumn<QVariant>("expected");

        // Fixtures: kQSetupSide.png is a 12 x 6 picture, kQSetupBottom.png no picture at all.
        QTest::newRow("no such file") << int(Theme::kQSetupTop) << int(QMetaType::UnknownType) << QVariant();
        QTest::newRow("a picture") << int(Theme::kQSetupSide) << int(QMetaType::QPixmap) << QVariant(QSize(12, 6));
        // The file exists but can't be loaded as a picture, so the result is a string with the
        // name of the enum value. A caller has to look at the variant's type before using it.
        QTest::newRow("a file that is no picture: its key")
            << int(Theme::kQSetupBottom) << int(QMetaType::QString) << QVariant(QStringLiteral("kQSetupBottom"));
    }

    void customMedia()
    {
        QFETCH(int, type);
        QFETCH(int, expectedType);
        QFETCH(QVariant, expected);

        const auto media = Theme::instance()->customMedia(static_cast<Theme::CustomMediaType>(type));
        QCOMPARE(media.typeId(), expectedType);
        // A picture is checked by its size alone. For the unknown type there is nothing left to
        // compare once the type is right.
        if (expectedType == QMetaType::QPixmap) {
            QCOMPARE(media.value<QPixmap>().size(), expected.toSize());
        } else if (expectedType == QMetaType::QString) {
            QCOMPARE(media, expected);
        }
    }

    // Two palette roles decide separately. The Off state has to stand out from Base: black on a
    // light one, white on a dark one. The On state follows HighlightedText: white if that is
    // light, black if it is dark.
    void colorAwareIcon_data()
    {
        QTest::addColumn<QColor>("base");
        QTest::addColumn<QColor>("highlightedText");
        QTest::addColumn<QString>("offColor");
        QTest::addColumn<QString>("onColor");

        // close.svg is drawn in black.
        QTest::newRow("light base, light highlighted text") << QColor(Qt::white) << QColor(Qt::white) << "#000000"
                                                            << "#ffffff";
        // Off and On are both white here, but for different reasons: Off because the base is dark,
        // On because the highlighted text is light.
        QTest::newRow("dark base, light highlighted text") << QColor(Qt::black) << QColor(Qt::white) << "#ffffff"
                                                           << "#ffffff";
        QTest::newRow("light base, dark highlighted text") << QColor(Qt::white) << QColor(Qt::black) << "#000000"
                                                           << "#000000";
    }

    void colorAwareIcon()
    {
        QFETCH(QColor, base);
        QFETCH(QColor, highlightedText);
        QFETCH(QString, offColor);
        QFETCH(QString, onColor);

        QPalette palette;
        palette.setColor(QPalette::Base, base);
        palette.setColor(QPalette::HighlightedText, highlightedText);
        const auto icon = Theme::createColorAwareIcon(prefix + QStringLiteral("close.svg"), palette);
        // All four modes have to give the same colours. Left to itself, Qt derives a greyed
        // picture for Disabled, so that mode needs a pixmap of its own in the icon.
        for (const auto mode : { QIcon::Normal, QIcon::Active, QIcon::Selected, QIcon::Disabled }) {
            // The middle of 64 x 64, where the strokes of the cross meet. The check of alpha below
            // makes sure that a stroke was hit, as name() would also give "#000000" for a
            // transparent pixel.
            const auto off = icon.pixmap(QSize(64, 64), mode, QIcon::Off).toImage().pixelColor(32, 32);
            const auto on = icon.pixmap(QSize(64, 64), mode, QIcon::On).toImage().pixelColor(32, 32);
            QCOMPARE(off.name(), offColor);
            QCOMPARE(on.name(), onColor);
            QCOMPARE(off.alpha(), 255);
        }

        // The pixmap has no On state, so the base colour alone decides and the expected colour is
        // the one for Off.
        const auto pixmap = Theme::createColorAwarePixmap(prefix + QStringLiteral("close.svg"), palette);
        // No size was asked for, so the middle is worked out from the size that came back.
        const auto middle = pixmap.toImage().pixelColor(pixmap.width() / 2, pixmap.height() / 2);
        QCOMPARE(middle.name(), offColor);
        // Only the colours turn around; transparent stays transparent.
        QCOMPARE(pixmap.toImage().pixelColor(0, 0).alpha(), 0);
    }
};

// Pixmaps, icons and the primary screen need a GUI application, which this macro creates before
// the tests run.
QTEST_MAIN(TestThemeImages)
#include "testthemeimages.moc"
