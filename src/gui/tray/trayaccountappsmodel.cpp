/*
 * Serves one account's apps to QML as a flat list. setUserId takes the list from the account
 * registry and swaps the rows, and data() then answers from that stored list without asking the
 * account again.
 */
#include "trayaccountappsmodel.h"

#include "accountmanager.h"
#include "guiutility.h"

namespace Quarn {

TrayAccountAppsModel *TrayAccountAppsModel::instance()
{
    static auto *model = new TrayAccountAppsModel;
    return model;
}

TrayAccountAppsModel::TrayAccountAppsModel(QObject *parent)
    : QAbstractListModel(parent)
{
}

TrayAccountAppsModel::~TrayAccountAppsModel() = default;

int TrayAccountAppsModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(_apps.size());
}

QVariant TrayAccountAppsModel::data(const QModelIndex &index, int role) const
{
    const auto row = index.row();
    // The bounds are tested before at(), which must not be called out of range, and a null entry
    // yields an empty value too.
    if (!index.isValid() || row < 0 || row >= _apps.size() || !_apps.at(row)) {
        return {};
    }
    const auto &app = _apps.at(row);
    switch (role) {
    case NameRole:
        return app->name();
    case UrlRole:
        return app->url();
    case IconUrlRole:
        return app->iconUrl().toString();
    default:
        return {};
    }
}

QHash<int, QByteArray> TrayAccountAppsModel::roleNames() const
{
    return { { NameRole, "appName" }, { UrlRole, "appUrl" }, { IconUrlRole, "appIconUrl" } };
}

void TrayAccountAppsModel::setUserId(int userId)
{
    const auto accounts = AccountManager::instance()->accounts();
    AccountAppList apps;
    if (userId >= 0 && userId < accounts.size() && accounts.at(userId)) {
        apps = accounts.at(userId)->appList();
    }
    if (userId == _userId && apps == _apps) {
        return;
    }
    _userId = userId;
    // Another account with an equal list, such as two without apps, changes only the stored id and
    // leaves the rows alone.
    if (apps == _apps) {
        return;
    }
    const auto old = static_cast<int>(_apps.size());
    // Empty lists are skipped because the last row would be -1. Going from 3 apps to 5 removes
    // rows 0 to 2, inserts rows 0 to 4 and emits countChanged once; swapping 3 for 3 others emits
    // only the row signals.
    if (old != 0) {
        beginRemoveRows({}, 0, old - 1);
        _apps.clear();
        endRemoveRows();
    }
    if (!apps.isEmpty()) {
        beginInsertRows({}, 0, static_cast<int>(apps.size()) - 1);
        _apps = apps;
        endInsertRows();
    }
    if (_apps.size() != old) {
        Q_EMIT countChanged();
    }
}

void TrayAccountAppsModel::openAppUrl(const QUrl &url)
{
    Utility::openBrowser(url, nullptr);
}

} // namespace Quarn
