#pragma once

#include <QDialog>

class QCheckBox;

namespace Quarn {

// The "Log Output" dialog: turns debug logging into the private temporary log folder on or off and opens that
// folder in the file manager. Closing only hides it.
class LogBrowser : public QDialog
{
    Q_OBJECT
public:
    explicit LogBrowser(QWidget *parent = nullptr);
    ~LogBrowser() override;

public Q_SLOTS:
    void togglePermanentLogging(bool enabled);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    void openLogFolder();

    QCheckBox *_permanentLogging;
};

} // namespace Quarn
