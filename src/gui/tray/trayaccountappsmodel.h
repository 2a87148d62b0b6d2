#pragma once

#include "accountstate.h"

#include <QAbstractListModel>
#include <QUrl>

namespace Quarn {

// The web apps of one account, chosen by its position in the account registry, for the tray's apps menu. One
// process-wide instance, published to QML as the singleton "TrayAccountAppsModel". It does not follow the
// account: its rows change only when setUserId is called. The apps are held shared, so a refetch of the
// account's apps never leaves the model with deleted ones. GUI thread only.
class TrayAccountAppsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Roles {
        NameRole = Qt::UserRole + 1,
        UrlRole,
        IconUrlRole,
    };

    // The process-wide model, made on first use and never deleted.
    static TrayAccountAppsModel *instance();
    explicit TrayAccountAppsModel(QObject *parent = nullptr);
    ~TrayAccountAppsModel() override;

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] int count() const { return rowCount(); }
    [[nodiscard]] int userId() const { return _userId; }

Q_SIGNALS:
    void countChanged();

public Q_SLOTS:
    // Shows the apps of the account at that index of the registry (none for an index outside it).
    void setUserId(int userId);
    // Opens the app in the browser: http and https only.
    void openAppUrl(const QUrl &url);

private:
    int _userId = -1;
    AccountAppList _apps;
};

} // namespace Quarn
