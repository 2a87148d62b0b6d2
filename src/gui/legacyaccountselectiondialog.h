#pragma once

#include <QDialog>
#include <QList>
#include <QMap>
#include <QPair>
#include <QStringList>

class QCheckBox;

namespace Quarn {

// Lets the user choose which accounts of a legacy configuration are imported; all start checked.
class LegacyAccountSelectionDialog : public QDialog
{
    Q_OBJECT
public:
    // accounts: (identifier, label) pairs, shown in this order.
    explicit LegacyAccountSelectionDialog(const QList<QPair<QString, QString>> &accounts, QWidget *parent = nullptr);

    // The checked identifiers, in ascending identifier order.
    [[nodiscard]] QStringList selectedAccountIds() const;

private:
    QMap<QString, QCheckBox *> _checkBoxes;
};

} // namespace Quarn
