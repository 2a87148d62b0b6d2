// The server's capabilities: the OCS JSON reply as the client reads it, and every typed accessor over it.

#include "fuzzsupport.h"

#include "capabilities.h"
#include "configfile.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeDatabase>

using namespace Quarn;

// Runs once before the first input. The configuration folder is moved below the scratch folder up
// front, so that settings read through ConfigFile do not come from the real configuration of
// whoever runs the fuzzer.
extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    const auto scratch = FuzzSupport::initialize(argc, argv);
    ConfigFile::setConfDir(scratch + QStringLiteral("/config/Vorlan"));
    return 0;
}

// No result is compared with an expected one: an input counts as a finding when parsing or an
// accessor crashes, hangs or trips a sanitizer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // fromRawData wraps the fuzzer's buffer without copying it, which is enough because the
    // parsing is over within this statement. Bytes that are not valid JSON give a null document.
    const auto json
        = QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)));
    // For a null document or a top-level array this is an empty object, so the accessors also run
    // over capabilities with nothing in them.
    auto object = json.object();
    // The reply of "ocs/v1.php/cloud/capabilities"; a bare object stands for the capabilities themselves.
    if (object.contains(QStringLiteral("ocs"))) {
        // A level that is missing or has another type turns into an empty object instead of
        // failing: {"ocs":5} ends as empty capabilities, the same as {}.
        object = object.value(QStringLiteral("ocs"))
                     .toObject()
                     .value(QStringLiteral("data"))
                     .toObject()
                     .value(QStringLiteral("capabilities"))
                     .toObject();
    }
    // The map keeps whatever types the JSON had, so an accessor may meet a string or a list where
    // it expects a number.
    const Capabilities caps(object.toVariantMap());

    (void)caps.isValid();
    (void)caps.chunkingNg();
    (void)caps.chunkingParallelUploadDisabled();
    (void)caps.httpErrorCodesThatResetFailingChunkedUploads();
    (void)caps.invalidFilenameRegex();
    (void)caps.maxChunkSize();
    (void)caps.maxConcurrentChunkUploads();
    (void)caps.uploadConflictFiles();
    (void)caps.blacklistedFiles();
    (void)caps.forbiddenFilenames();
    (void)caps.forbiddenFilenameBasenames();
    (void)caps.forbiddenFilenameCharacters();
    (void)caps.forbiddenFilenameExtensions();
    (void)caps.filesLockAvailable();
    (void)caps.filesLockTypeAvailable();
    (void)caps.supportedChecksumTypes();
    (void)caps.preferredUploadChecksumType();
    (void)caps.uploadChecksumType();
    (void)caps.clientSideEncryptionAvailable();
    (void)caps.clientSideEncryptionVersion();
    (void)caps.availablePushNotifications();
    (void)caps.pushNotificationsWebSocketUrl();
    (void)caps.notificationsAvailable();
    (void)caps.hasActivities();
    (void)caps.shareAPI();
    (void)caps.sharePublicLink();
    (void)caps.sharePublicLinkAskOptionalPassword();
    (void)caps.sharePublicLinkEnforcePassword();
    (void)caps.sharePublicLinkEnforceExpireDate();
    (void)caps.sharePublicLinkExpireDateDays();
    (void)caps.shareInternalEnforceExpireDate();
    (void)caps.shareInternalExpireDateDays();
    (void)caps.shareRemoteEnforceExpireDate();
    (void)caps.shareRemoteExpireDateDays();
    (void)caps.shareEmailPasswordEnforced();
    (void)caps.shareResharing();
    (void)caps.shareDefaultPermissions();
    (void)caps.userStatus();
    (void)caps.userStatusSupportsBusy();
    (void)caps.userStatusSupportsEmoji();
    (void)caps.groupFoldersAvailable();
    (void)caps.bmAssistantEnabled();
    (void)caps.governanceAvailable();
    (void)caps.isClientStatusReportingEnabled();
    (void)caps.serverHasClientIntegration();
    (void)caps.serverColor();
    (void)caps.serverTextColor();
    (void)caps.serverHasValidSubscription();
    (void)caps.desktopEnterpriseChannel();

    // Static, so the MIME database is searched on the first input only and later inputs reuse the
    // three types.
    static const QMimeType mimeTypes[] = {
        QMimeDatabase().mimeTypeForName(QStringLiteral("text/plain")),
        QMimeDatabase().mimeTypeForName(QStringLiteral("image/png")),
        QMimeDatabase().mimeTypeForName(QStringLiteral("application/vnd.oasis.opendocument.text")),
    };
    // These accessors need a MIME type as well, so they run once for each of the fixed types; the
    // input only shapes the capabilities they search.
    for (const auto &mimeType : mimeTypes) {
        (void)caps.fileActionsByMimeType(mimeType);
        (void)caps.getDirectEditorForMimetype(mimeType);
        (void)caps.getDirectEditorForOptionalMimetype(mimeType);
    }
    // Zero tells libFuzzer that the input was handled and may join the corpus.
    return 0;
}
