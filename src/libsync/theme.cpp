/*
 * Answers how this build of the client is set up and what it looks like: names, versions,
 * addresses, feature switches, colours and icons. Most answers come from the constants at the top,
 * a few from settings that can change at run time and signal their change. One object, made on the
 * first call of instance(), serves them. For colours, an event filter on the application object
 * compares the palette's darkness with the last one announced and tells listeners when it flips.
 * Images are looked up in a flavour folder below themePrefix, and themeIcon and
 * createColorAwareIcon keep what they have drawn.
 */
#include "theme.h"

#include "brelmonttheme.h"
#include "configfile.h"
#include "desktopshell.h"
#include "utility.h"
#include "vfs.h"
#include "vorlangitrevision.h" // VORLAN_GIT_SHA1: the build's source revision, or "unknown"
#include "vorlanversion.h"

#include <QBitmap>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QLoggingCategory>
#include <QPaintDevice>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QSslSocket>
#include <QSvgRenderer>
#include <QSysInfo>

#include <cstdlib>

// Two steps are needed: # takes its argument unexpanded, so used directly it would give the text
// "VORLAN_VERSION_MAJOR". The outer macro expands the argument first, and a major version defined
// as 3 becomes "3".
#define VORLAN_STRINGIFY_(x) #x
#define VORLAN_STRINGIFY(x) VORLAN_STRINGIFY_(x)

namespace Quarn {

// The category starts at info level, so debug messages sent to it stay silent until logging rules
// turn them on.
Q_LOGGING_CATEGORY(lcTheme, "brelmont.gui.theme", QtInfoMsg)

namespace {
// Build settings of this client.
const auto applicationName = QStringLiteral(VORLAN_APPLICATION_NAME);
// isBranded() compares the displayed name with this one, so a build whose displayed name differs
// counts as branded.
const auto unbrandedName = QStringLiteral("Brelmont");
const auto vendorName = QStringLiteral("Vorlan");
const auto configurationFileName = QStringLiteral("vorlan.cfg");
const auto versionString = QStringLiteral(VORLAN_VERSION_STRING);
// Adjacent literals are joined by the compiler, so the three numbers and the dots form one string
// without any work at run time.
const auto humanVersionString = QStringLiteral(VORLAN_STRINGIFY(VORLAN_VERSION_MAJOR) "." VORLAN_STRINGIFY(
    VORLAN_VERSION_MINOR) "." VORLAN_STRINGIFY(VORLAN_VERSION_PATCH));
const auto versionSuffixString = QString();
const auto sourceRevision = QStringLiteral(VORLAN_GIT_SHA1);
const auto revisionLinkPrefix = QStringLiteral("https://git.vorlan.org/desktop/commit/");
// The Qt version of the headers at compile time. The library loaded at run time can be another one
// and is asked through qVersion().
const auto builtAgainstQtVersion = QStringLiteral(QT_VERSION_STR);
// Date and time of compiling this one source file: a build that does not recompile it keeps the
// earlier values.
const auto buildDate = QStringLiteral(__DATE__);
const auto buildTime = QStringLiteral(__TIME__);
// A generic build offers no server of its own.
const auto defaultServerAddress = QString();
const auto documentationAddress = QStringLiteral("https://docs.vorlan.org/desktop/");
const auto updateCheckAddress = QStringLiteral("https://updates.vorlan.org/client/");
// The format of the theme's icons: "SVG", or anything else for bitmaps of fixed sizes.
const auto iconSetFormat = QStringLiteral("SVG");

// Colours of the build.
constexpr QRgb brandColor = 0x576790;
// These values have no alpha byte. The QColor constructor for a QRgb ignores alpha, so the colours
// made from them are opaque all the same.
constexpr QRgb wizardTitleColor = 0xffffff;
constexpr QRgb destructiveTextOnDark = 0xFFDAD6;
constexpr QRgb destructiveTextOnLight = 0xBA1A1A;
constexpr QRgb linkColorOnDark = 0x6193DC;

// The flavours are also folder names below the theme prefix, so renaming one means moving its
// images.
const auto coloredFlavor = QStringLiteral("colored");
const auto whiteFlavor = QStringLiteral("white");
const auto blackFlavor = QStringLiteral("black");

// Compared without regard to letter case, so "svg" in the build setting works as well.
bool isScalableIconSet()
{
    return iconSetFormat.toUpper() == QLatin1String("SVG");
}

// The sizes themeIcon puts into each icon. A drawing needs only a few steps, as it is rendered
// afresh for each; for bitmaps the list names the sizes looked for as files, and missing ones are
// skipped there.
QList<int> iconSizes()
{
    if (isScalableIconSet()) {
        return { 16, 32, 64, 128, 256 };
    }
    return { 16, 22, 32, 48, 64, 128, 256, 512, 1024 };
}

QString themePath(const QString &relativePath)
{
    return Theme::themePrefix + relativePath;
}

// A complete dark palette with fixed colours, independent of the desktop. The constructor stores
// it once in _reserveDarkPalette.
QPalette makeReserveDarkPalette()
{
    const QColor white(255, 255, 255);
    const QColor midGrey(127, 127, 127);
    QPalette palette;
    // In the toolkit's role order; the toolkit of this build has no accent role.
    palette.setColor(QPalette::WindowText, white);
    palette.setColor(QPalette::Button, midGrey);
    palette.setColor(QPalette::Light, QColor(20, 20, 20));
    palette.setColor(QPalette::Midlight, QColor(78, 78, 78));
    palette.setColor(QPalette::Dark, QColor(191, 191, 191));
    palette.setColor(QPalette::Mid, QColor(95, 95, 95));
    palette.setColor(QPalette::Text, white);
    palette.setColor(QPalette::BrightText, QColor(255, 0, 0));
    palette.setColor(QPalette::ButtonText, white);
    palette.setColor(QPalette::Base, QColor(42, 42, 42));
    palette.setColor(QPalette::Window, QColor(53, 53, 53));
    palette.setColor(QPalette::Shadow, QColor(20, 20, 20));
    palette.setColor(QPalette::Highlight, QColor(42, 130, 218));
    palette.setColor(QPalette::HighlightedText, white);
    palette.setColor(QPalette::Link, QColor(42, 130, 218));
    palette.setColor(QPalette::LinkVisited, QColor(42, 130, 218));
    palette.setColor(QPalette::AlternateBase, QColor(66, 66, 66));
    palette.setColor(QPalette::NoRole, midGrey);
    palette.setColor(QPalette::ToolTipBase, white);
    palette.setColor(QPalette::ToolTipText, QColor(53, 53, 53));
    palette.setColor(QPalette::PlaceholderText, QColor(44, 44, 44));

    // setColor without a group writes the colour to all groups, the disabled one included. These
    // lines must therefore come last, or the general colours would overwrite them.
    palette.setColor(QPalette::Disabled, QPalette::Text, midGrey);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, midGrey);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(80, 80, 80));
    palette.setColor(QPalette::Disabled, QPalette::HighlightedText, midGrey);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, midGrey);
    return palette;
}

