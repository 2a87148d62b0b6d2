/*
 * Builds the log dialog in its constructor and ties its controls to two places: the stored setting
 * in ConfigFile and the running Logger. The check box starts from the stored value, and each
 * toggle writes it back before the logger is switched. The window geometry makes a similar round
 * trip, restored at the end of construction and saved in closeEvent(), which the Close button and
 * F12 both reach through close().
 */
#include "logbrowser.h"

#include "configfile.h"
#include "logger.h"

#include <QAction>
#include <QBoxLayout>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QUrl>

namespace Quarn {

namespace {
// Plain text keeps characters such as < or & in the folder path from being read as markup, and
// mouse selection lets the user copy that path.
QLabel *wrappingLabel(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::MinimumExpanding);
    return label;
}
} // namespace

LogBrowser::LogBrowser(QWidget *parent)
    : QDialog(parent)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setObjectName(QStringLiteral("LogBrowser"));
    setWindowTitle(tr("Log Output"));
    setMinimumWidth(600);

    auto *layout = new QVBoxLayout(this);
    const QString folder = QDir::toNativeSeparators(Logger::instance()->temporaryFolderLogDirPath());
    layout->addWidget(wrappingLabel(
        tr("The client can write debug logs to a temporary folder. These logs are very helpful for diagnosing "
           "problems.\nSince log files can get large, the client will start a new one for each sync run and "
           "compress older ones. It will also delete log files after a couple of hours to avoid consuming too much "
           "disk space.\nIf enabled, logs will be written to %1")
            .arg(folder),
        this));

    _permanentLogging = new QCheckBox(tr("Enable logging to temporary folder"), this);
    _permanentLogging->setObjectName(QStringLiteral("permanentLogging"));
    // Set before the signal is connected, so showing the stored value does not run
    // togglePermanentLogging(), which would write the setting again and switch the logger.
    _permanentLogging->setChecked(ConfigFile().automaticLogDir());
    connect(_permanentLogging, &QCheckBox::toggled, this, &LogBrowser::togglePermanentLogging);
    layout->addWidget(_permanentLogging);

    layout->addWidget(wrappingLabel(tr("This setting persists across client restarts.\nNote that using any logging "
                                       "command line options will override this setting."),
        this));

    auto *openFolderButton = new QPushButton(tr("Open folder"), this);
    openFolderButton->setObjectName(QStringLiteral("openFolderButton"));
    connect(openFolderButton, &QPushButton::clicked, this, &LogBrowser::openLogFolder);
    layout->addWidget(openFolderButton);
    layout->addStretch();

    auto *buttonBox = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttonBox->button(QDialogButtonBox::Close), &QPushButton::clicked, this, &QWidget::close);
    layout->addWidget(buttonBox);

    auto *closeAction = new QAction(this);
    closeAction->setShortcut(QKeySequence(Qt::Key_F12));
    connect(closeAction, &QAction::triggered, this, &QWidget::close);
    // The action sits in no menu; adding it to the dialog is what makes its F12 shortcut work.
    addAction(closeAction);

    setModal(false);
    ConfigFile().restoreGeometry(this);
}

LogBrowser::~LogBrowser() = default;

void LogBrowser::togglePermanentLogging(bool enabled)
{
    // Stored before either branch, so the choice is kept even when the logger needs no change.
    ConfigFile().setAutomaticLogDir(enabled);
    auto *logger = Logger::instance();
    if (!enabled) {
        logger->disableTemporaryFolderLogDir();
        return;
    }
    // A logger that already writes to a file is left alone, and then only the stored setting
    // changes. Otherwise the folder is set up first and the log file entered after it.
    if (!logger->isLoggingToFile()) {
        logger->setupTemporaryFolderLogDir();
        logger->enterNextLogFile(QStringLiteral("brelmont.log"), Logger::Log);
    }
}

void LogBrowser::openLogFolder()
{
    const QString folder = Logger::instance()->temporaryFolderLogDirPath();
    // Empty when no private folder can be had; the shared temporary folder is never offered instead.
    if (folder.isEmpty()) {
        return;
    }
    // mkpath() also returns true for a folder that already exists, so the owner-only permissions
    // are applied on each opening and not just on creation. The execute bit is what lets the owner
    // enter the folder.
    if (QDir().mkpath(folder)) {
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void LogBrowser::closeEvent(QCloseEvent *event)
{
    // Saved before the base class handles the event, while the window is still in the state the
    // user left it in.
    ConfigFile().saveGeometry(this);
    QDialog::closeEvent(event);
}

} // namespace Quarn
