#pragma once

#include <QSortFilterProxyModel>

namespace Quarn {

class Activity;

// Sorts an activity list for the views: rows that ask for action first, then security events and problems,
// then by kind, and within a kind the newest first. Filters nothing.
class SortedActivityListModel : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    explicit SortedActivityListModel(QObject *parent = nullptr);
    ~SortedActivityListModel() override;

    // The order itself, on two rows; a strict weak order, so any sort routine may use it.
    static bool activityLessThan(const Activity &left, const Activity &right);

protected:
    [[nodiscard]] bool lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const override;
};

} // namespace Quarn
