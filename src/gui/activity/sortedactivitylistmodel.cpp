#include "sortedactivitylistmodel.h"

#include "activity.h"
#include "activitylistmodel.h"

#include <array>

namespace Quarn {

namespace {
std::array<bool, 4> actionFlags(const Activity &activity)
{
    std::array<bool, 4> flags{};
    for (const auto &link : activity.links) {
        flags[0] = flags[0] || link.verb == "POST";
        flags[1] = flags[1] || link.verb == "REPLY";
        flags[2] = flags[2] || link.verb == "WEB";
        flags[3] = flags[3] || link.verb == "DELETE";
    }
    return flags;
}

bool hasRunProblem(const Activity &activity)
{
    return activity.syncResultStatus == SyncResult::Problem || activity.syncResultStatus == SyncResult::Error
        || activity.syncResultStatus == SyncResult::SetupError;
}

bool hasItemProblem(const Activity &activity)
{
    return activity.syncFileItemStatus != SyncFileItem::NoStatus && activity.syncFileItemStatus != SyncFileItem::Success;
}
} // namespace

SortedActivityListModel::SortedActivityListModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    sort(0, Qt::AscendingOrder);
}

SortedActivityListModel::~SortedActivityListModel() = default;

bool SortedActivityListModel::activityLessThan(const Activity &left, const Activity &right)
{
    // The placeholders are tested on both sides: the fetching row opens the list and the more-activities
    // row closes it, whatever the other row is, so the comparison never holds both ways.
    const auto leftFetching = left.type == Activity::DummyFetchingActivityType;
    const auto rightFetching = right.type == Activity::DummyFetchingActivityType;
    if (leftFetching || rightFetching) {
        return leftFetching && !rightFetching;
    }
    const auto leftMore = left.type == Activity::DummyMoreActivitiesAvailableType;
    const auto rightMore = right.type == Activity::DummyMoreActivitiesAvailableType;
    if (leftMore || rightMore) {
        return !leftMore && rightMore;
    }

    const auto leftFlags = actionFlags(left);
    const auto rightFlags = actionFlags(right);
    for (size_t i = 0; i < leftFlags.size(); ++i) {
        if (leftFlags[i] != rightFlags[i]) {
            return leftFlags[i];
        }
    }
    const auto leftSecurity = left.activityTypeText == QLatin1String("security");
    const auto rightSecurity = right.activityTypeText == QLatin1String("security");
    if (leftSecurity != rightSecurity) {
        return leftSecurity;
    }
    if (hasRunProblem(left) != hasRunProblem(right)) {
        return hasRunProblem(left);
    }
    if (hasItemProblem(left) != hasItemProblem(right)) {
        return hasItemProblem(left);
    }
    if (left.type != right.type) {
        return left.type < right.type;
    }
    if (left.syncResultStatus != right.syncResultStatus) {
        return left.syncResultStatus < right.syncResultStatus;
    }
    if (left.syncFileItemStatus != right.syncFileItemStatus) {
        return left.syncFileItemStatus < right.syncFileItemStatus;
    }
    return left.dateTime > right.dateTime;
}

bool SortedActivityListModel::lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const
{
    if (!sourceLeft.isValid() || !sourceRight.isValid()) {
        return false;
    }
    const auto left = sourceLeft.data(ActivityListModel::ActivityRole).value<Activity>();
    const auto right = sourceRight.data(ActivityListModel::ActivityRole).value<Activity>();
    return activityLessThan(left, right);
}

} // namespace Quarn