// False for a console program and also before any application object exists, since qobject_cast
// passes a null pointer through as null.
bool isGuiApplication()
{
    return qobject_cast<QGuiApplication *>(QCoreApplication::instance()) != nullptr;
}

// Draws the whole SVG into a square of the given size. The renderer fills the target without
// keeping proportions, so a drawing that is not square comes out stretched.
QImage renderSvgSquare(QSvgRenderer &renderer, int size, QImage::Format format)
{
    QImage image(size, size, format);
    // A new QImage holds uninitialised memory; without this fill, the parts the drawing leaves
    // empty would show random pixels.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    // The painter must let go of the image before it is returned.
    painter.end();
    return image;
}

// A static inside a function is constructed on first use, so the override can be set before the
// theme object exists and regardless of the order in which other statics are initialised.
QString &appNameGUIOverride()
{
    static QString name;
    return name;
}

QString bestVfsModeName()
{
    return Vfs::modeToString(bestAvailableVfsMode());
}
bool bestVfsModeIsCloudFiles()
{
    return bestAvailableVfsMode() == Vfs::WindowsCfApi;
}
} // namespace

Theme *Theme::_instance = nullptr;

// The first call creates the object without a lock, so it has to be finished before another thread
// asks for the theme.
Theme *Theme::instance()
{
    if (!_instance) {
        _instance = new BrelmontTheme;
        _instance->_mono = false;
    }
    return _instance;
}

Theme::Theme()
    : QObject(nullptr)
    , _reserveDarkPalette(makeReserveDarkPalette())
{
    // Does nothing when the theme is made before the GUI application. darkMode() and
    // systemPalette() call it again, so the watch starts with the first of them that finds the
    // application.
    connectToPaletteSignal();
    // Goes through the setter so that a quoted build setting is unquoted and the check for a list
    // of servers runs for it too.
    setOverrideServerUrl(defaultServerAddress);
}

Theme::~Theme() = default;

void Theme::setAppNameGUIOverride(const QString &name)
{
    appNameGUIOverride() = name;
}

QString Theme::appName() const
{
    return applicationName;
}

QString Theme::appNameGUI() const
{
    // An empty override means none, so setting an empty name brings the build's own name back.
    return appNameGUIOverride().isEmpty() ? applicationName : appNameGUIOverride();
}

bool Theme::isBranded() const
{
    // Judged by the displayed name, so an override of that name can change the answer, and with it
    // the tray images and the wizard logo.
    return appNameGUI() != unbrandedName;
}

QString Theme::configFileName() const
{
    return configurationFileName;
}

QString Theme::defaultClientFolder() const
{
    // Uses the build's name rather than the displayed one: overriding the name in the user
    // interface does not move the default folder.
    return appName();
}

QString Theme::version() const
{
    return versionString;
}

QString Theme::versionSuffix() const
{
    return versionSuffixString;
}

QString Theme::helpUrl() const
{
    return documentationAddress;
}

QString Theme::conflictHelpUrl() const
{
    const auto base = helpUrl();
    // Without a documentation address there is no page to link to; a lone "conflicts.html" would
    // be a broken link.
    if (base.isEmpty()) {
        return {};
    }
    return Utility::trailingSlashPath(base) + QStringLiteral("conflicts.html");
}

QString Theme::updateCheckUrl() const
{
    return updateCheckAddress;
}

QString Theme::wizardUrlHint() const
{
    return {};
}

QString Theme::developerStringInfo() const
{
    // Both values go in with a single arg() call. The second string of tr() is a note for
    // translators and is not shown.
    return tr("%1 Desktop Client Version %2", "%1 is application name. %2 is the human version string.")
        .arg(applicationName, humanVersionString);
}

QString Theme::about() const
{
    return developerStringInfo();
}

QString Theme::aboutDetails() const
{
    return developerStringInfo() + tr("<p>This release was supplied by %1.</p>").arg(vendorName) + gitSHA1();
}

QString Theme::aboutInfo() const
{
    return developerStringInfo() + tr("<p><small>Using virtual files plugin: %1</small></p>").arg(bestVfsModeName())
        + QStringLiteral("<br>%1").arg(QSysInfo::productType() + QLatin1Char('-') + QSysInfo::kernelVersion());
}

