#include "registrystore.h"

#include "vorlanversion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QLoggingCategory>
#include <QMutex>
#include <QSaveFile>
#include <QStandardPaths>
#include <QUrl>

#include <map>
#include <memory>

namespace Quarn {

namespace {
Q_LOGGING_CATEGORY(lcRegistryStore, "brelmont.sync.utility", QtInfoMsg)
}

const Utility::RegistryKey Utility::registryCurrentUserRoot { QStringLiteral("HKEY_CURRENT_USER") };
const Utility::RegistryKey Utility::registryLocalMachineRoot { QStringLiteral("HKEY_LOCAL_MACHINE") };

namespace {

constexpr long InvalidHandle = 6;

struct StoredValue
{
    QString name;
    Utility::DWORD type = Utility::REG_NONE;
    QByteArray data;
};

struct StoredKey
{
    QString path; // as first created
    QList<StoredValue> values;

    qsizetype indexOfValue(const QString &name) const
    {
        const QString folded = name.toCaseFolded();
        for (qsizetype i = 0; i < values.size(); ++i) {
            if (values.at(i).name.toCaseFolded() == folded)
                return i;
        }
        return -1;
    }

    void setValue(const QString &name, Utility::DWORD type, const QByteArray &data)
    {
        const auto index = indexOfValue(name);
        if (index < 0) {
            values.append({ name, type, data });
        } else {
            values[index].type = type;
            values[index].data = data;
        }
    }
};

const QLatin1Char separator('\\');

// Percent-encoding keeps section headers and value names on one line and free of "[", "]" and "=".
QByteArray encodeName(const QString &name, const QByteArray &keep = {})
{
    return QUrl::toPercentEncoding(name, keep);
}

QString decodeName(QByteArrayView encoded)
{
    return QUrl::fromPercentEncoding(encoded.toByteArray());
}

// The whole store in memory, keyed by the case-folded full key path.
class Hive
{
public:
    std::map<QString, StoredKey> keys;

    static QString fold(const QString &path) { return path.toCaseFolded(); }

    StoredKey *find(const QString &path)
    {
        const auto it = keys.find(fold(path));
        return it == keys.end() ? nullptr : &it->second;
    }

    // Creates the key and every key above it; the names of existing keys keep their case.
    StoredKey &ensure(const QString &path)
    {
        const QStringList parts = path.split(separator);
        QString current;
        StoredKey *key = nullptr;
        for (const auto &part : parts) {
            current = current.isEmpty() ? part : current + separator + part;
            auto &entry = keys[fold(current)];
            if (entry.path.isEmpty())
                entry.path = current;
            // Keep the stored spelling for the path of deeper keys.
            current = entry.path;
            key = &entry;
        }
        return *key;
    }

    bool hasSubKeys(const QString &path) const
    {
        const QString prefix = fold(path) + separator;
        const auto it = keys.lower_bound(prefix);
        return it != keys.end() && it->first.startsWith(prefix);
    }

    QStringList directSubKeyNames(const QString &path) const
    {
        const QString prefix = fold(path) + separator;
        QStringList names;
        for (auto it = keys.lower_bound(prefix); it != keys.end() && it->first.startsWith(prefix); ++it) {
            if (it->first.indexOf(separator, prefix.size()) == -1)
                names.append(it->second.path.mid(prefix.size()));
        }
        names.sort(Qt::CaseInsensitive);
        return names;
    }

    void removeBelow(const QString &path)
    {
        const QString prefix = fold(path) + separator;
        auto it = keys.lower_bound(prefix);
        while (it != keys.end() && it->first.startsWith(prefix))
            it = keys.erase(it);
    }

    void parse(const QByteArray &content, const QString &fileName)
    {
        StoredKey *current = nullptr;
        int lineNumber = 0;
        for (QByteArrayView line : content.split('\n')) {
            ++lineNumber;
            line = line.trimmed();
            if (line.isEmpty() || line.startsWith(';'))
                continue;
            if (line.startsWith('[') && line.endsWith(']')) {
                const QString path = decodeName(line.sliced(1, line.size() - 2));
                if (path.isEmpty() || path.split(separator).contains(QString())) {
                    qCWarning(lcRegistryStore) << "Skipping bad key in" << fileName << "line" << lineNumber;
                    current = nullptr;
                    continue;
                }
                current = &ensure(path);
                continue;
            }
            const auto equals = line.indexOf('=');
            const auto colon = line.indexOf(':', equals + 1);
            bool typeOk = false;
            const Utility::DWORD type
                = equals < 0 || colon < 0 ? 0 : line.sliced(equals + 1, colon - equals - 1).toUInt(&typeOk);
            const QByteArray hex = colon < 0 ? QByteArray() : line.sliced(colon + 1).toByteArray();
            const auto data = QByteArray::fromHex(hex);
            if (!current || !typeOk || data.toHex() != hex.toLower()) {
                qCWarning(lcRegistryStore) << "Skipping bad value in" << fileName << "line" << lineNumber;
                continue;
            }
            current->setValue(decodeName(line.first(equals)), type, data);
        }
    }

