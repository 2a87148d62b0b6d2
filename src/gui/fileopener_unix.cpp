// Linux desktops: the file manager that owns the freedesktop.org name "org.freedesktop.FileManager1" on the
// session bus shows the item; without one, xdg-open opens the folder in whatever handles folders.

#include "desktoplauncher.h"
#include "fileopener_p.h"
#include "guiloggingcategories.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QUrl>

namespace Quarn {

namespace {

// A file manager started by the bus for the call may take a while to answer.
constexpr int fileManagerTimeoutMs = 10000;

void openFolder(const QString &folder)
{
    // An argument list, never a command line: blanks, quotes and shell characters in the path stay literal.
    if (!DesktopLauncher::startDetached(QStringLiteral("xdg-open"), { folder }))
        qCWarning(lcFileOpener) << "Could not start xdg-open for" << folder;
}
} // namespace

void FileOpener::showInFileManager(const QString &canonicalPath, bool isFolder)
{
    const QString folder = isFolder ? canonicalPath : QFileInfo(canonicalPath).absolutePath();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(folder);
        return;
    }

    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"), QStringLiteral("org.freedesktop.FileManager1"),
        isFolder ? QStringLiteral("ShowFolders") : QStringLiteral("ShowItems"));
    call << QStringList { QString::fromUtf8(QUrl::fromLocalFile(canonicalPath).toEncoded()) } << QString();
    // The watcher belongs to the application, so one whose answer never comes goes at exit.
    auto *watcher
        = new QDBusPendingCallWatcher(bus.asyncCall(call, fileManagerTimeoutMs), QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [folder](QDBusPendingCallWatcher *w) {
        const QDBusPendingReply<> reply = *w;
        if (reply.isError()) {
            qCInfo(lcFileOpener) << "No file manager answered on the session bus; opening the folder instead:"
                                 << reply.error().message();
            openFolder(folder);
        }
        w->deleteLater();
    });
}

} // namespace Quarn
