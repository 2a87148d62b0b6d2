#pragma once

#include <QHash>
#include <QPair>
#include <QString>

namespace Quarn {

// Login first, password second. An empty pair has both empty.
using NetrcLogin = QPair<QString, QString>;

// Reads a netrc file (netrc(5)) once and answers which login and password to use for a server host.
// Words are separated by any whitespace; "machine <host>", "login <name>", "password <secret>" and "default"
// are understood, every other keyword is skipped together with the word after it. There is no quoting.
// A file that other users may read or change is refused, as netrc programs do: it holds secrets.
class NetrcParser
{
public:
    // An empty path means ".netrc" in the user's home folder.
    explicit NetrcParser(const QString &file = QString());

    // Reads the file. True when it holds at least one machine entry with a login, or a default entry with a
    // login or a password. A missing, unreadable, empty or non-private file gives false.
    bool parse();

    // The pair stored for exactly this host name (case-sensitive), else the default entry (maybe the empty pair).
    [[nodiscard]] NetrcLogin lookup(const QString &machine) const;

private:
    struct ReadState
    {
        QString machine;
        NetrcLogin pair;
        bool isDefault = false;
    };

    // Stores the entry read so far and starts a new one.
    void commitEntry(ReadState &state);

    // Whether only the owner may read and change the opened file.
    static bool isPrivateFile(int fileDescriptor);

    QHash<QString, NetrcLogin> _entries;
    NetrcLogin _default;
    QString _filePath;
};

} // namespace Quarn