// Builds an HTML paragraph whose link carries the full revision while its text shows the first six
// characters. The placeholder "unknown" is exempt from the cut, which would turn it into "unknow".
QString Theme::gitSHA1() const
{
    return QCoreApplication::translate("brelmontTheme::aboutInfo()",
        "<p><small>Built from Git revision <a href=\"%1\">%2</a> on %3, %4 using Qt %5, %6</small></p>")
        .arg(revisionLinkPrefix + sourceRevision)
        .arg(sourceRevision == QLatin1String("unknown") ? sourceRevision : sourceRevision.left(6))
        .arg(buildDate)
        .arg(buildTime)
        .arg(QString::fromLatin1(qVersion()))
        .arg(QSslSocket::sslLibraryVersionString());
}

// Plain text, one fact per line, for printing to a terminal. It contrasts the Qt loaded now with
// the Qt built against, which helps when the two differ.
QString Theme::versionSwitchOutput() const
{
    QString out;
    out += appName() + QStringLiteral(" version ") + version() + QLatin1Char('\n');
    out += QStringLiteral("Git revision ") + sourceRevision + QLatin1Char('\n');
    out += QStringLiteral("Using Qt ") + QString::fromLatin1(qVersion()) + QStringLiteral(", built against Qt ")
        + builtAgainstQtVersion + QLatin1Char('\n');
    const auto platformPlugin = QGuiApplication::platformName();
    // The name is empty when no GUI application runs, as in a console program; the line is then
    // left out.
    if (!platformPlugin.isEmpty()) {
        out += QStringLiteral("Using Qt platform plugin '") + platformPlugin + QStringLiteral("'\n");
    }
    out += QStringLiteral("Using '") + QSslSocket::sslLibraryVersionString() + QStringLiteral("'\n");
    out += QStringLiteral("Running on ") + Utility::platformName() + QStringLiteral(", ")
        + QSysInfo::currentCpuArchitecture() + QLatin1Char('\n');
    return out;
}

QString Theme::overrideServerUrl() const
{
    return _overrideServerUrl;
}

// Stores either one address or a JSON array of them. An array such as ["a","b"] begins and ends
// with brackets, so the stripping of outer quotes leaves it whole.
void Theme::setOverrideServerUrl(const QString &overrideServerUrl)
{
    auto url = overrideServerUrl;
    // A build setting written with quotes arrives with them.
    if (url.startsWith(QLatin1Char('"'))) {
        url.remove(0, 1);
    }
    if (url.endsWith(QLatin1Char('"'))) {
        url.chop(1);
    }
    // Compared after the quotes are gone, so the same address with and without them counts as no
    // change and sends no signal.
    if (url == _overrideServerUrl) {
        return;
    }
    _overrideServerUrl = url;
    // Must come before the signal: a listener that reacts by asking multipleOverrideServers() has
    // to get the answer for the new address.
    updateMultipleOverrideServers();
    emit overrideServerUrlChanged();
}

// Tells a list of servers from a single address by trying to read the setting as JSON.
void Theme::updateMultipleOverrideServers()
{
    QJsonParseError error {};
    const auto document = QJsonDocument::fromJson(_overrideServerUrl.toUtf8(), &error);
    // An ordinary address is not JSON and ends up here too, so this message is expected with a
    // single server. The document is then null and the flag below becomes false.
    if (error.error != QJsonParseError::NoError) {
        qDebug() << "Parsing array of server urls from APPLICATION_SERVER_URL failed:" << error.error
                 << error.errorString();
    }
    // An empty array counts as no list, because it offers nothing to choose from. An array with
    // one entry does count.
    _multipleOverrideServers = document.isArray() && !document.array().isEmpty();
}

bool Theme::multipleOverrideServers() const
{
    return _multipleOverrideServers;
}

bool Theme::forceOverrideServerUrl() const
{
    return _forceOverrideServerUrl;
}

void Theme::setForceOverrideServerUrl(bool forceOverride)
{
    // The early return keeps the signal for real changes, so a binding that writes back the same
    // value cannot loop. The other switches below follow the same pattern.
    if (_forceOverrideServerUrl == forceOverride) {
        return;
    }
    _forceOverrideServerUrl = forceOverride;
    emit forceOverrideServerUrlChanged();
}

bool Theme::isVfsEnabled() const
{
    return _isVfsEnabled;
}

void Theme::setVfsEnabled(bool enabled)
{
    if (_isVfsEnabled == enabled) {
        return;
    }
    _isVfsEnabled = enabled;
    emit vfsEnabledChanged();
}

bool Theme::startLoginFlowAutomatically() const
{
    return _startLoginFlowAutomatically;
}

void Theme::setStartLoginFlowAutomatically(bool startLoginFlowAuto)
{
    if (_startLoginFlowAutomatically == startLoginFlowAuto) {
        return;
    }
    _startLoginFlowAutomatically = startLoginFlowAuto;
    emit startLoginFlowAutomaticallyChanged();
}

bool Theme::systrayUseMonoIcons() const
{
    return _mono;
}

void Theme::setSystrayUseMonoIcons(bool mono)
{
    // Unlike the switches above, this one signals on every call, even when the value stays the
    // same.
    _mono = mono;
    emit systrayUseMonoIconsChanged(mono);
}

bool Theme::multiAccount() const
{
    return true;
}

bool Theme::singleSyncFolder() const
{
    return false;
}

bool Theme::linkSharing() const
{
    return true;
}

bool Theme::userGroupSharing() const
{
    return true;
}

bool Theme::disableVirtualFilesSyncFolder() const
{
    return false;
}

