/*
 * Builds the text and the names that moveToTrash() uses. It writes the trashInfo() text under a
 * candidateName(), and asks again with the next attempt number when that name is taken.
 */
#include "trash.h"

#include <QUrl>

namespace Quarn {

namespace {
// Drops the last character of text, a surrogate pair as a whole.
void chopCharacter(QString &text)
{
    // Half a surrogate pair has no valid UTF-8 form, so both halves go together.
    if (text.size() >= 2 && text.at(text.size() - 1).isLowSurrogate() && text.at(text.size() - 2).isHighSurrogate()) {
        text.chop(2);
    } else {
        text.chop(1);
    }
}
} // namespace

QByteArray Trash::trashInfo(const QString &originalPath, const QDateTime &deletionDate)
{
    // Encoding turns a line break in a name into "%0A", which keeps the path on one line.
    return QByteArrayLiteral("[Trash Info]\nPath=") + QUrl::toPercentEncoding(originalPath, "/")
        + QByteArrayLiteral("\nDeletionDate=")
        + deletionDate.toLocalTime().toString(QStringLiteral("yyyy-MM-dd'T'hh:mm:ss")).toUtf8()
        + QByteArrayLiteral("\n");
}

QString Trash::candidateName(const QString &name, int attempt, int maxBytes)
{
    // a leading dot starts a hidden name, not a suffix
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    QString stem = dot > 0 ? name.left(dot) : name;
    QString suffix = dot > 0 ? name.mid(dot) : QString();
    const QString number = attempt > 1 ? QLatin1Char('.') + QString::number(attempt) : QString();
    const int infoSuffixBytes = 10; // ".trashinfo"

    const auto fits = [&] { return (stem + number + suffix).toUtf8().size() + infoSuffixBytes <= maxBytes; };
    // The number is never shortened, so attempts stay distinct; the suffix shrinks once the stem
    // is used up.
    while (!fits() && !stem.isEmpty()) {
        chopCharacter(stem);
    }
    while (!fits() && !suffix.isEmpty()) {
        chopCharacter(suffix);
    }
    return stem + number + suffix;
}

} // namespace Quarn
