#pragma once

#include <QDialog>

namespace Quarn {

// Tells the user that fetching a placeholder on demand failed; the technical message stays behind a button.
class VfsDownloadErrorDialog : public QDialog
{
    Q_OBJECT

public:
    VfsDownloadErrorDialog(const QString &fileName, const QString &errorMessage, QWidget *parent = nullptr);
    ~VfsDownloadErrorDialog() override;
};

} // namespace Quarn