bool Theme::enforceVirtualFilesSyncFolder() const
{
    // No build enforces virtual files, whichever backend is available.
    return false;
}

// Offers the choice where the best backend is the Windows Cloud Files API, and for other backends
// only when the configuration shows experimental options.
bool Theme::showVirtualFilesOption() const
{
    const auto cloudFiles = bestVfsModeIsCloudFiles();
    return ConfigFile().showExperimentalOptions() || cloudFiles;
}

bool Theme::displayLegacyImportDialog() const
{
    return false;
}

bool Theme::enableStaplingOCSP() const
{
    return false;
}

bool Theme::forbidBadSSL() const
{
    return false;
}

bool Theme::forceSystemNetworkProxy() const
{
    return false;
}

bool Theme::doNotUseProxy()
{
    return false;
}

QColor Theme::defaultColor()
{
    return QColor(brandColor);
}

bool Theme::wizardHideExternalStorageConfirmationCheckbox() const
{
    return false;
}

bool Theme::wizardHideFolderSizeLimitCheckbox() const
{
    return false;
}

bool Theme::wizardSelectiveSyncDefaultNothing() const
{
    return false;
}

// The limit in SyncOptions counts bytes, so this value must be converted before it goes there.
qint64 Theme::newBigFolderSizeLimit() const
{
    // Megabytes.
    return 500;
}

Theme::UserIDType Theme::userIDType() const
{
    return UserIDUserName;
}

QString Theme::defaultServerFolder() const
{
    return QStringLiteral("/");
}

QString Theme::quotaBaseFolder() const
{
    return QStringLiteral("/");
}

QString Theme::forceConfigAuthType() const
{
    return {};
}

QString Theme::enforcedLocale() const
{
    return {};
}

QString Theme::userIDHint() const
{
    return {};
}

QString Theme::customUserID() const
{
    return {};
}

// --- Colours, palette and dark mode ---------------------------------------------------------------

double Theme::getColorDarkness(const QColor &color)
{
    // The perceived brightness of the colour, turned around: white is 0, black 1.
    return 1.0 - (0.299 * color.red() + 0.587 * color.green() + 0.114 * color.blue()) / 255.0;
}

// Mid grey is about the border: grey 127 has a darkness of 0.502 and counts as dark, grey 128 has
// 0.498 and counts as light.
bool Theme::isDarkColor(const QColor &color)
{
    return getColorDarkness(color) > 0.5;
}

QColor Theme::wizardHeaderBackgroundColor() const
{
    return QColor(brandColor);
}

QColor Theme::wizardHeaderTitleColor() const
{
    return QColor(wizardTitleColor);
}

// A pale red on a dark window and a deep red on a light one, so that the warning stays readable in
// both. The value is worked out at each call, so ask again after darkModeChanged.
QColor Theme::destructiveActionTextColor() const
{
    return QColor(darkMode() ? destructiveTextOnDark : destructiveTextOnLight);
}

// On a light background the palette's own link colour is used; on a dark one a fixed lighter blue
// replaces it, whatever the palette says.
QColor Theme::getBackgroundAwareLinkColor(const QColor &backgroundColor)
{
    return isDarkColor(backgroundColor) ? QColor(linkColorOnDark) : QGuiApplication::palette().color(QPalette::Link);
}

// Judges by the Base role, the background of text views and lists, not by the window colour that
// darkMode() uses.
QColor Theme::getBackgroundAwareLinkColor()
{
    return getBackgroundAwareLinkColor(QGuiApplication::palette().color(QPalette::Base));
}

// Recolours the links of an HTML text in place. With the colour for dark backgrounds, <a href="x">
// becomes <a style='color:#6193dc;' href="x">. Only these exact spellings match; a link with
// another attribute before href stays as it is.
void Theme::replaceLinkColorString(QString &linkString, const QColor &newColor)
{
    // A plain link opening, or one that an earlier call coloured already.
    static const QRegularExpression linkOpening(QStringLiteral("(<a href|<a style='color:#([a-zA-Z0-9]{6});' href)"));
    // QColor::name() gives "#" and six hex digits, which is the form the second half of the
    // pattern recognises. That is why a later call can replace the colour instead of adding a
    // second style.
    linkString.replace(linkOpening, QStringLiteral("<a style='color:%1;' href").arg(newColor.name()));
}

void Theme::replaceLinkColorStringBackgroundAware(QString &linkString, const QColor &backgroundColor)
{
    replaceLinkColorString(linkString, getBackgroundAwareLinkColor(backgroundColor));
}

void Theme::replaceLinkColorStringBackgroundAware(QString &linkString)
{
    replaceLinkColorStringBackgroundAware(linkString, QGuiApplication::palette().color(QPalette::Base));
}

// Chooses a panel colour that can be told from the window behind it: the palette's alternate base
// if its grey value differs by 8 or more, else the window colour mixed with a little text colour.
// With window grey 53 and alternate base grey 66 the difference is 13, so the alternate base is
// taken.
QColor Theme::settingsPanelColor(const QPalette &palette)
{
    const auto window = palette.color(QPalette::Window);
    const auto alternateBase = palette.color(QPalette::AlternateBase);
    // Styles whose alternate base stands out from the window enough give the panel its colour themselves.
    if (std::abs(qGray(window.rgb()) - qGray(alternateBase.rgb())) >= 8) {
        return alternateBase;
    }
    const auto text = palette.color(QPalette::WindowText);
    // A dark window needs the larger share to show a difference. White with black text gives 0.97
    // for each channel; grey 53 (0.208) with white text gives about 0.26.
    const double factor = isDarkColor(window) ? 0.06 : 0.03;
    const auto blend
        = [factor](double windowPart, double textPart) { return windowPart * (1.0 - factor) + textPart * factor; };
    return QColor::fromRgbF(static_cast<float>(blend(window.redF(), text.redF())),
        static_cast<float>(blend(window.greenF(), text.greenF())),
        static_cast<float>(blend(window.blueF(), text.blueF())), 1.0f);
}

