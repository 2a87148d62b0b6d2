#include "registrystore.h"

#include "vorlanversion.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <map>
#include <memory>
#include <vector>

#include <sys/stat.h>

namespace Quarn {

namespace {
Q_LOGGING_CATEGORY(lcRegistryStore, "brelmont.sync.utility", QtInfoMsg)
}

const Utility::RegistryKey Utility::registryCurrentUserRoot { QStringLiteral("HKEY_CURRENT_USER") };
const Utility::RegistryKey Utility::registryLocalMachineRoot { QStringLiteral("HKEY_LOCAL_MACHINE") };

namespace {

constexpr long InvalidHandle = 6;

// A file changed less than this long before it was read may change again without a visible change of its
// time stamps (their resolution is coarse on some file systems): its state alone is then not trusted.
constexpr qint64 settleMSecs = 2000;

struct StoredValue
{
    QString name;
    Utility::DWORD type = Utility::REG_NONE;
    QByteArray data;
};

const QLatin1Char separator('\\');

// One key: its own name as first created, its values in the order they were first written, and its subkeys.
struct StoredKey
{
    QString name;
    QList<StoredValue> values;
    // Case-folded value name to its index in values.
    QHash<QString, qsizetype> valueIndex;
    // Case-folded subkey name to the subkey's index in the hive.
    std::map<QString, qsizetype> children;

    qsizetype indexOfValue(const QString &name) const { return valueIndex.value(name.toCaseFolded(), -1); }

    void setValue(const QString &name, Utility::DWORD type, const QByteArray &data)
    {
        const QString folded = name.toCaseFolded();
        const auto it = valueIndex.constFind(folded);
        if (it == valueIndex.cend()) {
            valueIndex.insert(folded, values.size());
            values.append({ name, type, data });
        } else {
            values[*it].type = type;
            values[*it].data = data;
        }
    }

    void removeValue(qsizetype index)
    {
        values.removeAt(index);
        valueIndex.clear();
        for (qsizetype i = 0; i < values.size(); ++i)
            valueIndex.insert(values.at(i).name.toCaseFolded(), i);
    }
};

// Percent-encoding keeps section headers and value names on one line and free of "[", "]" and "=".
QByteArray encodeName(const QString &name, const QByteArray &keep = {})
{
    return QUrl::toPercentEncoding(name, keep);
}

QString decodeName(QByteArrayView encoded)
{
    return QUrl::fromPercentEncoding(encoded.toByteArray());
}

// The whole store in memory: a tree of keys, each holding only its own name, so that memory and work stay
// linear in the size of the file however deep its keys are. Keys are found one name at a time.
class Hive
{
public:
    // Index 0 is the unnamed top whose subkeys are the roots ("HKEY_CURRENT_USER", ...). A removed key stays
    // in the list, unreachable, until the store is parsed again after the change.
    std::vector<StoredKey> keys { StoredKey {} };

    static constexpr qsizetype top = 0;
    static constexpr qsizetype none = -1;

    // The key at a full path ("HKEY_CURRENT_USER\Software\..."), or none.
    qsizetype find(QStringView path) const
    {
        qsizetype current = top;
        for (const auto part : path.tokenize(QChar(separator))) {
            const auto &children = keys[current].children;
            const auto it = children.find(part.toString().toCaseFolded());
            if (it == children.end())
                return none;
            current = it->second;
        }
        return current;
    }

    // Creates the key and every key above it; the names of existing keys keep their case.
    qsizetype ensure(QStringView path)
    {
        qsizetype current = top;
        for (const auto part : path.tokenize(QChar(separator))) {
            const QString name = part.toString();
            const QString folded = name.toCaseFolded();
            auto &children = keys[current].children;
            if (const auto it = children.find(folded); it != children.end()) {
                current = it->second;
                continue;
            }
            const auto added = qsizetype(keys.size());
            children.emplace(folded, added);
            // Moves the keys: no reference into them is used past this point.
            keys.push_back(StoredKey { name, {}, {}, {} });
            current = added;
        }
        return current;
    }

