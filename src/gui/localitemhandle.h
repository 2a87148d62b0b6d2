#pragma once

#include <QString>
#include <QStringList>

namespace Quarn {

class SyncFolders;

// An entry of a local folder, reached through a handle of the folder that holds it, opened when the handle is
// made (when the entry was checked). Whatever is done through it later acts on the entry of that very folder: a
// folder on the way that is renamed, or swapped for a link, in the meantime leads nowhere else. Links are never
// followed below the root it is opened from, and the entry itself is never followed: a link is removed or moved
// as the link it is. A folder is removed with what it holds, each folder below listed through its own handle.
class LocalItemHandle
{
public:
    // What the entry is now, judged without following it.
    enum class Kind {
        Missing,
        File,
        Folder,
        Link,
        Other,
    };

    LocalItemHandle() = default;
    ~LocalItemHandle();
    LocalItemHandle(LocalItemHandle &&other) noexcept;
    LocalItemHandle &operator=(LocalItemHandle &&other) noexcept;
    LocalItemHandle(const LocalItemHandle &) = delete;
    LocalItemHandle &operator=(const LocalItemHandle &) = delete;

    // The entry named by an absolute path. With a root, the folder that holds the entry must lead to a place at or
    // below the root, and it is reached from the root down, every folder on the way opened without following a
    // link; without one, the holding folder is opened where it leads now. Invalid, with a reason, when the entry
    // cannot be reached so.
    [[nodiscard]] static LocalItemHandle open(const QString &path, const QString &root = {}, QString *error = nullptr);
    // The same from the root of the one of folders that holds the path, when there is one (none without folders).
    [[nodiscard]] static LocalItemHandle openInSyncFolder(
        const SyncFolders *folders, const QString &path, QString *error = nullptr);

    [[nodiscard]] bool isValid() const { return _folder >= 0; }
    // The path it was opened for (cleaned) and the entry's name.
    [[nodiscard]] QString path() const { return _path; }
    [[nodiscard]] QString name() const { return _name; }

    [[nodiscard]] Kind kind() const { return kindOf(_name); }
    // What the holding folder has under another name.
    [[nodiscard]] Kind kindOf(const QString &name) const;

    // Removes the entry: a folder with all it holds. A read-only folder is opened for the removal and is read-only
    // again afterwards (the holding folder too). False with the reasons when anything stays.
    bool remove(QStringList *errors = nullptr) const;
    // Gives the entry another name in its folder, never replacing what is there.
    bool rename(const QString &newName, QString *error = nullptr) const;
    // Gives the entry the name of another entry of its folder, which it replaces (as a rename does: a file, a
    // link as the link, an empty folder by a folder).
    bool renameReplacing(const QString &newName, QString *error = nullptr) const;
    // The modification time of an entry of the holding folder (not followed), in seconds; -1 when there is none.
    [[nodiscard]] qint64 modTimeOf(const QString &name) const;
    // Sets that time on an entry of the holding folder, never through a link.
    bool setModTimeOf(const QString &name, qint64 seconds) const;
    // Moves the entry to a path that the user chose (its folder is opened where it leads now), never replacing
    // what is there.
    bool moveTo(const QString &target, QString *error = nullptr) const;

private:
    int _folder = -1;
    QString _path;
    QString _name;
};

} // namespace Quarn