bool Theme::darkMode() const
{
    // Makes sure later changes are announced to whoever asks now, in case the constructor ran
    // before the application existed.
    connectToPaletteSignal();
    // This toolkit tells no colour scheme of its own: the palette's window colour decides.
    return isDarkColor(QGuiApplication::palette().color(QPalette::Window));
}

// A snapshot of the current colours under the role names that views look up, so renaming a key
// breaks those lookups. It does not update itself; systemPaletteChanged tells when to fetch it
// again.
QVariantMap Theme::systemPalette() const
{
    connectToPaletteSignal();
    const auto palette = QGuiApplication::palette();
    return {
        { QStringLiteral("base"), palette.color(QPalette::Base) },
        { QStringLiteral("alternateBase"), palette.color(QPalette::AlternateBase) },
        { QStringLiteral("text"), palette.color(QPalette::Text) },
        { QStringLiteral("toolTipBase"), palette.color(QPalette::ToolTipBase) },
        { QStringLiteral("toolTipText"), palette.color(QPalette::ToolTipText) },
        { QStringLiteral("brightText"), palette.color(QPalette::BrightText) },
        { QStringLiteral("buttonText"), palette.color(QPalette::ButtonText) },
        { QStringLiteral("button"), palette.color(QPalette::Button) },
        { QStringLiteral("highlightedText"), palette.color(QPalette::HighlightedText) },
        { QStringLiteral("placeholderText"), palette.color(QPalette::PlaceholderText) },
        { QStringLiteral("windowText"), palette.color(QPalette::WindowText) },
        { QStringLiteral("window"), palette.color(QPalette::Window) },
        { QStringLiteral("dark"), palette.color(QPalette::Dark) },
        { QStringLiteral("highlight"), palette.color(QPalette::Highlight) },
        { QStringLiteral("light"), palette.color(QPalette::Light) },
        { QStringLiteral("link"), palette.color(QPalette::Link) },
        { QStringLiteral("midlight"), palette.color(QPalette::Midlight) },
        { QStringLiteral("mid"), palette.color(QPalette::Mid) },
        { QStringLiteral("linkVisited"), palette.color(QPalette::LinkVisited) },
        { QStringLiteral("shadow"), palette.color(QPalette::Shadow) },
    };
}

void Theme::systemPaletteHasChanged()
{
    qCInfo(lcTheme) << "system palette changed";
}

// Starts the watch once, as soon as a GUI application exists. It can be called from const getters,
// which is why the filter is installed through a const_cast.
void Theme::connectToPaletteSignal() const
{
    if (_watchingPalette || !isGuiApplication()) {
        return;
    }
    _watchingPalette = true;
    // Records the state at the start, so that the first palette event sends darkModeChanged only
    // if the darkness really flipped.
    _darkModeAnnounced = isDarkColor(QGuiApplication::palette().color(QPalette::Window));
    // The application object hears of every palette change; the desktop's theme changes reach the windows.
    QCoreApplication::instance()->installEventFilter(const_cast<Theme *>(this));
}

// Installed on the application object, this sees the events of other objects as well, so it has to
// be quick for the many that do not concern it. It consumes nothing: the base class lets the event
// go on to its receiver.
bool Theme::eventFilter(QObject *watched, QEvent *event)
{
    const auto type = event->type();
    if (type == QEvent::ApplicationPaletteChange || type == QEvent::ThemeChange) {
        // Windows and widgets can get the same event after the application does. Checking the
        // receiver keeps systemPaletteChanged to one signal per change.
        const bool paletteOfTheApplication
            = type == QEvent::ApplicationPaletteChange && watched == QCoreApplication::instance();
        if (paletteOfTheApplication || type == QEvent::ThemeChange) {
            const bool dark = darkMode();
            // One switch of the desktop's theme can arrive as several events, one for each window.
            // Comparing with the last announced value makes a single signal of them.
            if (dark != _darkModeAnnounced) {
                // Updated before the signal, so that an event handled while listeners run does not
                // announce the same change again.
                _darkModeAnnounced = dark;
                emit darkModeChanged();
            }
        }
        if (paletteOfTheApplication) {
            // The palette map's notifier: bound views read the new colours.
            emit systemPaletteChanged(QGuiApplication::palette());
        }
    }
    return QObject::eventFilter(watched, event);
}

// --- Icons and images ------------------------------------------------------------------------------

QString Theme::systrayIconFlavor(bool mono) const
{
    if (mono) {
        // The icon contrasts with the tray: white on a dark one, black on a light one. The tray is
        // asked at each call, so the answer can change while the program runs.
        return Utility::hasDarkSystray() ? whiteFlavor : blackFlavor;
    }
    return coloredFlavor;
}

bool Theme::monoIconsAvailable() const
{
    // Checks the folder of the flavour that the tray would need now, not both monochrome folders.
    return QDir(themePath(Theme::instance()->systrayIconFlavor(true) + QLatin1Char('/'))).exists();
}