    QStringList directSubKeyNames(const StoredKey &key) const
    {
        QStringList names;
        for (const auto &[folded, child] : key.children) {
            Q_UNUSED(folded)
            names.append(keys[child].name);
        }
        names.sort(Qt::CaseInsensitive);
        return names;
    }

    // Removes the key (not a root) from its parent.
    void remove(QStringView path)
    {
        const auto slash = path.lastIndexOf(separator);
        const qsizetype parent = find(path.first(slash));
        if (parent != none)
            keys[parent].children.erase(path.sliced(slash + 1).toString().toCaseFolded());
    }

    void parse(const QByteArray &content, const QString &fileName)
    {
        qsizetype current = none;
        int lineNumber = 0;
        for (QByteArrayView line : content.split('\n')) {
            ++lineNumber;
            line = line.trimmed();
            if (line.isEmpty() || line.startsWith(';'))
                continue;
            if (line.startsWith('[') && line.endsWith(']')) {
                const QString path = decodeName(line.sliced(1, line.size() - 2));
                if (path.isEmpty() || path.startsWith(separator) || path.endsWith(separator)
                    || path.contains(QStringLiteral("\\\\"))) {
                    qCWarning(lcRegistryStore) << "Skipping bad key in" << fileName << "line" << lineNumber;
                    current = none;
                    continue;
                }
                current = ensure(path);
                continue;
            }
            const auto equals = line.indexOf('=');
            const auto colon = line.indexOf(':', equals + 1);
            bool typeOk = false;
            const Utility::DWORD type
                = equals < 0 || colon < 0 ? 0 : line.sliced(equals + 1, colon - equals - 1).toUInt(&typeOk);
            const QByteArray hex = colon < 0 ? QByteArray() : line.sliced(colon + 1).toByteArray();
            const auto data = QByteArray::fromHex(hex);
            if (current == none || !typeOk || data.toHex() != hex.toLower()) {
                qCWarning(lcRegistryStore) << "Skipping bad value in" << fileName << "line" << lineNumber;
                continue;
            }
            keys[current].setValue(decodeName(line.first(equals)), type, data);
        }
    }

    // One section for each key that holds values or has no subkeys: the keys above it come back from its path,
    // so the file does not repeat every prefix of a deep key.
    QByteArray serialize() const
    {
        QByteArray out = "; Registry values of " VORLAN_APPLICATION_NAME ": name=type:bytes in hexadecimal\n";
        struct Level
        {
            std::map<QString, qsizetype>::const_iterator next, end;
            qsizetype pathSize;
        };
        QByteArray path;
        std::vector<Level> stack { { keys[top].children.cbegin(), keys[top].children.cend(), 0 } };
        while (!stack.empty()) {
            Level &level = stack.back();
            if (level.next == level.end) {
                stack.pop_back();
                continue;
            }
            const StoredKey &key = keys[level.next->second];
            ++level.next;
            path.truncate(level.pathSize);
            if (!path.isEmpty())
                path += separator.toLatin1();
            path += encodeName(key.name, " ");
            if (!key.values.isEmpty() || key.children.empty()) {
                out += "\n[" + path + "]\n";
                for (const auto &value : key.values)
                    out += encodeName(value.name) + '=' + QByteArray::number(value.type) + ':' + value.data.toHex()
                        + '\n';
            }
            stack.push_back({ key.children.cbegin(), key.children.cend(), path.size() });
        }
        return out;
    }
};

// What the file system tells about the store's file, enough to notice nearly every change without reading it.
struct FileState
{
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    qint64 modifiedNSecs = 0;
    qint64 changedNSecs = 0;

