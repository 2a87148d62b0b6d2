/*
 * Keeps the folder list of one account's tray page in step with the server. A change of
 * capabilities either starts a fetch or empties the list. The answer arrives in a slot that parses
 * it, puts the account's own sync folder in front and compares the result with the previous list.
 * Listeners hear foldersChanged() when the entries differ, so an answer with nothing new leaves
 * the page alone.
 */
#include "usergroupfolders.h"

#include "common/utility.h"
#include "guiloggingcategories.h"
#include "networkjobs.h"
#include "syncfolders.h"

#include <QJsonObject>
#include <QNetworkReply>
#include <QUrlQuery>

#include <algorithm>

namespace Quarn {

UserGroupFolders::UserGroupFolders(AccountStatePtr accountState, SyncFolders *folders, QObject *parent)
    : QObject(parent)
    , _account(std::move(accountState))
    , _folders(folders)
{
}

void UserGroupFolders::refreshForCapabilities()
{
    const auto acc = _account ? _account->account() : AccountPtr();
    if (acc && acc->capabilities().groupFoldersAvailable()) {
        fetch();
        return;
    }
    // An already empty list stays silent, so repeated capability changes cause no needless redraw.
    if (!_groupFolders.isEmpty()) {
        _groupFolders.clear();
        Q_EMIT foldersChanged();
    }
}

// Leaves the current list in place until the answer comes. Each answer rebuilds the whole list, so
// with two fetches under way the one answered last decides.
void UserGroupFolders::fetch()
{
    const auto acc = _account ? _account->account() : AccountPtr();
    if (!acc) {
        return;
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("format"), QStringLiteral("json"));
    query.addQueryItem(QStringLiteral("applicable"), QStringLiteral("1"));
    const auto url = Utility::concatUrlPath(acc->url(), QStringLiteral("/index.php/apps/groupfolders/folders"), query);
    QNetworkRequest request;
    // OCS endpoints expect this header and may refuse a request without it.
    request.setRawHeader("OCS-APIREQUEST", "true");
    auto *job = acc->sendRequest("GET", url, request);
    connect(job, &SimpleNetworkJob::finishedSignal, this, &UserGroupFolders::slotGroupFoldersFetched);
}

void UserGroupFolders::slotGroupFoldersFetched(QNetworkReply *reply)
{
    // Without a reply the list stays as it was; the error branches further down leave it empty
    // instead.
    if (!reply) {
        qCWarning(lcActivity) << "Team folders fetch error";
        return;
    }
    const auto old = _groupFolders;
    _groupFolders.clear();
    const auto body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcActivity) << "Team folders fetch error"
                              << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() << body;
        if (!old.isEmpty()) {
            Q_EMIT foldersChanged();
        }
        return;
    }
    QJsonParseError error;
    const auto json = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcActivity) << "Team folders JSON parse error" << error.error << error.errorString();
        if (!old.isEmpty()) {
            Q_EMIT foldersChanged();
        }
        return;
    }
    for (const auto &folder : fromReply(json)) {
        _groupFolders.append(QVariant::fromValue(folder));
    }
    // Done before the comparison, because the old list holds the local entry too: one local and
    // two team folders must be compared as three against three.
    if (!_groupFolders.isEmpty()) {
        prependLocalFolderEntry();
    }
    auto changed = old.size() != _groupFolders.size();
    // Equal sizes are certain once the loop body runs, so the index fits both lists. Entries are
    // equal when type and full path match.
    for (qsizetype i = 0; !changed && i < old.size(); ++i) {
        changed = !(old.at(i).value<TrayFolderInfo>() == _groupFolders.at(i).value<TrayFolderInfo>());
    }
    if (changed) {
        Q_EMIT foldersChanged();
    }
}

QList<TrayFolderInfo> UserGroupFolders::fromReply(const QJsonDocument &json)
{
    QList<TrayFolderInfo> folders;
    const auto data
        = json.object().toVariantMap().value(QStringLiteral("ocs")).toMap().value(QStringLiteral("data")).toMap();
    // A missing or differently shaped level gives an empty map, so the loop does not run.
    // "/Projects//Plans/" becomes the full path "/Projects/Plans", the name "Plans" and the parent
    // "Projects".
    for (auto it = data.cbegin(); it != data.cend(); ++it) {
        const auto mountPoint = it.value().toMap().value(QStringLiteral("mount_point")).toString();
        auto parts = mountPoint.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        if (parts.isEmpty()) {
            continue;
        }
        // Runs of "/" count as one, a leading one stays.
        const auto fullPath = (mountPoint.startsWith(QLatin1Char('/')) ? QStringLiteral("/") : QString())
            + parts.join(QLatin1Char('/'));
        const auto name = parts.takeLast();
        folders.append(TrayFolderInfo(name, parts.join(QLatin1Char('/')), fullPath, TrayFolderInfo::GroupFolder));
    }
    // The map is ordered by its text keys, "10" before "2". Sorting by path gives the fixed order
    // that the entry by entry comparison of two answers relies on.
    std::sort(folders.begin(), folders.end(),
        [](const TrayFolderInfo &a, const TrayFolderInfo &b) { return a.fullPath < b.fullPath; });
    return folders;
}

void UserGroupFolders::prependLocalFolderEntry()
{
    // The test of the first entry keeps a second call from adding the local folder twice.
    if (!_account || _groupFolders.isEmpty() || !_groupFolders.first().value<TrayFolderInfo>().isGroupFolder()) {
        return;
    }
    // The account's own folder is the first of its sync folders.
    const auto folders = _folders->folders();
    const auto it = std::find_if(
        folders.begin(), folders.end(), [&](const auto &f) { return f.accountState == _account.data(); });
    if (it == folders.end()) {
        return;
    }
    auto parts = it->path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (!parts.isEmpty()) {
        parts.removeLast();
    }
    // "C:/Data/Files" has the parent "C:/Data"; "/Files" has no segment left and gets "/".
    const auto parentPath = parts.isEmpty() ? QStringLiteral("/") : parts.join(QLatin1Char('/'));
    _groupFolders.prepend(
        QVariant::fromValue(TrayFolderInfo(it->shortGuiLocalPath, parentPath, it->path, TrayFolderInfo::Folder)));
}

} // namespace Quarn
