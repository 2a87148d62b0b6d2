/*
 * Orders share rows by comparing the share objects behind them, not their displayed text. The
 * comparison runs as a chain of early returns, so each test may rely on the earlier ones having
 * failed; changing their order changes the result.
 */
#include "sortedsharemodel.h"

#include "sharemodel.h"

#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcSortedShareModel, "com.brelmont.sortedsharemodel")

SortedShareModel::SortedShareModel(QObject *parent)
    : QSortFilterProxyModel(parent)
{
    // Without this call the proxy keeps the source order. With it, Qt also sorts in rows that
    // arrive later.
    sort(0, Qt::AscendingOrder);
}

bool SortedShareModel::lessThan(const QModelIndex &sourceLeft, const QModelIndex &sourceRight) const
{
    if (!sourceLeft.isValid() || !sourceRight.isValid()) {
        return false;
    }
    const auto left = sourceLeft.data(ShareModel::ShareRole).value<SharePtr>();
    const auto right = sourceRight.data(ShareModel::ShareRole).value<SharePtr>();
    if (!left || !right) {
        return false;
    }
    const auto leftType = left->getShareType();
    const auto rightType = right->getShareType();

    if (leftType == Share::TypePlaceholderLink) {
        return true;
    }
    // The left share is no placeholder by now, so a placeholder on the right goes first.
    if (leftType == Share::TypeInternalLink || rightType == Share::TypePlaceholderLink) {
        return false;
    }
    if (rightType == Share::TypeInternalLink) {
        return true;
    }
    if (leftType == Share::TypeLink) {
        if (rightType != Share::TypeLink) {
            return true;
        }
        const auto leftLink = left.objectCast<LinkShare>();
        const auto rightLink = right.objectCast<LinkShare>();
        if (!leftLink || !rightLink) {
            qCWarning(lcSortedShareModel) << "One of compared shares is a null pointer after conversion despite having "
                                             "same share type. Left link share is null:"
                                          << !leftLink << "Right link share is null: " << !rightLink;
            return false;
        }
        return leftLink->getLabel() < rightLink->getLabel();
    }
    if (rightType == Share::TypeLink) {
        return false;
    }
    if (leftType == rightType) {
        // A share without a recipient goes behind those of its kind that have one; two without
        // count as equal.
        if (!left->getShareWith()) {
            return false;
        }
        if (!right->getShareWith()) {
            return true;
        }
        return left->getShareWith()->format() < right->getShareWith()->format();
    }
    // Different kinds left over follow the numbers in Share's enum, so renumbering it would
    // reorder the list.
    return leftType < rightType;
}

} // namespace Quarn
