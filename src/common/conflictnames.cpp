/*
 * Builds the names of conflict and case-clash copies, recognises such names and strips the
 * conflict tag again. Both makers insert their tag at extensionPoint(), and the checks search for
 * the fixed words that open the tags. The texts of the makers, the checks and
 * conflictFileBaseNameFromPattern() therefore have to change together.
 */
#include "conflictnames.h"

#include "utility.h"

#include <QLocale>

namespace Quarn {

namespace {
// The time has no colons, one of the characters sanitizeForFileName() drops as well.
QString formatConflictDate(const QDateTime &dt)
{
    // The C locale keeps the digits ASCII whatever the user's locale is.
    return QLocale::c().toString(dt, QStringLiteral("yyyy-MM-dd hhmmss"));
}

// Where the tag goes: before the extension of the last component, or at the end when it has none.
qsizetype extensionPoint(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // A dot in a folder name or at the start of the file name opens no extension: in "a.b/c" the
    // dot at 1 lies before the slash at 3, and ".rc" has its dot at 0, so both get the tag at the
    // end.
    if (dot <= slash + 1)
        return path.size();
    return dot;
}

} // namespace

bool Utility::mayHoldConflictTag(QStringView text)
{
    unsigned found = 0;
    for (const QChar c : text) {
        found |= unsigned(c == u'(') | unsigned(c == u'_');
    }
    return found != 0;
}

QString Utility::makeConflictFileName(const QString &fn, const QDateTime &dt, const QString &user)
{
    QString tag = QStringLiteral(" (conflicted copy ");
    if (!user.isEmpty()) {
        // Parentheses go too, since conflictFileBaseNameFromPattern() takes the first ")" as the
        // end of the tag.
        QString userPart = sanitizeForFileName(user);
        userPart.replace(QLatin1Char('('), QLatin1Char('_'));
        userPart.replace(QLatin1Char(')'), QLatin1Char('_'));
        tag += userPart;
        tag += QLatin1Char(' ');
    }
    tag += formatConflictDate(dt);
    tag += QLatin1Char(')');

    QString result = fn;
    result.insert(extensionPoint(fn), tag);
    return result;
}

QString Utility::makeCaseClashConflictFileName(const QString &filename, const QDateTime &datetime)
{
    const QString tag = QStringLiteral(" (case clash from ") + formatConflictDate(datetime) + QLatin1Char(')');
    QString result = filename;
    result.insert(extensionPoint(filename), tag);
    return result;
}

bool Utility::isConflictFile(const QString &name)
{
    if (!mayHoldConflictTag(name))
        return false;
    const QStringView fileName = fileNameOf(name);
    return fileName.contains(QLatin1String("_conflict-")) || fileName.contains(QLatin1String("(conflicted copy"))
        || fileName.contains(QLatin1String("(case clash from"));
}

bool Utility::isCaseClashConflictFile(const QString &path)
{
    return mayHoldConflictTag(path) && fileNameOf(path).contains(QLatin1String("(case clash from"));
}

QByteArray Utility::conflictFileBaseNameFromPattern(const QByteArray &conflictName)
{
    // Paths of any age come through here, so the legacy "_conflict-" form is still understood.
    const qsizetype legacyStart = conflictName.lastIndexOf("_conflict-");
    qsizetype tagStart = conflictName.lastIndexOf("(conflicted copy");
    if (tagStart > 0 && conflictName.at(tagStart - 1) == ' ')
        --tagStart;

    // With several tags the last one is removed. In "a_conflict-1.txt" the tag starts at 1 and
    // ends at the last dot, 12, which leaves "a.txt".
    const qsizetype start = qMax(legacyStart, tagStart);
    if (start == -1)
        return QByteArray();

    qsizetype end = conflictName.lastIndexOf('.');
    if (end <= start)
        end = conflictName.size();
    // The closing parenthesis is a better end than the last dot, which may be part of the user
    // name inside the tag. The blank before the tag is already included in start, so "a
    // (conflicted copy B).txt" becomes "a.txt".
    if (start == tagStart) {
        const qsizetype close = conflictName.indexOf(')', start);
        if (close != -1)
            end = close + 1;
    }
    return conflictName.left(start) + conflictName.mid(end);
}

QString Utility::sanitizeForFileName(const QString &name)
{
    static const QString invalid = QStringLiteral("/?<>\\:*|\"");
    QString result;
    result.reserve(name.size());
    for (const QChar c : name) {
        if (invalid.contains(c))
            continue;
        // Invisible characters, such as direction marks, are dropped as well.
        const auto category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            continue;
        result.append(c);
    }
    return result;
}

} // namespace Quarn
