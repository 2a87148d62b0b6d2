#pragma once

#include <QString>

namespace Quarn {

// Where a local path leads once its links are followed. A path lies in a sync folder only when the place it
// leads to does: a link inside the folder that points elsewhere takes the path out of it.
class ResolvedPath
{
public:
    // How a path stands to a folder's root.
    enum class Placement {
        Outside,
        Root, // the root itself, also when reached through a link
        Inside,
    };

    // The location of an absolute path: "/" separators, no trailing "/", the links of its existing part
    // followed, a part that does not exist yet appended as written (it is judged by its existing parent).
    // Empty when the location cannot be told: a relative path, a dangling link, ".." below a missing folder.
    [[nodiscard]] static QString location(const QString &path);

    // Whether the location is the root or below it; both are locations as above.
    [[nodiscard]] static bool isAtOrBelow(
        const QString &location, const QString &root, Qt::CaseSensitivity cs = Qt::CaseSensitive);

    // How the cleaned absolute path stands to the root (a cleaned absolute path too): inside only when both the
    // place it leads to and the folder that holds its entry are inside, so that neither a link to elsewhere nor
    // an entry reached through a link from elsewhere counts.
    // Letter case counts as the file system counts it (cs).
    [[nodiscard]] static Placement placement(
        const QString &path, const QString &root, Qt::CaseSensitivity cs = Qt::CaseSensitive);
};

} // namespace Quarn
