#include "filenamecheck.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace Quarn::FileNameCheck {

namespace {
    // Not allowed on at least one of the systems files are shared with.
    const QString forbidden = QStringLiteral("\\/:?*\"<>|");
}

QString folderRelativeDirectory(const QString &folderPath, const QString &absoluteFilePath)
{
    QString directory = QFileInfo(absoluteFilePath).path() + QLatin1Char('/');
    if (directory.startsWith(folderPath)) {
        directory = directory.mid(folderPath.size());
    }
    if (!directory.isEmpty() && !directory.endsWith(QLatin1Char('/'))) {
        directory.append(QLatin1Char('/'));
    }
    return directory;
}

QString forbiddenCharacters(const QString &name)
{
    QString found;
    for (const auto c : name) {
        if (forbidden.contains(c) && !found.contains(c)) {
            found.append(c);
        }
    }
    QStringList list;
    for (const auto c : std::as_const(found)) {
        list << QString(c);
    }
    return list.join(QLatin1Char(' '));
}

QString spacesWarning(const QString &name)
{
    const bool leading = name.startsWith(QLatin1Char(' '));
    const bool trailing = name.endsWith(QLatin1Char(' '));
    if (leading && trailing) {
        return QCoreApplication::translate("FileNameCheck", "Filename contains leading and trailing spaces.");
    }
    if (leading) {
        return QCoreApplication::translate("FileNameCheck", "Filename contains leading spaces.");
    }
    if (trailing) {
        return QCoreApplication::translate("FileNameCheck", "Filename contains trailing spaces.");
    }
    return {};
}

bool isAcceptable(const QString &name, const QString &currentName)
{
    return name != currentName && forbiddenCharacters(name).isEmpty() && !name.endsWith(QLatin1Char('.'))
        && !name.trimmed().isEmpty();
}

} // namespace Quarn::FileNameCheck
