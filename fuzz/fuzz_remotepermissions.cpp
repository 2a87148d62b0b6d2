// Remote permissions: the server's letter string with its "share-attributes" and "is-mount-root"
// companions, and the letter form stored in the journal.

#include "fuzzsupport.h"

#include "remotepermissions.h"

using namespace Quarn;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    // flags, then NUL-separated: the permission letters, the share-attributes JSON, the is-mount-root value
    const uint8_t flags = data[0];
    const auto parts = FuzzSupport::splitInput(data + 1, size - 1, 3);
    const auto algorithm
        = (flags & 1) ? RemotePermissions::WithoutMountRootProperty : RemotePermissions::ByMountRootProperty;

    QMap<QString, QString> properties;
    QVariantMap variantProperties;
    if (flags & 2) {
        properties.insert(QStringLiteral("share-attributes"), QString::fromUtf8(parts.at(1)));
        variantProperties.insert(QStringLiteral("share-attributes"), QString::fromUtf8(parts.at(1)));
    }
    if (flags & 4) {
        properties.insert(QStringLiteral("is-mount-root"), QString::fromUtf8(parts.at(2)));
        variantProperties.insert(QStringLiteral("is-mount-root"), QString::fromUtf8(parts.at(2)));
    }

    const QString letters = QString::fromUtf8(parts.at(0));
    const auto fromMap = RemotePermissions::fromServerString(letters, algorithm, properties);
    const auto fromVariants = RemotePermissions::fromServerString(letters, algorithm, variantProperties);
    if (!(fromMap == fromVariants)) {
        FuzzSupport::violated("the two property map forms disagree", parts.at(0));
    }
    if (fromMap.isNull()) {
        FuzzSupport::violated("a permission string from the server must not be null", parts.at(0));
    }
    // The journal keeps the letters; reading them back gives the same permissions.
    const auto stored = fromMap.toDbValue();
    if (!(RemotePermissions::fromDbValue(stored) == fromMap) || fromMap.toString() != QString::fromUtf8(stored)) {
        FuzzSupport::violated("permissions do not survive the journal", stored);
    }
    (void)fromMap.hasPermissionsForReadWrite();

    // Raw journal values, as an older or damaged journal may hold them.
    const auto fromDb = RemotePermissions::fromDbValue(parts.at(0));
    if (!(RemotePermissions::fromDbValue(fromDb.toDbValue()) == fromDb)) {
        FuzzSupport::violated("journal letters do not round-trip", parts.at(0));
    }
    return 0;
}
