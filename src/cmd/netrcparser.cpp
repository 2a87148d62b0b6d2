#include "netrcparser.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QRegularExpression>

namespace Quarn {

Q_LOGGING_CATEGORY(lcNetrc, "brelmont.cmd.netrc", QtInfoMsg)

namespace {
const QString machineKeyword = QStringLiteral("machine");
const QString defaultKeyword = QStringLiteral("default");
const QString loginKeyword = QStringLiteral("login");
const QString passwordKeyword = QStringLiteral("password");
} // namespace

NetrcParser::NetrcParser(const QString &file)
    : _filePath(file.isEmpty() ? QDir::homePath() + QStringLiteral("/.netrc") : file)
{
}

void NetrcParser::commitEntry(ReadState &state)
{
    if (state.isDefault) {
        _default = state.pair;
    } else if (!state.machine.isEmpty() && !state.pair.first.isEmpty()) {
        _entries.insert(state.machine, state.pair);
    }
    state = ReadState();
}

bool NetrcParser::parse()
{
    QFile file(_filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        return false;
    }
    if (!isPrivateFile(file.handle())) {
        qCWarning(lcNetrc).noquote() << "The netrc file" << _filePath
                                     << "can be read or changed by other users and is ignored; make it private"
                                     << "with: chmod 600" << _filePath;
        return false;
    }
    const QString text = QString::fromUtf8(file.readAll());
    if (text.isEmpty()) {
        return false;
    }

    static const QRegularExpression whitespace(QStringLiteral("\\s+"));
    const QStringList words = text.split(whitespace, Qt::SkipEmptyParts);

    ReadState state;
    for (qsizetype i = 0; i < words.size();) {
        const QString &key = words.at(i);
        if (key == defaultKeyword) {
            commitEntry(state);
            state.isDefault = true;
            ++i;
            continue;
        }
        if (i + 1 >= words.size()) {
            qCDebug(lcNetrc) << "error fetching value for" << key;
            break;
        }
        const QString &value = words.at(i + 1);
        if (key == machineKeyword) {
            commitEntry(state);
            state.machine = value;
        } else if (key == loginKeyword) {
            state.pair.first = value;
        } else if (key == passwordKeyword) {
            state.pair.second = value;
        }
        i += 2;
    }
    commitEntry(state);

    return !_entries.isEmpty() || !_default.first.isEmpty() || !_default.second.isEmpty();
}

NetrcLogin NetrcParser::lookup(const QString &machine) const
{
    const auto it = _entries.constFind(machine);
    return it != _entries.constEnd() ? it.value() : _default;
}

} // namespace Quarn
