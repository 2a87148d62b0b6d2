#include "sidebarlinks.h"

#include "vorlanversion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

namespace Quarn {

namespace {
Q_LOGGING_CATEGORY(lcSidebarLinks, "brelmont.sync.utility", QtInfoMsg)

QString bookmarksFile(const QString &linksFolder)
{
    return linksFolder + QStringLiteral("/bookmarks");
}

QString cleanTarget(const QString &target)
{
    return QDir::cleanPath(QFileInfo(target).absoluteFilePath());
}

// A name is the rest of its line: breaks would split the entry in two.
QString lineSafeName(QString name)
{
    name.replace(QLatin1Char('\n'), QLatin1Char(' '));
    name.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return name;
}

class Bookmarks
{
public:
    explicit Bookmarks(const QString &linksFolder)
        : _fileName(bookmarksFile(linksFolder))
    {
    }

    bool load()
    {
        QFile file(_fileName);
        if (!file.exists())
            return true;
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcSidebarLinks) << "Cannot read" << _fileName << file.errorString();
            return false;
        }
        _lines = file.readAll().split('\n');
        if (!_lines.isEmpty() && _lines.last().isEmpty())
            _lines.removeLast();
        return true;
    }

    bool save() const
    {
        QDir().mkpath(QFileInfo(_fileName).absolutePath());
        QSaveFile file(_fileName);
        QByteArray content;
        for (const auto &line : _lines)
            content += line + '\n';
        if (!file.open(QIODevice::WriteOnly) || file.write(content) < 0 || !file.commit()) {
            qCWarning(lcSidebarLinks) << "Cannot write" << _fileName << file.errorString();
            return false;
        }
        return true;
    }

    // The lines that link to the target under that name; a line without a name shows the folder's name.
    QList<qsizetype> find(const QString &name, const QString &target) const
    {
        const QString wanted = cleanTarget(target);
        QList<qsizetype> found;
        for (qsizetype i = 0; i < _lines.size(); ++i) {
            const QByteArray &line = _lines.at(i);
            const auto blank = line.indexOf(' ');
            const QUrl url = QUrl::fromEncoded(blank < 0 ? line : line.left(blank));
            if (!url.isLocalFile() || QDir::cleanPath(url.toLocalFile()) != wanted)
                continue;
            const QString label = blank < 0 ? QFileInfo(wanted).fileName() : QString::fromUtf8(line.mid(blank + 1));
            if (label == lineSafeName(name))
                found.append(i);
        }
        return found;
    }

    void append(const QString &name, const QString &target) { _lines.append(entry(name, target)); }

    void replace(qsizetype index, const QString &name, const QString &target) { _lines[index] = entry(name, target); }

    void remove(qsizetype index) { _lines.removeAt(index); }

private:
    static QByteArray entry(const QString &name, const QString &target)
    {
        return QUrl::fromLocalFile(cleanTarget(target)).toEncoded() + ' ' + lineSafeName(name).toUtf8();
    }

    QString _fileName;
    QList<QByteArray> _lines;
};
} // namespace

bool SidebarLinks::queryLinksFolder(QString *folder)
{
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (config.isEmpty())
        return false;
    *folder = config + QStringLiteral("/gtk-3.0");
    return true;
}

QString SidebarLinks::linkPath(const QString &linksFolder, const QString &name)
{
    return bookmarksFile(linksFolder) + QStringLiteral(": ") + name;
}

bool SidebarLinks::createLink(const QString &linksFolder, const QString &name, const QString &target)
{
    Bookmarks bookmarks(linksFolder);
    if (!bookmarks.load())
        return false;
    if (!bookmarks.find(name, target).isEmpty())
        return true;
    bookmarks.append(name, target);
    return bookmarks.save();
}

bool SidebarLinks::linkExists(const QString &linksFolder, const QString &name, const QString &target)
{
    Bookmarks bookmarks(linksFolder);
    return bookmarks.load() && !bookmarks.find(name, target).isEmpty();
}

bool SidebarLinks::renameLink(
    const QString &linksFolder, const QString &oldName, const QString &newName, const QString &target)
{
    Bookmarks bookmarks(linksFolder);
    if (!bookmarks.load())
        return false;
    const auto found = bookmarks.find(oldName, target);
    if (found.isEmpty())
        return false;
    bookmarks.replace(found.first(), newName, target);
    return bookmarks.save();
}

bool SidebarLinks::removeLink(const QString &linksFolder, const QString &name, const QString &target)
{
    Bookmarks bookmarks(linksFolder);
    if (!bookmarks.load())
        return false;
    const auto found = bookmarks.find(name, target);
    if (found.isEmpty())
        return false;
    for (auto it = found.crbegin(); it != found.crend(); ++it)
        bookmarks.remove(*it);
    return bookmarks.save();
}

QString SidebarLinks::folderIconFileName()
{
    return QStringLiteral(".directory");
}

QByteArray SidebarLinks::folderIconFileContent(const QString &displayName)
{
    // The folder keeps its own name: file managers read no display name from this file.
    Q_UNUSED(displayName)
    return QByteArrayLiteral("[Desktop Entry]\nIcon=") + QByteArray(VORLAN_APPLICATION_NAME).toLower() + '\n';
}

void SidebarLinks::markFolderIconFile(const QString &folder, const QString &iconFile)
{
    // The leading dot hides the file already; folders have no attribute to set.
    Q_UNUSED(folder)
    Q_UNUSED(iconFile)
}

bool SidebarLinks::unmarkFolder(const QString &folder)
{
    Q_UNUSED(folder)
    return true;
}

} // namespace Quarn
