#include "registry.h"

#include "asserts.h"

#include <QtEndian>

#include <algorithm>

namespace Quarn {

namespace {
constexpr long fileNotFound = RegistryStore::FileNotFound;

// A missing key or value is an expected answer; anything else is worth the soft assertion.
void checkResult(long result)
{
    if (result != fileNotFound)
        ROD_ASSERT(result == 0L);
}

QString stringFromRegistry(const QByteArray &data)
{
    QString text(data.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(qFromLittleEndian<quint16>(data.constData() + 2 * i));
    if (!text.isEmpty() && text.back() == QChar(0))
        text.chop(1);
    return text;
}

QByteArray stringToRegistry(const QString &text)
{
    QByteArray data((text.size() + 1) * 2, '\0');
    for (qsizetype i = 0; i < text.size(); ++i)
        qToLittleEndian<quint16>(text.at(i).unicode(), data.data() + 2 * i);
    return data;
}
} // namespace

bool Utility::registryKeyExists(HKEY hRootKey, const QString &subKey)
{
    return RegistryStore::keyExists(hRootKey, subKey) != fileNotFound;
}

QVariant Utility::registryGetKeyValue(HKEY hRootKey, const QString &subKey, const QString &valueName)
{
    long result = RegistryStore::keyExists(hRootKey, subKey);
    if (result != 0) {
        ROD_ASSERT(result == 0L || result == 2L);
        return {};
    }

    DWORD type = REG_NONE;
    QByteArray data;
    result = RegistryStore::queryValue(hRootKey, subKey, valueName, &type, &data);
    if (result != 0) {
        ROD_ASSERT(result == 0L || result == 2L);
        return {};
    }

    switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
        return stringFromRegistry(data);
    case REG_BINARY:
        // Only the screen edge of the taskbar's settings is ever read from a binary value.
        if (data.size() < 13)
            return {};
        return int(qint8(data.at(12)));
    default:
        // Read as a 32-bit number: a longer value does not fit and stays unread.
        if (data.size() > 4)
            return {};
        char number[4] = { 0, 0, 0, 0 };
        std::copy(data.cbegin(), data.cend(), number);
        return int(qFromLittleEndian<quint32>(number));
    }
}

bool Utility::registrySetKeyValue(
    HKEY hRootKey, const QString &subKey, const QString &valueName, DWORD type, const QVariant &value)
{
    QByteArray data;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        data = stringToRegistry(value.toString());
    } else {
        type = REG_DWORD;
        data.resize(4);
        qToLittleEndian<quint32>(quint32(value.toInt()), data.data());
    }
    const long result = RegistryStore::setValue(hRootKey, subKey, valueName, type, data);
    checkResult(result);
    return result == 0;
}

bool Utility::registryDeleteKeyValue(HKEY hRootKey, const QString &subKey, const QString &valueName)
{
    long result = RegistryStore::keyExists(hRootKey, subKey);
    if (result != 0) {
        checkResult(result);
        return false;
    }
    result = RegistryStore::deleteValue(hRootKey, subKey, valueName);
    checkResult(result);
    return result == 0;
}

bool Utility::registryDeleteKeyTree(HKEY hRootKey, const QString &subKey)
{
    long result = RegistryStore::keyExists(hRootKey, subKey);
    if (result != 0) {
        checkResult(result);
        return false;
    }
    const long contentsResult = RegistryStore::deleteContents(hRootKey, subKey);
    checkResult(contentsResult);
    const long keyResult = RegistryStore::deleteKey(hRootKey, subKey);
    checkResult(keyResult);
    result = contentsResult != 0 ? contentsResult : keyResult;
    return result == 0;
}

bool Utility::registryWalkSubKeys(
    HKEY hRootKey, const QString &subKey, const std::function<void(HKEY, const QString &)> &callback)
{
    ROD_ENFORCE(callback);
    QStringList names;
    const long result = RegistryStore::subKeyNames(hRootKey, subKey, &names);
    if (result != 0) {
        checkResult(result);
        return false;
    }
    const RegistryKey key = RegistryStore::keyAt(hRootKey, subKey);
    for (const auto &name : std::as_const(names))
        callback(&key, name);
    return true;
}

bool Utility::registryWalkValues(
    HKEY hRootKey, const QString &subKey, const std::function<void(const QString &, bool *)> &callback)
{
    ROD_ENFORCE(callback);
    QStringList names;
    const long result = RegistryStore::valueNames(hRootKey, subKey, &names);
    if (result != 0) {
        checkResult(result);
        return false;
    }
    bool done = false;
    for (const auto &name : std::as_const(names)) {
        callback(name, &done);
        if (done)
            break;
    }
    return true;
}

} // namespace Quarn