    QByteArray serialize() const
    {
        QByteArray out = "; Registry values of " VORLAN_APPLICATION_NAME ": name=type:bytes in hexadecimal\n";
        for (const auto &[folded, key] : keys) {
            Q_UNUSED(folded)
            out += "\n[" + encodeName(key.path, "\\ ") + "]\n";
            for (const auto &value : key.values)
                out += encodeName(value.name) + '=' + QByteArray::number(value.type) + ':' + value.data.toHex() + '\n';
        }
        return out;
    }
};

struct StoreState
{
    QMutex mutex;
    QString fileNameOverride;
};
Q_GLOBAL_STATIC(StoreState, storeState)

QString currentFileName()
{
    if (!storeState->fileNameOverride.isEmpty())
        return storeState->fileNameOverride;
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
        + QStringLiteral("/" VORLAN_APPLICATION_NAME "/registry.ini");
}

long load(const QString &fileName, Hive *hive)
{
    QFile file(fileName);
    if (!file.exists())
        return RegistryStore::Success;
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcRegistryStore) << "Cannot read" << fileName << file.errorString();
        return RegistryStore::AccessDenied;
    }
    hive->parse(file.readAll(), fileName);
    return RegistryStore::Success;
}

long save(const QString &fileName, const Hive &hive)
{
    QDir().mkpath(QFileInfo(fileName).absolutePath());
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(hive.serialize()) < 0 || !file.commit()) {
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
    Hive hive;
    if (const auto result = load(currentFileName(), &hive))
        return result;
    StoredKey *key = hive.find(path);
    if (!key && !isHiveRoot(path))
        return RegistryStore::FileNotFound;
    StoredKey empty { path, {} };
    return reader(hive, key ? *key : empty);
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
    Hive hive;
    if (const auto result = load(fileName, &hive))
        return result;
    if (const auto result = writer(hive))
        return result;
    return save(fileName, hive);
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
    return read(root, subKey, [](Hive &, StoredKey &) { return long(Success); });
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
    return read(root, subKey, [&](Hive &, StoredKey &key) {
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
        hive.ensure(path).setValue(name, type, data);
        return long(Success);
    });
}

long RegistryStore::deleteValue(Utility::HKEY root, const QString &subKey, const QString &name)
{
    const QString path = fullPath(root, subKey);
    return modify(path, [&](Hive &hive) {
        auto key = hive.find(path);
        const auto index = key ? key->indexOfValue(name) : -1;
        if (index < 0)
            return long(FileNotFound);
        key->values.removeAt(index);
        return long(Success);
    });
}

long RegistryStore::deleteContents(Utility::HKEY root, const QString &subKey)
{
    const QString path = fullPath(root, subKey);
    return modify(path, [&](Hive &hive) {
        auto key = hive.find(path);
        if (!key && !isHiveRoot(path))
            return long(FileNotFound);
        if (key)
            key->values.clear();
        hive.removeBelow(path);
        return long(Success);
    });
}

long RegistryStore::deleteKey(Utility::HKEY root, const QString &subKey)
{
    const QString path = fullPath(root, subKey);
    return modify(path, [&](Hive &hive) {
        if (isHiveRoot(path) || hive.hasSubKeys(path))
            return long(AccessDenied);
        if (!hive.find(path))
            return long(FileNotFound);
        hive.keys.erase(Hive::fold(path));
        return long(Success);
    });
}

long RegistryStore::subKeyNames(Utility::HKEY root, const QString &subKey, QStringList *names)
{
    return read(root, subKey, [&](Hive &hive, StoredKey &key) {
        *names = hive.directSubKeyNames(key.path);
        return long(Success);
    });
}

long RegistryStore::valueNames(Utility::HKEY root, const QString &subKey, QStringList *names)
{
    return read(root, subKey, [&](Hive &, StoredKey &key) {
        names->clear();
        for (const auto &value : std::as_const(key.values))
            names->append(value.name);
        return long(Success);
    });
}

} // namespace Quarn
