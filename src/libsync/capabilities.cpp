/*
 * Answers questions about the server's features from the nested map given to the constructor. No
 * method changes that map, and the feature accessors walk it anew on every call; only two
 * environment overrides are remembered between calls. Some answers build on others:
 * uploadChecksumType() on the preferred and supported types, sharePublicLink() on shareAPI(), the
 * busy and emoji questions on userStatus(), and the colours on serverThemingMap(). What an absent
 * key means is decided per accessor: sharing then counts as allowed, encryption and user status as
 * off. The list of direct editors is filled after construction, through addDirectEditor().
 */
#include "capabilities.h"

#include "accessmanager.h"
#include "configfile.h"
#include "directeditor.h"

#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QVersionNumber>

#include <algorithm>

namespace Quarn {

Q_LOGGING_CATEGORY(lcServerCapabilities, "brelmont.sync.server.capabilities", QtInfoMsg)

namespace {
// Plain byte comparison with "1.0", as the server's feature versions are compared.
bool textAtLeastOne(const QVariant &value)
{
    // The comparison runs byte by byte, not by number: "1.1" and "2" pass, "0.9" fails, and a bare
    // "1" fails too, because a prefix sorts before the longer text. A missing key converts to an
    // empty array, which sorts first, so an unannounced feature is off.
    return value.toByteArray() >= QByteArrayLiteral("1.0");
}

// A missing key, or a value that is not a map, gives an empty map. Calls can therefore be nested
// without a check at each level: the last value() finds nothing and its default applies.
QVariantMap sub(const QVariantMap &map, const QString &key)
{
    return map.value(key).toMap();
}

// The limits for internal and remote shares are kept under "public" as well, so their accessors
// start from here too, not just those for public links.
QVariantMap publicSharing(const QVariantMap &capabilities)
{
    return sub(sub(capabilities, QStringLiteral("files_sharing")), QStringLiteral("public"));
}
} // namespace

Capabilities::Capabilities(const QVariantMap &capabilities)
    : _capabilities(capabilities)
{
}

// Tells only that the map holds at least one entry; no particular key is looked for.
bool Capabilities::isValid() const
{
    return !_capabilities.isEmpty();
}

bool Capabilities::chunkingNg() const
{
    // The static is filled on the first call and shared by all instances, so changing the variable
    // later in the process has no effect. Exactly "0" or "1" overrides the server; unset or any
    // other text leaves the decision to the announced version.
    static const auto chunkng = qgetenv("CORVEL_CHUNKING_NG");
    if (chunkng == "0") {
        return false;
    }
    if (chunkng == "1") {
        return true;
    }
    return textAtLeastOne(sub(_capabilities, QStringLiteral("dav")).value(QStringLiteral("chunking")));
}

bool Capabilities::chunkingParallelUploadDisabled() const
{
    return sub(_capabilities, QStringLiteral("dav")).value(QStringLiteral("chunkingParallelUploadDisabled")).toBool();
}

QList<int> Capabilities::httpErrorCodesThatResetFailingChunkedUploads() const
{
    QList<int> list;
    const auto values = sub(_capabilities, QStringLiteral("dav"))
                            .value(QStringLiteral("httpErrorCodesThatResetFailingChunkedUploads"))
                            .toList();
    for (const auto &t : values) {
        // An entry that is not a number becomes 0 and stays in the list, so the result has as many
        // entries as the server sent.
        list.push_back(t.toInt());
    }
    return list;
}

QString Capabilities::invalidFilenameRegex() const
{
    return sub(_capabilities, QStringLiteral("dav")).value(QStringLiteral("invalidFilenameRegex")).toString();
}

// Gives 0 when the server announces no size or one that cannot be read as a number, so callers
// have to treat 0 as "no value" and not as a limit.
qint64 Capabilities::maxChunkSize() const
{
    return sub(sub(_capabilities, QStringLiteral("files")), QStringLiteral("chunked_upload"))
        .value(QStringLiteral("max_size"))
        .toLongLong();
}

int Capabilities::maxConcurrentChunkUploads() const
{
    const int announced = sub(sub(_capabilities, QStringLiteral("files")), QStringLiteral("chunked_upload"))
                              .value(QStringLiteral("max_parallel_count"))
                              .toInt();
    // the server may ask for fewer requests at once, never for more than the client sends to one server
    return std::min(announced, AccessManager::maxParallelRequests);
}

bool Capabilities::uploadConflictFiles() const
{
    // Also read once per process. Any non-empty value wins over the server, and text that is not a
    // number counts as 0: "1" turns the upload on, "0" and "yes" both turn it off.
    static const auto envValue = qgetenv("CORVEL_UPLOAD_CONFLICT_FILES");
    if (!envValue.isEmpty()) {
        return envValue.toInt() != 0;
    }
    return _capabilities.value(QStringLiteral("uploadConflictFiles")).toBool();
}

QStringList Capabilities::blacklistedFiles() const
{
    return sub(_capabilities, QStringLiteral("files")).value(QStringLiteral("blacklisted_files")).toStringList();
}

QStringList Capabilities::forbiddenFilenames() const
{
    // toStringList() turns a single string into a list of one and a missing key into an empty
    // list, which means that nothing is forbidden. The other name rules below convert their values
    // in the same way.
    return sub(_capabilities, QStringLiteral("files")).value(QStringLiteral("forbidden_filenames")).toStringList();
}

QStringList Capabilities::forbiddenFilenameBasenames() const
{
    return sub(_capabilities, QStringLiteral("files"))
        .value(QStringLiteral("forbidden_filename_basenames"))
        .toStringList();
}

QStringList Capabilities::forbiddenFilenameCharacters() const
{
    return sub(_capabilities, QStringLiteral("files"))
        .value(QStringLiteral("forbidden_filename_characters"))
        .toStringList();
}

QStringList Capabilities::forbiddenFilenameExtensions() const
{
    return sub(_capabilities, QStringLiteral("files"))
        .value(QStringLiteral("forbidden_filename_extensions"))
        .toStringList();
}

bool Capabilities::filesLockAvailable() const
{
    return textAtLeastOne(sub(_capabilities, QStringLiteral("files")).value(QStringLiteral("locking")));
}

bool Capabilities::filesLockTypeAvailable() const
{
    return textAtLeastOne(sub(_capabilities, QStringLiteral("files")).value(QStringLiteral("api-feature-lock-type")));
}

QList<QByteArray> Capabilities::supportedChecksumTypes() const
{
    QList<QByteArray> list;
    const auto values
        = sub(_capabilities, QStringLiteral("checksums")).value(QStringLiteral("supportedTypes")).toList();
    for (const auto &t : values) {
        list.push_back(t.toByteArray());
    }
    return list;
}

QByteArray Capabilities::preferredUploadChecksumType() const
{
    // Unlike the two overrides above, this one is read on every call. It is returned even when it
    // is set but empty, and uploadChecksumType() then moves on to the supported types.
    if (qEnvironmentVariableIsSet("CORVEL_CONTENT_CHECKSUM_TYPE")) {
        return qgetenv("CORVEL_CONTENT_CHECKSUM_TYPE");
    }
    // SHA1 stands in only for an absent key. An empty string sent by the server stays empty, which
    // lets uploadChecksumType() fall back to the supported list.
    return sub(_capabilities, QStringLiteral("checksums"))
        .value(QStringLiteral("preferredUploadType"), QStringLiteral("SHA1"))
        .toString()
        .toUtf8();
}

// Takes the preferred type if there is one, else the first supported type, so the order of the
// server's list matters. The preferred type is not checked against that list. An empty result
// means that neither source named a type.
QByteArray Capabilities::uploadChecksumType() const
{
    const auto preferred = preferredUploadChecksumType();
    if (!preferred.isEmpty()) {
        return preferred;
    }
    const auto supported = supportedChecksumTypes();
    if (!supported.isEmpty()) {
        return supported.first();
    }
    return {};
}

// Needs the section to be present, "enabled" to be true and a version of at least 1.0. A version
// that cannot be parsed turns encryption off instead of being taken for a compatible one.
bool Capabilities::clientSideEncryptionAvailable() const
{
    const auto it = _capabilities.constFind(QStringLiteral("end-to-end-encryption"));
    if (it == _capabilities.constEnd()) {
        return false;
    }
    const auto properties = it->toMap();
    if (!properties.value(QStringLiteral("enabled"), false).toBool()) {
        return false;
    }
    // An enabled section without a version is treated as 1.0 and so passes the checks below.
    const auto capabilityVersion = properties.value(QStringLiteral("api-version"), QStringLiteral("1.0")).toByteArray();
    const auto splittedVersion = capabilityVersion.split('.');
    bool ok = false;
    // Splitting an empty text still yields one empty part, whose conversion clears ok, so an empty
    // version is refused here.
    const auto major = splittedVersion.isEmpty() ? 0 : splittedVersion.at(0).toInt(&ok);
    if (!ok) {
        qCWarning(lcServerCapabilities) << "Didn't understand version scheme (major), E2EE disabled"
                                        << capabilityVersion;
        return false;
    }
    // ok still holds the result for the major part. It is reset because toInt() runs only when a
    // second part exists: "1.2" sets it again, while "1" leaves it false and is refused.
    ok = false;
    const auto minor = splittedVersion.size() > 1 ? splittedVersion.at(1).toInt(&ok) : 0;
    if (!ok) {
        qCWarning(lcServerCapabilities) << "Didn't understand version scheme (minor), E2EE disabled"
                                        << capabilityVersion;
        return false;
    }
    // "1.2" gives major 1 and minor 2 and passes; "0.9" parses as well but ends at the log line
    // below.
    if (major >= 1 && minor >= 0) {
        return true;
    }
    qCInfo(lcServerCapabilities) << "Incompatible E2EE API version:" << capabilityVersion;
    return false;
}

// The number alone does not tell whether encryption can be used: an absent section gives 1.0 and a
// disabled one 0.0. clientSideEncryptionAvailable() answers that question.
double Capabilities::clientSideEncryptionVersion() const
{
    const auto it = _capabilities.constFind(QStringLiteral("end-to-end-encryption"));
    if (it == _capabilities.constEnd()) {
        return 1.0;
    }
    const auto properties = it->toMap();
    if (!properties.value(QStringLiteral("enabled"), false).toBool()) {
        return 0.0;
    }
    return properties.value(QStringLiteral("api-version"), QStringLiteral("1.0")).toDouble();
}

PushNotificationTypes Capabilities::availablePushNotifications() const
{
    if (!_capabilities.contains(QStringLiteral("notify_push"))) {
        return {};
    }
    const auto types = sub(_capabilities, QStringLiteral("notify_push")).value(QStringLiteral("type")).toStringList();
    // Starts with no flag set and adds one for each known name; unknown names are ignored. The
    // types "files" and "notifications" together give 1 | 4 = 5.
    PushNotificationTypes pushNotificationTypes;
    if (types.contains(QStringLiteral("files"))) {
        pushNotificationTypes.setFlag(PushNotificationType::Files);
    }
    if (types.contains(QStringLiteral("activities"))) {
        pushNotificationTypes.setFlag(PushNotificationType::Activities);
    }
    if (types.contains(QStringLiteral("notifications"))) {
        pushNotificationTypes.setFlag(PushNotificationType::Notifications);
    }
    return pushNotificationTypes;
}

QUrl Capabilities::pushNotificationsWebSocketUrl() const
{
    const auto websocket = sub(sub(_capabilities, QStringLiteral("notify_push")), QStringLiteral("endpoints"))
                               .value(QStringLiteral("websocket"))
                               .toString();
    return QUrl(websocket);
}

bool Capabilities::notificationsAvailable() const
{
    // The section by itself is not enough, it must also contain "ocs-endpoints". Only the presence
    // of that key counts, not what it holds.
    return _capabilities.contains(QStringLiteral("notifications"))
        && sub(_capabilities, QStringLiteral("notifications")).contains(QStringLiteral("ocs-endpoints"));
}

bool Capabilities::hasActivities() const
{
    return _capabilities.contains(QStringLiteral("activity"));
}

bool Capabilities::shareAPI() const
{
    const auto sharing = sub(_capabilities, QStringLiteral("files_sharing"));
    // Presence is tested apart from the value, because toBool() on a missing entry would give
    // false, whereas a server that says nothing about the API counts as allowing it.
    if (sharing.contains(QStringLiteral("api_enabled"))) {
        return sharing.value(QStringLiteral("api_enabled")).toBool();
    }
    return true;
}

bool Capabilities::sharePublicLink() const
{
    const auto sharing = sub(_capabilities, QStringLiteral("files_sharing"));
    // Without a "public" section links count as allowed. With one, both the sharing API and the
    // section's own "enabled" must be true, and a section that lacks "enabled" means no.
    if (sharing.contains(QStringLiteral("public"))) {
        return shareAPI() && sub(sharing, QStringLiteral("public")).value(QStringLiteral("enabled")).toBool();
    }
    return true;
}

bool Capabilities::sharePublicLinkAskOptionalPassword() const
{
    return sub(publicSharing(_capabilities), QStringLiteral("password"))
        .value(QStringLiteral("askForOptionalPassword"))
        .toBool();
}

bool Capabilities::sharePublicLinkEnforcePassword() const
{
    return sub(publicSharing(_capabilities), QStringLiteral("password")).value(QStringLiteral("enforced")).toBool();
}

bool Capabilities::sharePublicLinkEnforceExpireDate() const
{
    return sub(publicSharing(_capabilities), QStringLiteral("expire_date")).value(QStringLiteral("enforced")).toBool();
}

// Reports the announced days whether or not the date is enforced, and 0 when none are announced;
// sharePublicLinkEnforceExpireDate() has to be asked separately. The internal and remote pairs
// below are split in the same way.
int Capabilities::sharePublicLinkExpireDateDays() const
{
    return sub(publicSharing(_capabilities), QStringLiteral("expire_date")).value(QStringLiteral("days")).toInt();
}

bool Capabilities::shareInternalEnforceExpireDate() const
{
    return sub(publicSharing(_capabilities), QStringLiteral("expire_date_internal"))
        .value(QStringLiteral("enforced"))
        .toBool();
}

int Capabilities::shareInternalExpireDateDays() const
{
    return sub(publicSharing(_capabilities), QStringLiteral("expire_date_internal"))
        .value(QStringLiteral("days"))
        .toInt();
}

bool Capabilities::shareRemoteEnforceExpireDate() const
{
    return sub(publicSharing(_capabilities), QStringLiteral("expire_date_remote"))
        .value(QStringLiteral("enforced"))
        .toBool();
}

int Capabilities::shareRemoteExpireDateDays() const
{
    return sub(publicSharing(_capabilities), QStringLiteral("expire_date_remote"))
        .value(QStringLiteral("days"))
        .toInt();
}

// Mail shares have a section of their own beside "public", so the path is built here from
// "files_sharing" and not through publicSharing().
bool Capabilities::shareEmailPasswordEnforced() const
{
    return sub(sub(sub(_capabilities, QStringLiteral("files_sharing")), QStringLiteral("sharebymail")),
        QStringLiteral("password"))
        .value(QStringLiteral("enforced"))
        .toBool();
}

bool Capabilities::shareResharing() const
{
    return sub(_capabilities, QStringLiteral("files_sharing")).value(QStringLiteral("resharing")).toBool();
}

int Capabilities::shareDefaultPermissions() const
{
    return sub(_capabilities, QStringLiteral("files_sharing")).value(QStringLiteral("default_permissions")).toInt();
}

bool Capabilities::userStatus() const
{
    if (!_capabilities.contains(QStringLiteral("user_status"))) {
        return false;
    }
    return sub(_capabilities, QStringLiteral("user_status")).value(QStringLiteral("enabled"), false).toBool();
}

// Depends on userStatus(): "supports_busy" has no effect while the status feature itself is
// disabled. The emoji question follows the same rule.
bool Capabilities::userStatusSupportsBusy() const
{
    return userStatus()
        && sub(_capabilities, QStringLiteral("user_status")).value(QStringLiteral("supports_busy"), false).toBool();
}

bool Capabilities::userStatusSupportsEmoji() const
{
    return userStatus()
        && sub(_capabilities, QStringLiteral("user_status")).value(QStringLiteral("supports_emoji"), false).toBool();
}

bool Capabilities::groupFoldersAvailable() const
{
    return sub(_capabilities, QStringLiteral("groupfolders")).value(QStringLiteral("hasGroupFolders")).toBool();
}

bool Capabilities::bmAssistantEnabled() const
{
    const auto assistant = sub(_capabilities, QStringLiteral("assistant"));
    if (!_capabilities.contains(QStringLiteral("assistant")) || !assistant.value(QStringLiteral("enabled")).toBool()) {
        return false;
    }
    // Versions are compared segment by segment as numbers, so 1.0.10 is newer than 1.0.9, which a
    // text comparison would reverse. A missing version parses to a null version, sorts below 1.0.9
    // and gives false.
    const auto version = QVersionNumber::fromString(assistant.value(QStringLiteral("version")).toString());
    if (version >= QVersionNumber(1, 0, 9)) {
        return true;
    }
    qCInfo(lcServerCapabilities) << "The BM Assistant app only provides a direct link starting at 1.0.9.";
    return false;
}

bool Capabilities::governanceAvailable() const
{
    return _capabilities.contains(QStringLiteral("governance"));
}

bool Capabilities::isClientStatusReportingEnabled() const
{
    if (!_capabilities.contains(QStringLiteral("security_guard"))) {
        return false;
    }
    const auto securityGuard = sub(_capabilities, QStringLiteral("security_guard"));
    if (!securityGuard.contains(QStringLiteral("diagnostics"))) {
        return false;
    }
    return securityGuard.value(QStringLiteral("diagnostics")).toBool();
}

bool Capabilities::serverHasClientIntegration() const
{
    // An empty section counts as no integration, which a plain test for the key would not tell
    // apart.
    return !sub(_capabilities, QStringLiteral("client_integration")).isEmpty();
}

// Works in two passes: it first gathers the context-menu entries of all apps into one list, then
// keeps those whose filters match the type. The entries are returned as the server sent them,
// ordered by app key and then by their place in the app's list.
QList<QVariantMap> Capabilities::fileActionsByMimeType(const QMimeType &fileMimeType) const
{
    QVariantList contextMenuList;
    const auto apps = sub(_capabilities, QStringLiteral("client_integration"));
    for (auto it = apps.constBegin(); it != apps.constEnd(); ++it) {
        const auto app = it.value().toMap();
        if (app.contains(QStringLiteral("context-menu"))) {
            // Appending a list to a list adds its elements, so the result stays flat, with one
            // element per menu entry and not one per app.
            contextMenuList.append(app.value(QStringLiteral("context-menu")).toList());
        }
    }
    if (contextMenuList.isEmpty()) {
        qCDebug(lcServerCapabilities) << "There is no context menu available in the capabilities.";
        return {};
    }

    qCDebug(lcServerCapabilities) << "Filtering file actions by mimeType:" << fileMimeType.name();
    QList<QVariantMap> fileActions;
    const auto typeName = fileMimeType.name();
    for (const auto &contextMenu : std::as_const(contextMenuList)) {
        const auto entry = contextMenu.toMap();
        const auto filters
            = entry.value(QStringLiteral("mimetype_filters")).toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
        // Empty parts are skipped in the split, so a missing filter, an empty one and a lone comma
        // all end here and the entry applies to every type.
        if (filters.isEmpty()) {
            qCDebug(lcServerCapabilities) << "Found file action for all mimetypes:" << entry;
            fileActions.append(entry);
            continue;
        }
        for (const auto &part : filters) {
            const auto filter = part.trimmed();
            const auto slash = filter.lastIndexOf(QLatin1Char('/'));
            // The part after the last slash is tried as a filter of its own: "text/xml" gives
            // "xml", which is also found in "image/svg+xml". A filter without a slash is used
            // whole.
            const auto fileTypeFilter = slash < 0 ? filter : filter.mid(slash + 1);
            qCDebug(lcServerCapabilities) << "Context menu for mimeType:" << fileTypeFilter << filter;
            const bool inherits = fileMimeType.inherits(filter);
            qCDebug(lcServerCapabilities) << typeName << "inherits" << filter << "?" << inherits;
            if (filter.isEmpty() || typeName.startsWith(filter) || typeName.contains(filter) || inherits
                || typeName.startsWith(fileTypeFilter) || typeName.contains(fileTypeFilter)
                || fileMimeType.inherits(fileTypeFilter)) {
                qCDebug(lcServerCapabilities) << "Found file action:" << entry;
                fileActions.append(entry);
            }
        }
    }
    return fileActions;
}

QVariantMap Capabilities::serverThemingMap() const
{
    if (!_capabilities.contains(QStringLiteral("theming"))) {
        return {};
    }
    return sub(_capabilities, QStringLiteral("theming"));
}

// Returns an invalid colour both when the server announces none and when the text cannot be
// parsed, so callers should test isValid() before using it. serverTextColor() behaves alike.
QColor Capabilities::serverColor() const
{
    const auto theming = serverThemingMap();
    if (!theming.contains(QStringLiteral("color"))) {
        return {};
    }
    return QColor::fromString(theming.value(QStringLiteral("color")).toString());
}

QColor Capabilities::serverTextColor() const
{
    const auto theming = serverThemingMap();
    if (!theming.contains(QStringLiteral("color-text"))) {
        return {};
    }
    return QColor::fromString(theming.value(QStringLiteral("color-text")).toString());
}

bool Capabilities::serverHasValidSubscription() const
{
    return sub(_capabilities, QStringLiteral("support")).value(QStringLiteral("hasValidSubscription")).toBool();
}

QString Capabilities::desktopEnterpriseChannel() const
{
    const auto defaultChannel = ConfigFile().defaultUpdateChannel();
    const auto support = sub(_capabilities, QStringLiteral("support"));
    // The server's entry wins whenever it is present, whatever its value; the configured default
    // is used only if the key is absent.
    if (support.contains(QStringLiteral("desktopEnterpriseChannel"))) {
        return support.value(QStringLiteral("desktopEnterpriseChannel")).toString();
    }
    return defaultChannel;
}

void Capabilities::addDirectEditor(DirectEditor *directEditor)
{
    if (directEditor) {
        // The list takes ownership of the raw pointer. The caller must not delete it, nor add the
        // same pointer again here or to another instance, since each call creates a separate
        // reference count and the object would be deleted twice. Null is ignored.
        _directEditors.append(QSharedPointer<DirectEditor>(directEditor));
    }
}

// The first editor added that handles the type wins. The pointer stays owned by the list, so it
// must not be deleted by the caller; null means that no editor matches.
DirectEditor *Capabilities::getDirectEditorForMimetype(const QMimeType &mimeType) const
{
    for (const auto &editor : _directEditors) {
        if (editor->hasMimetype(mimeType)) {
            return editor.data();
        }
    }
    return nullptr;
}

// Asks only for optional types, so a caller that wants a regular editor to take precedence must
// call getDirectEditorForMimetype() first.
DirectEditor *Capabilities::getDirectEditorForOptionalMimetype(const QMimeType &mimeType) const
{
    for (const auto &editor : _directEditors) {
        if (editor->hasOptionalMimetype(mimeType)) {
            return editor.data();
        }
    }
    return nullptr;
}

} // namespace Quarn