    bool operator==(const FileState &) const = default;
};

FileState fileState(const QString &fileName)
{
    struct stat info;
    if (::stat(QFile::encodeName(fileName).constData(), &info) != 0)
        return {};
    return { true, info.st_dev, info.st_ino, info.st_size,
        qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
        qint64(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec };
}

struct StoreState
{
    QMutex mutex;
    QString fileNameOverride;

    // The last parse of the store: parsed again only when the file's content changed.
    QString parsedFileName;
    QByteArray parsedContent;
    std::shared_ptr<const Hive> parsedHive;
    // The file as it was when its content was last read, and when that was.
    FileState readState;
    qint64 readAtMSecs = 0;
};
Q_GLOBAL_STATIC(StoreState, storeState)

QString currentFileName()
{
    if (!storeState->fileNameOverride.isEmpty())
        return storeState->fileNameOverride;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/" VORLAN_APPLICATION_NAME "/registry.ini");
}

// Keeps what is known of the file after it was read or written.
void remember(const QString &fileName, const QByteArray &content, std::shared_ptr<const Hive> hive, FileState state)
{
    StoreState &store = *storeState;
    store.parsedFileName = fileName;
    store.parsedContent = content;
    store.parsedHive = std::move(hive);
    store.readState = state;
    store.readAtMSecs = QDateTime::currentMSecsSinceEpoch();
}

// The store as the file holds it now. The caller holds the store's mutex.
long load(const QString &fileName, std::shared_ptr<const Hive> *hive)
{
    StoreState &store = *storeState;
    const bool known = store.parsedHive && store.parsedFileName == fileName;
    const FileState state = fileState(fileName);
    if (!state.exists) {
        *hive = std::make_shared<const Hive>();
        return RegistryStore::Success;
    }
    // Unchanged since it was read, and it had settled by then: no need to read it again.
    const qint64 lastChangeMSecs = std::max(state.modifiedNSecs, state.changedNSecs) / 1000000;
    if (known && state == store.readState && store.readAtMSecs - lastChangeMSecs > settleMSecs) {
        *hive = store.parsedHive;
        return RegistryStore::Success;
    }

    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcRegistryStore) << "Cannot read" << fileName << file.errorString();
        return RegistryStore::AccessDenied;
    }
    const QByteArray content = file.readAll();
    if (known && content == store.parsedContent) {
        *hive = store.parsedHive;
    } else {
        auto parsed = std::make_shared<Hive>();
        parsed->parse(content, fileName);
        *hive = std::move(parsed);
    }
    remember(fileName, content, *hive, state);
    return RegistryStore::Success;
}

long save(const QString &fileName, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) < 0 || !file.commit()) {
        qCWarning(lcRegistryStore) << "Cannot write" << fileName << file.errorString();
        return RegistryStore::AccessDenied;
    }
    return RegistryStore::Success;
}

bool isHiveRoot(const QString &path)
{
    return !path.contains(separator);
}

// The full path of a key, or an empty text for a handle that names no key.
QString fullPath(Utility::HKEY root, const QString &subKey)
{
    if (!root || root->path.isEmpty())
        return {};
    QString path = root->path;
    for (const auto &part : subKey.split(separator, Qt::SkipEmptyParts))
        path += separator + part;
    return path;
}

// Runs a read of the store.
template<typename Reader> long read(Utility::HKEY root, const QString &subKey, Reader reader)
{
    const QString path = fullPath(root, subKey);
    if (path.isEmpty())
        return InvalidHandle;
    QMutexLocker locker(&storeState->mutex);
    std::shared_ptr<const Hive> hive;
    if (const auto result = load(currentFileName(), &hive))
        return result;
    const qsizetype key = hive->find(path);
    if (key == Hive::none && !isHiveRoot(path))
        return RegistryStore::FileNotFound;
    static const StoredKey empty;
    return reader(*hive, key == Hive::none ? empty : hive->keys[key]);
}

// Runs a change of the store: the file is locked against other processes from reading to writing.
template<typename Writer> long modify(const QString &path, Writer writer)
{
    if (path.isEmpty())
        return InvalidHandle;
    QMutexLocker locker(&storeState->mutex);
    const QString fileName = currentFileName();
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    QLockFile lock(fileName + QStringLiteral(".lock"));
    if (!lock.lock()) {
        qCWarning(lcRegistryStore) << "Cannot lock" << fileName;
        return RegistryStore::AccessDenied;
    }
    std::shared_ptr<const Hive> current;
    if (const auto result = load(fileName, &current))
        return result;
    auto hive = std::make_shared<Hive>(*current);
    if (const auto result = writer(*hive))
        return result;
    const QByteArray content = hive->serialize();
    if (const auto result = save(fileName, content))
        return result;
    // Parsed again rather than kept, so that keys removed by the change do not pile up.
    auto written = std::make_shared<Hive>();
    written->parse(content, fileName);
    remember(fileName, content, std::move(written), fileState(fileName));
    return RegistryStore::Success;
}

} // namespace

