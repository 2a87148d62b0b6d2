#include "remotepermissions.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

#include <cstring>
#include <type_traits>

namespace Quarn {

Q_LOGGING_CATEGORY(lcRemotePermissions, "brelmont.sync.remotepermissions", QtInfoMsg)

namespace {
// Position i holds the letter of bit i; bit 0 has none.
constexpr char letters[] = " GWDNVCKRSMm";
constexpr int letterCount = int(sizeof(letters) - 1);

constexpr quint16 readWriteMask = (1 << RemotePermissions::Writable) | (1 << RemotePermissions::Deletable)
    | (1 << RemotePermissions::Renamable) | (1 << RemotePermissions::Movable) | (1 << RemotePermissions::CanCreateFile)
    | (1 << RemotePermissions::CanCreateFolder);

bool stringEquals(const QString &value, const char *expected)
{
    return value == QLatin1String(expected);
}

bool stringEquals(const QVariant &value, const char *expected)
{
    return value == QVariant(QString::fromLatin1(expected));
}

QString asString(const QString &value)
{
    return value;
}

QString asString(const QVariant &value)
{
    return value.toString();
}
} // namespace

template<typename Char> RemotePermissions RemotePermissions::fromLetters(const Char *input, qsizetype size)
{
    RemotePermissions result;
    result._value = notNullMask;
    if (!input)
        return result;
    for (qsizetype i = 0; i < size && input[i] != 0; ++i) {
        const auto code = static_cast<std::make_unsigned_t<Char>>(input[i]);
        // Only the table's own characters count: a wide character whose low byte happens to
        // match a letter must not grant that permission.
        if (code > 0xFF)
            continue;
        const char *found = static_cast<const char *>(std::memchr(letters, int(code), letterCount));
        if (found)
            result._value |= quint16(1 << (found - letters));
    }
    return result;
}

bool RemotePermissions::hasPermissionsForReadWrite() const
{
    return _value & readWriteMask;
}

QByteArray RemotePermissions::toDbValue() const
{
    QByteArray result;
    if (isNull())
        return result;
    result.reserve(letterCount);
    for (int i = 1; i < letterCount; ++i) {
        if (_value & (1 << i))
            result.append(letters[i]);
    }
    // Keeps a set without permissions apart from the null set.
    if (result.isEmpty())
        result = QByteArray(" ");
    return result;
}

QString RemotePermissions::toString() const
{
    return QString::fromUtf8(toDbValue());
}

RemotePermissions RemotePermissions::fromDbValue(const QByteArray &value)
{
    if (value.isEmpty())
        return {};
    return fromLetters(value.constData(), value.size());
}

template<typename Properties>
RemotePermissions RemotePermissions::fromServerStringImpl(
    const QString &value, MountedPermissionAlgorithm algorithm, const Properties &otherProperties)
{
    RemotePermissions perm = fromLetters(value.utf16(), value.size());

    const QString shareAttributesKey = QStringLiteral("share-attributes");
    const auto shareAttributes = otherProperties.constFind(shareAttributesKey);
    const QString shareAttributesText
        = shareAttributes != otherProperties.constEnd() ? asString(*shareAttributes) : QString();
    // most entries carry none or an empty list: nothing to parse then
    if (!shareAttributesText.isEmpty() && shareAttributesText != QLatin1String("[]")) {
        const QJsonDocument doc = QJsonDocument::fromJson(shareAttributesText.toUtf8());
        const QJsonArray attributes = doc.array();
        for (const QJsonValue &entry : attributes) {
            const QJsonObject attribute = entry.toObject();
            if (attribute.value(QStringLiteral("scope")).toString() != QStringLiteral("permissions")
                || attribute.value(QStringLiteral("key")).toString() != QStringLiteral("download")) {
                continue;
            }
            const QString valueKey = QStringLiteral("value");
            if (attribute.contains(valueKey) && !attribute.value(valueKey).toBool())
                perm.unsetPermission(Readable);
            break;
        }
    }

    if (algorithm == ByMountRootProperty && perm.hasPermission(Mounted)) {
        const QString mountRootKey = QStringLiteral("is-mount-root");
        if (!otherProperties.contains(mountRootKey) || stringEquals(otherProperties.value(mountRootKey), "false")) {
            perm.unsetPermission(Mounted);
            perm.setPermission(MountedSub);
        }
    }
    return perm;
}

RemotePermissions RemotePermissions::fromServerString(
    const QString &value, MountedPermissionAlgorithm algorithm, const QMap<QString, QString> &otherProperties)
{
    return fromServerStringImpl(value, algorithm, otherProperties);
}

RemotePermissions RemotePermissions::fromServerString(
    const QString &value, MountedPermissionAlgorithm algorithm, const QVariantMap &otherProperties)
{
    return fromServerStringImpl(value, algorithm, otherProperties);
}

} // namespace Quarn
