#include "resolvedpath.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace Quarn {

QString ResolvedPath::location(const QString &path)
{
    const QString given = QDir::fromNativeSeparators(path);
    if (given.isEmpty() || !QDir::isAbsolutePath(given)) {
        return {};
    }
    // The longest existing head is resolved as the system resolves it; the missing rest is appended.
    QString head = given;
    QStringList missing;
    QString resolved;
    for (;;) {
        const QFileInfo info(head);
        if (info.exists()) {
            resolved = info.canonicalFilePath();
            if (resolved.isEmpty()) {
                return {};
            }
            break;
        }
        if (info.isSymLink()) {
            // A link to nothing: what it would create could be anywhere.
            return {};
        }
        const auto slash = head.lastIndexOf(QLatin1Char('/'));
        if (slash < 0) {
            return {};
        }
        missing.prepend(head.mid(slash + 1));
        head = slash == 0 ? QStringLiteral("/") : head.left(slash);
        if (head == QLatin1String("/") && !QFileInfo(head).exists()) {
            return {};
        }
    }
    for (const auto &part : std::as_const(missing)) {
        if (part.isEmpty() || part == QLatin1String(".")) {
            continue;
        }
        if (part == QLatin1String("..")) {
            // Below a folder that does not exist the system refuses it; so do we.
            return {};
        }
        if (!resolved.endsWith(QLatin1Char('/'))) {
            resolved += QLatin1Char('/');
        }
        resolved += part;
    }
    if (resolved.size() > 1 && resolved.endsWith(QLatin1Char('/'))) {
        resolved.chop(1);
    }
    return resolved;
}

bool ResolvedPath::isAtOrBelow(const QString &location, const QString &root, Qt::CaseSensitivity cs)
{
    if (location.isEmpty() || root.isEmpty()) {
        return false;
    }
    if (location.compare(root, cs) == 0) {
        return true;
    }
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return location.startsWith(prefix, cs);
}

ResolvedPath::Placement ResolvedPath::placement(const QString &path, const QString &root, Qt::CaseSensitivity cs)
{
    const QString rootLocation = location(root);
    const QString target = location(path);
    if (!isAtOrBelow(target, rootLocation, cs)) {
        return Placement::Outside;
    }
    const QString cleaned = QDir::cleanPath(QDir::fromNativeSeparators(path));
    if (cleaned.compare(QDir::cleanPath(QDir::fromNativeSeparators(root)), cs) == 0) {
        return Placement::Root;
    }
    const auto slash = cleaned.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash <= 0 ? QStringLiteral("/") : cleaned.left(slash);
    if (!isAtOrBelow(location(parent), rootLocation, cs)) {
        return Placement::Outside;
    }
    return target.compare(rootLocation, cs) == 0 ? Placement::Root : Placement::Inside;
}

} // namespace Quarn
