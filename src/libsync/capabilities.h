#pragma once

#include "vorlansynclib.h"

#include <QColor>
#include <QFlags>
#include <QList>
#include <QMimeType>
#include <QSharedPointer>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

namespace Quarn {

class DirectEditor;

enum class PushNotificationType {
    Files = 1,
    Activities = 2,
    Notifications = 4,
};
Q_DECLARE_FLAGS(PushNotificationTypes, PushNotificationType)
Q_DECLARE_OPERATORS_FOR_FLAGS(PushNotificationTypes)

// The typed view of the server's "capabilities" object: one accessor per question, each with its key path,
// conversion and default. Missing or mistyped keys never fail.
class VORLANSYNC_EXPORT Capabilities
{
public:
    explicit Capabilities(const QVariantMap &capabilities);

    [[nodiscard]] bool isValid() const;

    // Files and transfers
    [[nodiscard]] bool chunkingNg() const;
    [[nodiscard]] bool chunkingParallelUploadDisabled() const;
    [[nodiscard]] QList<int> httpErrorCodesThatResetFailingChunkedUploads() const;
    [[nodiscard]] QString invalidFilenameRegex() const;
    [[nodiscard]] qint64 maxChunkSize() const;
    // What the server announces, bounded by the client's own most (AccessManager::maxParallelRequests); 0 when
    // nothing is announced.
    [[nodiscard]] int maxConcurrentChunkUploads() const;
    [[nodiscard]] bool uploadConflictFiles() const;
    [[nodiscard]] QStringList blacklistedFiles() const;
    [[nodiscard]] QStringList forbiddenFilenames() const;
    [[nodiscard]] QStringList forbiddenFilenameBasenames() const;
    [[nodiscard]] QStringList forbiddenFilenameCharacters() const;
    [[nodiscard]] QStringList forbiddenFilenameExtensions() const;
    [[nodiscard]] bool filesLockAvailable() const;
    [[nodiscard]] bool filesLockTypeAvailable() const;

    // Checksums
    [[nodiscard]] QList<QByteArray> supportedChecksumTypes() const;
    [[nodiscard]] QByteArray preferredUploadChecksumType() const;
    [[nodiscard]] QByteArray uploadChecksumType() const;

    // End-to-end encryption
    [[nodiscard]] bool clientSideEncryptionAvailable() const;
    [[nodiscard]] double clientSideEncryptionVersion() const;

    // Push, notifications, activities
    [[nodiscard]] PushNotificationTypes availablePushNotifications() const;
    [[nodiscard]] QUrl pushNotificationsWebSocketUrl() const;
    [[nodiscard]] bool notificationsAvailable() const;
    [[nodiscard]] bool hasActivities() const;

    // Sharing
    [[nodiscard]] bool shareAPI() const;
    [[nodiscard]] bool sharePublicLink() const;
    [[nodiscard]] bool sharePublicLinkAskOptionalPassword() const;
    [[nodiscard]] bool sharePublicLinkEnforcePassword() const;
    [[nodiscard]] bool sharePublicLinkEnforceExpireDate() const;
    [[nodiscard]] int sharePublicLinkExpireDateDays() const;
    [[nodiscard]] bool shareInternalEnforceExpireDate() const;
    [[nodiscard]] int shareInternalExpireDateDays() const;
    [[nodiscard]] bool shareRemoteEnforceExpireDate() const;
    [[nodiscard]] int shareRemoteExpireDateDays() const;
    [[nodiscard]] bool shareEmailPasswordEnforced() const;
    [[nodiscard]] bool shareResharing() const;
    [[nodiscard]] int shareDefaultPermissions() const;

    // User, apps and integration
    [[nodiscard]] bool userStatus() const;
    [[nodiscard]] bool userStatusSupportsBusy() const;
    [[nodiscard]] bool userStatusSupportsEmoji() const;
    [[nodiscard]] bool groupFoldersAvailable() const;
    [[nodiscard]] bool bmAssistantEnabled() const;
    [[nodiscard]] bool governanceAvailable() const;
    [[nodiscard]] bool isClientStatusReportingEnabled() const;
    [[nodiscard]] bool serverHasClientIntegration() const;
    [[nodiscard]] QList<QVariantMap> fileActionsByMimeType(const QMimeType &fileMimeType) const;

    // Direct-editing apps, in the order they were added. Copies of a capabilities value share the editors, which
    // live as long as any copy holds them.
    void addDirectEditor(DirectEditor *directEditor);
    [[nodiscard]] DirectEditor *getDirectEditorForMimetype(const QMimeType &mimeType) const;
    [[nodiscard]] DirectEditor *getDirectEditorForOptionalMimetype(const QMimeType &mimeType) const;

    // Theming and update-channel policy
    [[nodiscard]] QColor serverColor() const;
    [[nodiscard]] QColor serverTextColor() const;
    [[nodiscard]] bool serverHasValidSubscription() const;
    [[nodiscard]] QString desktopEnterpriseChannel() const;

private:
    [[nodiscard]] QVariantMap serverThemingMap() const;

    QVariantMap _capabilities;
    QList<QSharedPointer<DirectEditor>> _directEditors;
};

} // namespace Quarn