// Builds the path of one image file. In a scalable set the size plays no part: "state-ok" with
// size 16 gives colored/state-ok.svg below the prefix. In a bitmap set it gives
// colored/state-ok-16.png.
QString Theme::themeImagePath(const QString &name, int size, bool sysTray) const
{
    // A branded build shows its coloured images even in the tray, whatever the monochrome setting
    // says.
    const auto flavor = (isBranded() || !sysTray) ? coloredFlavor : systrayIconFlavor(_mono);
    auto base = themePath(flavor + QLatin1Char('/') + name);
    // Sizes below 1 mean no particular size and add no suffix.
    if (!isScalableIconSet() && size >= 1) {
        base += QLatin1Char('-') + QString::number(size);
    }
    if (isScalableIconSet()) {
        return base + QStringLiteral(".svg");
    }
    const auto bitmap = base + QStringLiteral(".png");
    // A bitmap set may lack this file; the SVG of the same base name, size suffix included, is
    // named instead, without checking that it exists.
    return QFile::exists(bitmap) ? bitmap : base + QStringLiteral(".svg");
}

QUrl Theme::imagePathToUrl(const QString &imagePath) const
{
    // A leading colon marks a file in the program's resources. QML wants such a path as a qrc
    // address: ":/a/b.svg" becomes "qrc:/a/b.svg". DecodedMode takes a percent sign in the name
    // literally.
    if (imagePath.startsWith(QLatin1Char(':'))) {
        QUrl url;
        url.setScheme(QStringLiteral("qrc"));
        url.setPath(imagePath.mid(1), QUrl::DecodedMode);
        return url;
    }
    return QUrl::fromLocalFile(imagePath);
}

// Returns the icon from the cache, from the desktop's icon theme or from the program's own images,
// in that order, and caches what it finds.
QIcon Theme::themeIcon(const QString &name, bool sysTray) const
{
    const auto flavor = sysTray ? systrayIconFlavor(_mono) : coloredFlavor;
    // The flavour is part of the key, so a change of the monochrome setting or of the tray's
    // darkness leads to another entry and not to a stale icon. The reference points into the
    // cache, so filling it below already stores the icon.
    auto &cached = _iconCache[name + QLatin1Char(',') + flavor];
    if (!cached.isNull()) {
        return cached;
    }
    // The desktop's icon theme comes before the program's own image, and its icon is taken
    // whatever the flavour.
    if (QIcon::hasThemeIcon(name)) {
        cached = QIcon::fromTheme(name);
        return cached;
    }

    const auto folder = themePath(flavor + QLatin1Char('/'));
    // Loaded once before the loop, as parsing the file again for every size would be wasted work.
    QSvgRenderer renderer;
    if (isScalableIconSet()) {
        renderer.load(folder + name + QStringLiteral(".svg"));
    }
    const bool repaintWhite = qEnvironmentVariable("DESKTOP_SESSION") == QLatin1String("ubuntu");
    for (const int size : iconSizes()) {
        QPixmap pixmap;
        if (isScalableIconSet()) {
            pixmap = QPixmap::fromImage(renderSvgSquare(renderer, size, QImage::Format_ARGB32_Premultiplied));
        } else {
            pixmap = QPixmap(folder + name + QLatin1Char('-') + QString::number(size) + QStringLiteral(".png"));
        }
        // A bitmap set need not have every size; the icon scales from those that were found.
        if (pixmap.isNull()) {
            continue;
        }
        if (repaintWhite) {
            // That desktop's panel shows pure white too bright; tone it down.
            const auto mask = pixmap.createMaskFromColor(Qt::white, Qt::MaskOutColor);
            QPainter painter(&pixmap);
            painter.setPen(QColor(0xdfdbd2));
            painter.drawPixmap(pixmap.rect(), mask, mask.rect());
        }
        cached.addPixmap(pixmap, QIcon::Normal, QIcon::Off);
    }
    return cached;
}

QIcon Theme::applicationIcon() const
{
    return themeIcon(QStringLiteral("vorlan-icon"));
}

QIcon Theme::folderOfflineIcon(bool sysTray) const
{
    return themeIcon(QStringLiteral("state-offline"), sysTray);
}

namespace {
// What the user interface shows for one status: an untranslated header, the icon for a folder and
// the icon for the overall state.
struct SyncStatusImages
{
    const char *headerText;
    QLatin1String folderIcon;
    QLatin1String stateIcon;
};

// The one table behind folderStateIcon, syncStateIcon and statusHeaderText, so a new status is
// added here once. QT_TRANSLATE_NOOP only marks the texts for the translation files;
// statusHeaderText translates them when they are shown.
SyncStatusImages syncStatusImages(SyncResult::Status status)
{
    switch (status) {
    case SyncResult::Undefined:
        return { QT_TRANSLATE_NOOP("theme", "Sync status is unknown"), QLatin1String("warning"),
            QLatin1String("state-warning") };
    case SyncResult::NotYetStarted:
        return { QT_TRANSLATE_NOOP("theme", "Waiting to start syncing"), QLatin1String("sync"),
            QLatin1String("state-sync") };
    case SyncResult::SyncPrepare:
        // Preparing already shows the "ok" images; the "sync" images appear while a run waits or
        // is running.
        return { QT_TRANSLATE_NOOP("theme", "Preparing to sync"), QLatin1String("ok"), QLatin1String("state-ok") };
    case SyncResult::SyncRunning:
        return { QT_TRANSLATE_NOOP("theme", "Sync is running"), QLatin1String("sync"), QLatin1String("state-sync") };
    case SyncResult::SyncAbortRequested:
        return { QT_TRANSLATE_NOOP("theme", "Stopping sync"), QLatin1String("pause"), QLatin1String("state-pause") };
    case SyncResult::Success:
        return { QT_TRANSLATE_NOOP("theme", "Sync was successful"), QLatin1String("ok"), QLatin1String("state-ok") };
    case SyncResult::Problem:
        return { QT_TRANSLATE_NOOP("theme", "Sync was successful but some files were ignored"),
            QLatin1String("warning"), QLatin1String("state-warning") };
    case SyncResult::Error:
        return { QT_TRANSLATE_NOOP("theme", "Error occurred during sync"), QLatin1String("error"),
            QLatin1String("state-error") };
    case SyncResult::SetupError:
        // The two icons differ on purpose of the table: the folder looks offline while the overall
        // state shows an error.
        return { QT_TRANSLATE_NOOP("theme", "Error occurred during setup"), QLatin1String("offline"),
            QLatin1String("state-error") };
    case SyncResult::Paused:
        return { QT_TRANSLATE_NOOP("theme", "Sync is paused"), QLatin1String("pause"), QLatin1String("state-pause") };
    }
    // For a value outside the enumeration: error icons and no header, which statusHeaderText turns
    // into an empty string.
    return { nullptr, QLatin1String("error"), QLatin1String("state-error") };
}
} // namespace