void RegistryStore::setFileName(const QString &fileName)
{
    QMutexLocker locker(&storeState->mutex);
    storeState->fileNameOverride = fileName;
}

QString RegistryStore::fileName()
{
    QMutexLocker locker(&storeState->mutex);
    return currentFileName();
}

Utility::RegistryKey RegistryStore::keyAt(Utility::HKEY root, const QString &subKey)
{
    return { fullPath(root, subKey) };
}

long RegistryStore::keyExists(Utility::HKEY root, const QString &subKey)
{
    return read(root, subKey, [](const Hive &, const StoredKey &) { return long(Success); });
}

long RegistryStore::createKey(Utility::HKEY root, const QString &subKey)
{
    const QString path = fullPath(root, subKey);
    return modify(path, [&](Hive &hive) {
        hive.ensure(path);
        return long(Success);
    });
}

long RegistryStore::queryValue(
    Utility::HKEY root, const QString &subKey, const QString &name, Utility::DWORD *type, QByteArray *data)
{
    return read(root, subKey, [&](const Hive &, const StoredKey &key) {
        const auto index = key.indexOfValue(name);
        if (index < 0)
            return long(FileNotFound);
        if (type)
            *type = key.values.at(index).type;
        if (data)
            *data = key.values.at(index).data;
        return long(Success);
    });
}

long RegistryStore::setValue(
    Utility::HKEY root, const QString &subKey, const QString &name, Utility::DWORD type, const QByteArray &data)
{
    const QString path = fullPath(root, subKey);
    return modify(path, [&](Hive &hive) {
        hive.keys[hive.ensure(path)].setValue(name, type, data);
        return long(Success);
    });
}

long RegistryStore::deleteValue(Utility::HKEY root, const QString &subKey, const QString &name)
{
    const QString path = fullPath(root, subKey);
    return modify(path, [&](Hive &hive) {
        const auto key = hive.find(path);
        const auto index = key == Hive::none ? -1 : hive.keys[key].indexOfValue(name);
        if (index < 0)
            return long(FileNotFound);
        hive.keys[key].removeValue(index);
        return long(Success);
    });
}

long RegistryStore::deleteContents(Utility::HKEY root, const QString &subKey)
{
    const QString path = fullPath(root, subKey);
    return modify(path, [&](Hive &hive) {
        const auto key = hive.find(path);
        if (key == Hive::none)
            return long(isHiveRoot(path) ? Success : FileNotFound);
        StoredKey &stored = hive.keys[key];
        stored.values.clear();
        stored.valueIndex.clear();
        stored.children.clear();
        return long(Success);
    });
}

long RegistryStore::deleteKey(Utility::HKEY root, const QString &subKey)
{
    const QString path = fullPath(root, subKey);
    return modify(path, [&](Hive &hive) {
        if (isHiveRoot(path))
            return long(AccessDenied);
        const auto key = hive.find(path);
        if (key != Hive::none && !hive.keys[key].children.empty())
            return long(AccessDenied);
        if (key == Hive::none)
            return long(FileNotFound);
        hive.remove(path);
        return long(Success);
    });
}

long RegistryStore::subKeyNames(Utility::HKEY root, const QString &subKey, QStringList *names)
{
    return read(root, subKey, [&](const Hive &hive, const StoredKey &key) {
        *names = hive.directSubKeyNames(key);
        return long(Success);
    });
}

long RegistryStore::valueNames(Utility::HKEY root, const QString &subKey, QStringList *names)
{
    return read(root, subKey, [&](const Hive &, const StoredKey &key) {
        names->clear();
        for (const auto &value : std::as_const(key.values))
            names->append(value.name);
        return long(Success);
    });
}

} // namespace Quarn
