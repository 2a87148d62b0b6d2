/*
 * Names the local socket of the shell extensions and stamps or checks the protocol version of
 * their JSON messages; both directions use one constant, so what versionedMessage writes passes
 * validateProtocolVersion once it is parsed.
 */
#include "shellextensionutils.h"

#include "privatesocketfolder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

namespace Quarn::VfsShellExtensions {

Q_LOGGING_CATEGORY(lcShellExtensionUtils, "brelmont.gui.shellextensionutils", QtInfoMsg)

QString localServerName(const QString &appName)
{
    return appName + QStringLiteral(":VfsShellExtensionsServer");
}

QString defaultLocalServerName()
{
    return localServerName(QStringLiteral("Vorlan"));
}

QString defaultLocalServerPath()
{
    // The last part of the path comes out as Vorlan:VfsShellExtensionsServer.
    return PrivateSocketFolder::defaultPath() + QLatin1Char('/') + defaultLocalServerName();
}

namespace Protocol {

QByteArray versionedMessage(const QVariantMap &message)
{
    // The caller's map stays as it is; in the copy, insert replaces a "version" that the message
    // already had.
    auto copy = message;
    copy.insert(QStringLiteral("version"), QString::fromLatin1(version));
    return QJsonDocument(QJsonObject::fromVariantMap(copy)).toJson(QJsonDocument::Compact);
}

bool validateProtocolVersion(const QVariantMap &message)
{
    const auto value = message.value(QStringLiteral("version"));
    // A number would compare equal to the text "2.0" as variants; the version is the text only.
    if (value.typeId() == QMetaType::QString && value.toString() == QLatin1String(version)) {
        return true;
    }
    qCWarning(lcShellExtensionUtils) << "Invalid shell extensions IPC protocol: " << value << " vs " << version;
    return false;
}

} // namespace Protocol

} // namespace Quarn::VfsShellExtensions