QIcon Theme::folderStateIcon(SyncResult::Status status) const
{
    return themeIcon(syncStatusImages(status).folderIcon);
}

QIcon Theme::syncStateIcon(SyncResult::Status status, bool sysTray) const
{
    return themeIcon(syncStatusImages(status).stateIcon, sysTray);
}

QString Theme::statusHeaderText(SyncResult::Status status) const
{
    const auto *text = syncStatusImages(status).headerText;
    // The context "theme" must stay the same as in the marks of the table, or the translations
    // would not be found.
    return text ? QCoreApplication::translate("theme", text) : QString();
}

// This and the getters below hand views an address instead of an icon. They leave the tray
// parameter at its default, and the sizes some of them pass matter only for a bitmap set.
QUrl Theme::stateOnlineImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-ok")));
}

QUrl Theme::stateOfflineImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-offline"), 16));
}

QUrl Theme::statusOnlineImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-online"), 16));
}

QUrl Theme::statusDoNotDisturbImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-dnd"), 16));
}

QUrl Theme::statusAwayImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-away"), 16));
}

QUrl Theme::statusBusyImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-busy"), 16));
}

QUrl Theme::statusInvisibleImageSource() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("user-status-invisible"), 64));
}

QUrl Theme::syncStatusOk() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-ok"), 16));
}

QUrl Theme::syncStatusError() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-error"), 16));
}

QUrl Theme::syncStatusRunning() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-sync"), 16));
}

QUrl Theme::syncStatusPause() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-pause"), 16));
}

QUrl Theme::syncStatusWarning() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-warning"), 16));
}

QUrl Theme::folderOffline() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("state-offline")));
}

QUrl Theme::ok() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("ok")));
}

QUrl Theme::error() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("error")));
}

QUrl Theme::offline() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("offline")));
}

QUrl Theme::pause() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("pause")));
}

QUrl Theme::sync() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("sync")));
}

QUrl Theme::warning() const
{
    return imagePathToUrl(themeImagePath(QStringLiteral("warning")));
}

// Without a device the primary screen decides; with no screen at all the answer is false.
bool Theme::isHidpi(QPaintDevice *device)
{
    if (device) {
        return device->devicePixelRatioF() > 1;
    }
    const auto *screen = QGuiApplication::primaryScreen();
    return screen && screen->devicePixelRatio() > 1;
}

QString Theme::hidpiFileName(const QString &fileName, QPaintDevice *device)
{
    const auto dot = fileName.lastIndexOf(QLatin1Char('.'));
    if (!isHidpi(device) || dot < 0) {
        return fileName;
    }
    auto doubleSized = fileName;
    doubleSized.insert(dot, QStringLiteral("@2x"));
    // Falls back to the normal image when no double-sized one is supplied, so callers always get
    // the name they asked for or a larger version of it.
    return QFile::exists(doubleSized) ? doubleSized : fileName;
}

QString Theme::hidpiFileName(const QString &iconName, const QColor &backgroundColor, QPaintDevice *device)
{
    // The folder names the colour of the drawing, not of the background: a dark background takes
    // the white one.
    const auto flavorFolder = isDarkColor(backgroundColor) ? QStringLiteral("white/") : QStringLiteral("black/");
    return hidpiFileName(themePath(flavorFolder + iconName), device);
}

QIcon Theme::uiThemeIcon(const QString &iconName, bool uiHasDarkBg) const
{
    const auto flavorFolder = uiHasDarkBg ? QStringLiteral("white/") : QStringLiteral("black/");
    QIcon icon;
    icon.addPixmap(QPixmap(themePath(flavorFolder + iconName)));
    return icon;
}

