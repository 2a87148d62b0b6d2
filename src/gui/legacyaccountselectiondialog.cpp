/*
 * Builds one checkbox per account and reads the ticked ones back from a map keyed by identifier.
 * The boxes belong to the dialog, so the map's plain pointers stay valid as long as it lives.
 */
#include "legacyaccountselectiondialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

namespace Quarn {

LegacyAccountSelectionDialog::LegacyAccountSelectionDialog(
    const QList<QPair<QString, QString>> &accounts, QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowTitle(tr("Legacy import"));

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Select the accounts to import from the legacy configuration:"), this));
    for (const auto &[id, label] : accounts) {
        auto *checkBox = new QCheckBox(label, this);
        checkBox->setChecked(true);
        layout->addWidget(checkBox);
        // Identifiers need to be distinct: inserting the same key again replaces the pointer, and
        // the earlier box would be shown but no longer read.
        _checkBoxes.insert(id, checkBox);
    }
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QStringList LegacyAccountSelectionDialog::selectedAccountIds() const
{
    QStringList ids;
    for (auto it = _checkBoxes.cbegin(); it != _checkBoxes.cend(); ++it) {
        if (it.value()->isChecked()) {
            ids.append(it.key());
        }
    }
    return ids;
}

} // namespace Quarn
