#include "desktoplauncher.h"

#include "systemutility.h"

#include <QDesktopServices>
#include <QDir>
#include <QHash>
#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>

#include <optional>

namespace Quarn {

Q_LOGGING_CATEGORY(lcDesktopLauncher, "brelmont.gui.desktoplauncher", QtInfoMsg)

namespace {

const QString opener = QStringLiteral("xdg-open");

// The user's value of each variable this process changed for itself; none when the user had not set it. Changed
// at the start, on the program's main thread, before other threads run.
QHash<QString, std::optional<QString>> &usersValues()
{
    static QHash<QString, std::optional<QString>> values;
    return values;
}

void remember(const char *name)
{
    const auto key = QString::fromLatin1(name);
    if (!usersValues().contains(key)) {
        usersValues().insert(key,
            qEnvironmentVariableIsSet(name) ? std::optional<QString>(qEnvironmentVariable(name)) : std::nullopt);
    }
}

} // namespace

void DesktopLauncher::setUpThisProcess()
{
    // QML comes from the program's resources and its installation only, never from a folder the environment
    // or the working directory names.
    unsetForThisProcess("QML_IMPORT_PATH");
    unsetForThisProcess("QML2_IMPORT_PATH");

    // Without a graphics driver the windows are drawn by the software rasteriser, which otherwise keeps threads
    // of its own (a thread per core to draw, as many to run shaders) for the rest of the program's life once a
    // window was shown. The tray's windows are small: drawn on the thread that renders them, they open sooner.
    setForThisProcess("LP_NUM_THREADS", "0");
    if (!Utility::hasGraphicsDevice()) {
        setForThisProcess("MESA_SHADER_CACHE_DISABLE", "true");
    }
    // The windows are drawn on the program's own thread: a window kept for its next opening keeps no thread
    // of its own, and the small windows of the tray need none.
    setForThisProcess("QSG_RENDER_LOOP", "basic");
}

void DesktopLauncher::setForThisProcess(const char *name, const QByteArray &value)
{
    if (qEnvironmentVariableIsSet(name)) {
        return;
    }
    remember(name);
    qputenv(name, value);
}

void DesktopLauncher::unsetForThisProcess(const char *name)
{
    if (!qEnvironmentVariableIsSet(name)) {
        return;
    }
    remember(name);
    qunsetenv(name);
}

QProcessEnvironment DesktopLauncher::environmentForPrograms()
{
    auto environment = QProcessEnvironment::systemEnvironment();
    for (auto it = usersValues().cbegin(); it != usersValues().cend(); ++it) {
        if (it.value()) {
            environment.insert(it.key(), *it.value());
        } else {
            environment.remove(it.key());
        }
    }
    return environment;
}

bool DesktopLauncher::startDetached(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setProcessEnvironment(environmentForPrograms());
    return process.startDetached();
}

const QStringList &DesktopLauncher::schemes()
{
    static const QStringList all { QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("mailto"),
        QStringLiteral("file") };
    return all;
}

bool DesktopLauncher::install(QObject *owner)
{
    if (QStandardPaths::findExecutable(opener).isEmpty()) {
        qCInfo(lcDesktopLauncher) << "No" << opener << "on the path: links are opened the toolkit's way";
        return false;
    }
    auto *launcher = new DesktopLauncher(owner);
    for (const auto &scheme : schemes()) {
        QDesktopServices::setUrlHandler(scheme, launcher, "open");
    }
    launcher->_handlesSchemes = true;
    return true;
}

DesktopLauncher::~DesktopLauncher()
{
    if (!_handlesSchemes) {
        return;
    }
    for (const auto &scheme : schemes()) {
        QDesktopServices::unsetUrlHandler(scheme);
    }
}

void DesktopLauncher::open(const QUrl &url)
{
    // A local file by its absolute path (which never reads as an option of the opener), anything else as a link.
    const bool byPath = url.isLocalFile() && QDir::isAbsolutePath(url.toLocalFile());
    const QString argument = byPath ? url.toLocalFile() : QString::fromUtf8(url.toEncoded());
    if (!startDetached(opener, { argument })) {
        qCWarning(lcDesktopLauncher) << "Could not start" << opener << "for" << url;
    }
}

} // namespace Quarn
