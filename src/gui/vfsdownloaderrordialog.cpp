/*
 * Builds, in plain widget code, a dialog that names the file whose download failed, with the error
 * text hidden until the user asks for it and an OK button that accepts the dialog.
 */
#include "vfsdownloaderrordialog.h"
#include "guiutility.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace Quarn {

VfsDownloadErrorDialog::VfsDownloadErrorDialog(const QString &fileName, const QString &errorMessage, QWidget *parent)
    : QDialog(parent)
{
    // Takes away the "?" hint alone: the other flags QDialog has set are read back and kept.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("Quarn__VfsDownloadErrorDialog"));
    }
    setWindowTitle(tr("Download error"));
    resize(397, 155);

    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    auto label = [this, layout](const char *name, const QString &text) {
        return Utility::addPlainTextLabel(this, layout, name, text);
    };
    auto *description = label("descriptionLabel", tr("Error downloading"));
    auto *explanation = label("explanationLabel", tr("Could not be downloaded"));
    auto *moreDetailsButton = new QPushButton(tr("> More details"), this);
    moreDetailsButton->setObjectName(QStringLiteral("moreDetailsButton"));
    moreDetailsButton->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(moreDetailsButton);
    auto *moreDetails = label("moreDetailsLabel", tr("More details"));
    moreDetails->setWordWrap(true);
    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(buttonBox);
    auto *errorLabel = label("errorLabel", QString());
    // This is a copy of the label's palette, so the colours set on it reach the label with
    // setPalette and not before.
    auto palette = errorLabel->palette();
    palette.setColor(QPalette::Active, QPalette::WindowText, QColor(255, 0, 0, 200));
    palette.setColor(QPalette::Inactive, QPalette::WindowText, QColor(255, 0, 0, 200));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 255, 255, 115));
    errorLabel->setPalette(palette);

    // The way is one-way: the button goes once it is used, and nothing hides the details again.
    // Both widgets are children of the dialog, which is also the context of the connection.
    connect(moreDetailsButton, &QPushButton::clicked, this, [moreDetails, moreDetailsButton] {
        moreDetails->show();
        moreDetailsButton->hide();
    });

    description->setText(tr("Error downloading %1").arg(fileName));
    explanation->setText(tr("%1 could not be downloaded.").arg(fileName));
    moreDetails->setText(errorMessage);
    // A child hidden explicitly stays hidden when the dialog is shown; otherwise it would appear
    // together with it.
    moreDetails->hide();
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
}

VfsDownloadErrorDialog::~VfsDownloadErrorDialog() = default;

} // namespace Quarn
