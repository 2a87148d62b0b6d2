// The registry store file (an INI file of percent-encoded key paths and hex values), read by every call of the
// registry functions and rewritten by every change.

#include "fuzzsupport.h"

#include "registrystore.h"

#include <QFile>

using namespace Quarn;
using namespace Quarn::Utility;

namespace {
QString scratchPath;

// Walks the key tree below subKey, reading every value; bounded so that a wide tree stays quick.
void walk(HKEY root, const QString &subKey, int depth, int *budget)
{
    if (depth > 8 || --*budget < 0) {
        return;
    }
    QStringList values;
    if (RegistryStore::valueNames(root, subKey, &values) == RegistryStore::Success) {
        for (const auto &name : std::as_const(values)) {
            DWORD type = 0;
            QByteArray data;
            if (RegistryStore::queryValue(root, subKey, name, &type, &data) != RegistryStore::Success) {
                FuzzSupport::violated("a listed value cannot be read", name.toUtf8());
            }
        }
    }
    QStringList keys;
    if (RegistryStore::subKeyNames(root, subKey, &keys) == RegistryStore::Success) {
        for (const auto &key : std::as_const(keys)) {
            walk(root, subKey.isEmpty() ? key : subKey + QLatin1Char('\\') + key, depth + 1, budget);
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    scratchPath = FuzzSupport::initialize(argc, argv);
    RegistryStore::setFileName(scratchPath + QStringLiteral("/registry.ini"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    {
        QFile file(RegistryStore::fileName());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || file.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size)) {
            std::abort();
        }
    }

    for (const HKEY root : { HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE }) {
        int budget = 64;
        walk(root, QString(), 0, &budget);
    }

    // A change rewrites the file: what was there and the new value must both be readable afterwards.
    QStringList before;
    RegistryStore::subKeyNames(HKEY_CURRENT_USER, QString(), &before);
    const QString key = QStringLiteral("Software\\Vorlan\\Fuzz");
    const QByteArray value("\x01\x02=[x]\n", 7);
    if (RegistryStore::setValue(HKEY_CURRENT_USER, key, QStringLiteral("v=[1]"), REG_BINARY, value)
        != RegistryStore::Success) {
        FuzzSupport::violated("cannot set a value");
    }
    DWORD type = 0;
    QByteArray read;
    if (RegistryStore::queryValue(HKEY_CURRENT_USER, key, QStringLiteral("V=[1]"), &type, &read)
            != RegistryStore::Success
        || type != REG_BINARY || read != value) {
        FuzzSupport::violated("a value just set does not read back");
    }
    QStringList after;
    RegistryStore::subKeyNames(HKEY_CURRENT_USER, QString(), &after);
    for (const auto &name : std::as_const(before)) {
        if (!after.contains(name, Qt::CaseInsensitive)) {
            FuzzSupport::violated("rewriting the file lost a key", name.toUtf8());
        }
    }
    RegistryStore::deleteContents(HKEY_CURRENT_USER, QStringLiteral("Software"));
    return 0;
}
