/*
 * Checks names as plain text and never touches the file itself. One helper collects offending
 * characters for two of the checks, and isAcceptable builds on its result, so extending the
 * forbidden set changes both the message and the verdict.
 */
#include "filenamecheck.h"

#include "utility.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace Quarn::FileNameCheck {

namespace {
// Not allowed on at least one of the systems files are shared with, and the line breaks no synced name holds.
const QString forbidden = QStringLiteral("\\/:?*\"<>|\n\r");
const QString lineBreakCharacters = QStringLiteral("\n\r");

// The characters of name among those, each once, in order of first appearance, as they read in a window.
QString charactersAmong(const QString &name, const QString &among)
{
    // Collects the raw characters first: "a:b:?" gives ":?" here and ": ?" in the end. Converting
    // earlier would break the duplicate test, as a line break is written with two characters.
    QString found;
    for (const auto c : name) {
        if (among.contains(c) && !found.contains(c)) {
            found.append(c);
        }
    }
    QStringList list;
    for (const auto c : std::as_const(found)) {
        list << Utility::visibleControlCharacters(QString(c));
    }
    return list.join(QLatin1Char(' '));
}
}

QString folderRelativeDirectory(const QString &folderPath, const QString &absoluteFilePath)
{
    // The added slash lets a file directly in the folder match folderPath: with "/data/sync/",
    // "/data/sync/a.txt" gives "" and "/data/sync/docs/a.txt" gives "docs/".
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
    return charactersAmong(name, forbidden);
}

QString lineBreaks(const QString &name)
{
    return charactersAmong(name, lineBreakCharacters);
}

QString proposedName(const QString &name)
{
    if (!Utility::holdsLineBreak(name)) {
        return name;
    }
    QString proposal = name;
    // The pair has to go first: "a\r\nb" becomes "a b", while replacing single characters first
    // would leave two spaces.
    proposal.replace(QLatin1String("\r\n"), QLatin1String(" "));
    proposal.replace(QLatin1Char('\r'), QLatin1Char(' '));
    proposal.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return proposal;
}

QString spacesWarning(const QString &name)
{
    const bool leading = name.startsWith(QLatin1Char(' '));
    const bool trailing = name.endsWith(QLatin1Char(' '));
    // Tested before the single cases, which would otherwise report only one end.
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
    // Spaces at the ends don't fail the name, they only bring the warning above; a name of nothing
    // but whitespace does fail.
    return name != currentName && forbiddenCharacters(name).isEmpty() && !name.endsWith(QLatin1Char('.'))
        && !name.trimmed().isEmpty();
}

} // namespace Quarn::FileNameCheck
