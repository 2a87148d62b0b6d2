// The sharing API's replies: first byte 0 (or none) takes the rest as a shares list reply (`ShareManager`'s
// reader, every record's values), any other first byte as a sharee search reply (`ShareeModel::parseSharee` over
// every entry of its groups). A share grants only the permissions the API knows.

#include "fuzzaccount.h"

#include "filedetails/share.h"
#include "filedetails/sharee.h"
#include "filedetails/shareemodel.h"
#include "filedetails/sharemanager.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Quarn;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initializeWithSettings(argc, argv);
    return 0;
}

namespace {

void exerciseSharee(const ShareePtr &sharee)
{
    if (!sharee) {
        return;
    }
    (void)sharee->format();
    (void)sharee->shareWith();
    (void)sharee->displayName();
    (void)sharee->type();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const bool sharees = size > 0 && data[0] != 0;
    const auto body = size > 0 ? QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1)) : QByteArray();
    const auto json = QJsonDocument::fromJson(body);

    if (!sharees) {
        // The reader alone: no share is created, so no sync folder is looked for.
        ShareManager manager(FuzzSupport::fuzzAccount(), nullptr, nullptr);
        for (const auto &share : manager.parseShares(json)) {
            if (!share) {
                continue;
            }
            constexpr int known = Share::PermissionRead | Share::PermissionUpdate | Share::PermissionCreate
                | Share::PermissionDelete | Share::PermissionShare;
            if (int(share->getPermissions()) & ~known) {
                FuzzSupport::violated("a share grants only known permissions", QByteArray::number(int(share->getPermissions())));
            }
            (void)share->getId();
            (void)share->getUidOwner();
            (void)share->getOwnerDisplayName();
            (void)share->getShareType();
            exerciseSharee(share->getShareWith());
            if (auto link = share.objectCast<LinkShare>()) {
                (void)link->getLink();
                (void)link->getDirectDownloadLink();
                (void)link->getExpireDate();
                (void)link->getToken();
            }
        }
        return 0;
    }

    const auto dataObject = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    const auto readGroups = [](const QJsonObject &groups) {
        for (auto it = groups.begin(); it != groups.end(); ++it) {
            for (const auto &entry : it.value().toArray()) {
                exerciseSharee(ShareeModel::parseSharee(entry.toObject()));
            }
        }
    };
    readGroups(dataObject);
    readGroups(dataObject.value(QStringLiteral("exact")).toObject());
    return 0;
}