// Makes an icon that stays visible in normal and in highlighted rows by turning the colours of one
// drawing around where needed. The images are expected to be dark on transparent: they are shown
// as drawn on a light base and inverted on a dark one.
QIcon Theme::createColorAwareIcon(const QString &name, const QPalette &palette)
{
    const bool darkBase = isDarkColor(palette.color(QPalette::Base));
    // Tests the highlighted text, not the highlight behind it. Dark text there calls for the dark
    // drawing, so the choice below runs opposite to the one for the base.
    const bool darkHighlight = isDarkColor(palette.color(QPalette::HighlightedText));
    // The program's own images never change: each is drawn once for each pair of colours it is shown on, not
    // again by every window and page that opens or restyles (the settings window asks for a dozen each time).
    static QHash<QString, QIcon> drawn;
    const bool own = name.startsWith(QLatin1String(":/"));
    // Two digits hold the pair of answers: "10" is a dark base with light highlighted text. Other
    // palette colours do not affect the drawing, so they are left out of the key.
    const auto key = name + (darkBase ? QLatin1Char('1') : QLatin1Char('0'))
        + (darkHighlight ? QLatin1Char('1') : QLatin1Char('0'));
    // Files outside the resources can change on disk, so they are read and drawn again at each
    // call.
    if (own) {
        if (const auto found = drawn.constFind(key); found != drawn.cend()) {
            return *found;
        }
    }

    QSvgRenderer renderer(name);
    // Not premultiplied, so that turning the colours around keeps each pixel's own alpha.
    const auto image = renderSvgSquare(renderer, 64, QImage::Format_ARGB32);
    auto inverted = image.copy();
    inverted.invertPixels(QImage::InvertRgb);

    const auto basePixmap = QPixmap::fromImage(darkBase ? inverted : image);
    const auto highlightPixmap = QPixmap::fromImage(darkHighlight ? image : inverted);

    QIcon icon;
    icon.addPixmap(basePixmap, QIcon::Normal, QIcon::Off);
    icon.addPixmap(basePixmap, QIcon::Active, QIcon::Off);
    icon.addPixmap(basePixmap, QIcon::Selected, QIcon::Off);
    // The On state stands for the highlighted look, Off for the normal one. Giving every mode its
    // own pixmap, disabled included, keeps the style from generating a greyed one.
    icon.addPixmap(highlightPixmap, QIcon::Normal, QIcon::On);
    icon.addPixmap(highlightPixmap, QIcon::Active, QIcon::On);
    icon.addPixmap(highlightPixmap, QIcon::Selected, QIcon::On);
    icon.addPixmap(basePixmap, QIcon::Disabled, QIcon::Off);
    icon.addPixmap(highlightPixmap, QIcon::Disabled, QIcon::On);
    if (own) {
        // Asked before the insert, while the first icon still finds the table empty; after it, the
        // clean-up would never be registered.
        if (drawn.isEmpty()) {
            // Pixmaps go with the application object, not after it.
            qAddPostRoutine([] { drawn.clear(); });
        }
        drawn.insert(key, icon);
    }
    return icon;
}

QIcon Theme::createColorAwareIcon(const QString &name)
{
    return createColorAwareIcon(name, QGuiApplication::palette());
}

// Keeps the image at its own size and does not cache it. The conversion to ARGB32 gives the
// inversion unmultiplied colours, so transparent edges keep their alpha.
QPixmap Theme::createColorAwarePixmap(const QString &name, const QPalette &palette)
{
    auto image = QImage(name).convertToFormat(QImage::Format_ARGB32);
    if (isDarkColor(palette.color(QPalette::Base))) {
        image.invertPixels(QImage::InvertRgb);
    }
    return QPixmap::fromImage(image);
}

QPixmap Theme::createColorAwarePixmap(const QString &name)
{
    return createColorAwarePixmap(name, QGuiApplication::palette());
}

QPixmap Theme::wizardApplicationLogo() const
{
    if (!isBranded()) {
        return QPixmap(hidpiFileName(themePath(QStringLiteral("colored/wizard-brelmont.png"))));
    }
    if (isScalableIconSet()) {
        const QIcon logo(themePath(QStringLiteral("colored/wizard_logo.svg")));
        // Asks for double the size on a dense primary screen; actualSize then reports what the
        // icon can deliver within that box.
        const auto size = logo.actualSize(isHidpi() ? QSize(400, 200) : QSize(200, 100));
        return logo.pixmap(size);
    }
    return QPixmap(hidpiFileName(themePath(QStringLiteral("colored/wizard_logo.png"))));
}

QPixmap Theme::wizardHeaderLogo() const
{
    if (isScalableIconSet()) {
        const QIcon logo(themePath(QStringLiteral("colored/wizard_logo.svg")));
        return logo.pixmap(logo.actualSize(QSize(128, 64)));
    }
    return QPixmap(hidpiFileName(themePath(QStringLiteral("colored/wizard_logo.png"))));
}

// A plain strip in the header colour, 750 by 78 pixels at 96 dots per inch and larger on denser
// screens. At 144 dots per inch the ratio is 1.5 and the strip measures 1125 by 117.
QPixmap Theme::wizardHeaderBanner() const
{
    const auto color = wizardHeaderBackgroundColor();
    if (!color.isValid()) {
        return {};
    }
    QSize size(750, 78);
    if (const auto *screen = QGuiApplication::primaryScreen()) {
        const auto ratio = screen->logicalDotsPerInch() / 96.0;
        // Only ever enlarged: a screen below 96 dots per inch gets the basic size.
        if (ratio > 1) {
            size = QSize(qRound(size.width() * ratio), qRound(size.height() * ratio));
        }
    }
    QPixmap banner(size);
    banner.fill(color);
    return banner;
}

// Three outcomes: an invalid variant when the image file does not exist, the pixmap when it loads,
// and the key as a string when the file is there but cannot be read as an image. Callers have to
// check which type they got.
QVariant Theme::customMedia(CustomMediaType type)
{
    QString key;
    switch (type) {
    case kQSetupTop:
        key = QStringLiteral("kQSetupTop");
        break;
    case kQSetupSide:
        key = QStringLiteral("kQSetupSide");
        break;
    case kQSetupBottom:
        key = QStringLiteral("kQSetupBottom");
        break;
    case kQSetupResultTop:
        key = QStringLiteral("kQSetupResultTop");
        break;
    }
    const auto path = themePath(QStringLiteral("colored/%1.png").arg(key));
    if (!QFile::exists(path)) {
        return {};
    }
    const QPixmap media(path);
    return media.isNull() ? QVariant(key) : QVariant(media);
}

} // namespace Quarn
