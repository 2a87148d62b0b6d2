/*
 * Lets the user keep the local version of a file, the server version or both, and leaves the work
 * on the files to _solver. The solver also holds the two paths: the setters pass them on, and its
 * change signals bring control back to refreshVersionGroups, which fills in the details. The two
 * check boxes are the only record of the choice; refreshAcceptButton words the OK button by them
 * and accept turns them into a solution. The dialog closes as accepted only if the solver reports
 * success. VersionWidgets, the details of one version, also serves the case clash dialog.
 */
#include "conflictdialog.h"

#include "conflictsolver.h"
#include "utility.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMimeDatabase>
#include <QPushButton>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace Quarn {

namespace {
    // Shown when the icon theme has no icon for a file's type.
    const auto fallbackFileIcon = QStringLiteral(":/qt-project.org/styles/commonstyle/images/file-128.png");
}

// The solver is a child of the dialog and is deleted with it.
ConflictDialog::ConflictDialog(const SyncFolders *folders, QWidget *parent)
    : QDialog(parent)
    , _solver(new ConflictSolver(folders, this))
{
    buildForm();

    // Scales the inherited size rather than setting a fixed one: 10 points become 15.
    auto font = _conflictMessage->font();
    font.setPointSizeF(font.pointSizeF() * 1.5);
    _conflictMessage->setFont(font);
    // Both boxes start unticked and toggled fires only on a change, so the state for "nothing
    // chosen" has to be set by hand.
    _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    _buttonBox->button(QDialogButtonBox::Ok)->setText(tr("Keep selected version"));
    // The message will contain a file name, which must appear literally even if it looks like
    // markup.
    _conflictMessage->setTextFormat(Qt::PlainText);

    connect(_local.check, &QCheckBox::toggled, this, &ConflictDialog::refreshAcceptButton);
    connect(_remote.check, &QCheckBox::toggled, this, &ConflictDialog::refreshAcceptButton);
    // The path is read from the solver at the click, because it is set only after construction and
    // may change.
    connect(_local.button, &QToolButton::clicked, this,
        [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(_solver->localVersionFilename())); });
    connect(_remote.button, &QToolButton::clicked, this,
        [this] { QDesktopServices::openUrl(QUrl::fromLocalFile(_solver->remoteVersionFilename())); });
    // Either change refreshes both groups, since which time is bold depends on the two files
    // together.
    connect(_solver, &ConflictSolver::localVersionFilenameChanged, this, &ConflictDialog::refreshVersionGroups);
    connect(_solver, &ConflictSolver::remoteVersionFilenameChanged, this, &ConflictDialog::refreshVersionGroups);
}

ConflictDialog::~ConflictDialog() = default;

// Makes the four widgets as children of parent, which owns them; the struct is only a set of
// pointers and can be copied. The time and size are placeholders until show replaces them.
ConflictDialog::VersionWidgets ConflictDialog::VersionWidgets::create(
    QWidget *parent, const QString &prefix, const QString &linkText)
{
    VersionWidgets widgets;
    widgets.button = new QToolButton(parent);
    widgets.button->setObjectName(prefix + QStringLiteral("Button"));
    widgets.button->setIconSize(QSize(64, 64));
    widgets.mtime = new QLabel(tr("today"), parent);
    widgets.mtime->setObjectName(prefix + QStringLiteral("Mtime"));
    widgets.size = new QLabel(tr("0 byte"), parent);
    widgets.size->setObjectName(prefix + QStringLiteral("Size"));
    widgets.link = new QLabel(linkText, parent);
    widgets.link->setObjectName(prefix + QStringLiteral("Link"));
    // The label opens a clicked link itself, so no handler is connected for it.
    widgets.link->setOpenExternalLinks(true);
    return widgets;
}

// Arranges the widgets in a layout that has no parent yet. The caller must add it to another
// layout, which then takes ownership.
QHBoxLayout *ConflictDialog::VersionWidgets::row(
    const char *rowName, const char *buttonColumnName, const char *labelColumnName, int labelSpacing) const
{
    auto *row = new QHBoxLayout;
    row->setObjectName(QString::fromLatin1(rowName));
    auto *buttonColumn = new QVBoxLayout;
    buttonColumn->setObjectName(QString::fromLatin1(buttonColumnName));
    buttonColumn->addWidget(button);
    buttonColumn->addStretch();
    auto *labelColumn = new QVBoxLayout;
    labelColumn->setObjectName(QString::fromLatin1(labelColumnName));
    // A negative value keeps the style's own spacing; 0 is a real value and puts the labels
    // directly under each other.
    if (labelSpacing >= 0) {
        labelColumn->setSpacing(labelSpacing);
    }
    labelColumn->addWidget(mtime);
    labelColumn->addWidget(size);
    labelColumn->addWidget(link);
    // The stretches take up the spare room, which keeps the labels at the top and the whole row to
    // the left.
    labelColumn->addStretch(1);
    row->addLayout(buttonColumn);
    row->addLayout(labelColumn);
    row->addStretch();
    return row;
}

// Reads the file's state afresh on each call. The paths are not watched, so a later change on disk
// shows only after another call.
void ConflictDialog::VersionWidgets::show(
    const QString &path, const QString &linkText, const QMimeType &mime, const QLocale &locale) const
{
    const QFileInfo info(path);
    const auto url = Utility::escape(QUrl::fromLocalFile(path).toString());
    // Both markers are filled in one call, so a percent sequence inside the URL is never taken for
    // a marker. The link text is escaped because the label shows it as markup.
    link->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(url, linkText.toHtmlEscaped()));
    // A missing file or an empty path gives an invalid time, shown as an empty label.
    const auto modified = info.fileTime(QFileDevice::FileModificationTime);
    mtime->setText(modified.isValid() ? modified.toString(Qt::TextDate) : QString());
    // Counts in units of 1024 with two decimals: 1536 bytes read as 1.50 KiB, with the decimal
    // sign of the locale. A missing file counts as 0.
    size->setText(locale.formattedDataSize(info.exists() ? info.size() : 0, 2, QLocale::DataSizeIecFormat));
    button->setIcon(QIcon::hasThemeIcon(mime.iconName()) ? QIcon::fromTheme(mime.iconName())
                                                          : QIcon(fallbackFileIcon));
}

// The prefix "local" gives the object names "localVersionRadio", "localVersionButton" and so on.
ConflictDialog::VersionGroup ConflictDialog::buildGroup(
    const QString &prefix, const QString &checkText, const QString &linkText)
{
    VersionGroup group;
    // A check box, so that both versions can be ticked together, which stands for keeping both.
    group.check = new QCheckBox(checkText, this);
    group.check->setObjectName(prefix + QStringLiteral("VersionRadio"));
    // Assigns only the base part of the group; the check box set above is kept.
    static_cast<VersionWidgets &>(group) = VersionWidgets::create(this, prefix + QStringLiteral("Version"), linkText);
    group.button->setToolTip(tr("Click to open the file"));
    group.button->setAutoRaise(true);
    return group;
}

// Must run once, before any other use of the widgets. It ends by connecting the button box, whose
// OK goes to this class's accept and not straight to closing.
void ConflictDialog::buildForm()
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("Quarn__ConflictDialog"));
    }
    setWindowTitle(tr("Sync Conflict"));
    resize(504, 407);

    auto *outer = new QVBoxLayout(this);
    outer->setObjectName(QStringLiteral("verticalLayout_7"));
    // The marker stays in the text until setBaseFilename puts a name in.
    _conflictMessage = new QLabel(tr("Conflicting versions of %1."), this);
    _conflictMessage->setObjectName(QStringLiteral("conflictMessage"));
    outer->addWidget(_conflictMessage);

    auto *middle = new QVBoxLayout;
    middle->setObjectName(QStringLiteral("verticalLayout_8"));
    middle->setSpacing(16);
    auto *label = new QLabel(tr("Which version of the file do you want to keep?<br/>If you select both versions, the "
                                "local file will have a number added to its name."),
        this);
    label->setObjectName(QStringLiteral("label"));
    label->setWordWrap(true);
    middle->addWidget(label);

    auto *groups = new QHBoxLayout;
    groups->setObjectName(QStringLiteral("horizontalLayout_3"));
    groups->setSpacing(16);

    // The link texts still have an unfilled marker; refreshVersionGroups later replaces them whole
    // through show.
    _local = buildGroup(QStringLiteral("local"), tr("Local version"), tr("<a href=\"%1\">Open local version</a>"));
    _remote = buildGroup(QStringLiteral("remote"), tr("Server version"), tr("<a href=\"%1\">Open server version</a>"));

    struct Names
    {
        const char *group, *row, *buttonColumn, *labelColumn;
    };
    const Names localNames { "verticalLayout_5", "horizontalLayout", "verticalLayout_4", "verticalLayout_2" };
    const Names remoteNames { "verticalLayout_6", "horizontalLayout_2", "verticalLayout_3", "verticalLayout" };
    // The pairs hold the addresses of the two members, so the loop lays out the widgets just
    // built. It has to follow both buildGroup calls, as it reads their pointers.
    for (const auto &[group, names] : { std::pair { &_local, localNames }, std::pair { &_remote, remoteNames } }) {
        auto *column = new QVBoxLayout;
        column->setObjectName(QString::fromLatin1(names.group));
        column->addWidget(group->check);
        column->addLayout(group->row(names.row, names.buttonColumn, names.labelColumn, 0));
        groups->addLayout(column);
    }
    middle->addLayout(groups);
    outer->addLayout(middle);

    _buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    outer->addWidget(_buttonBox);
    connect(_buttonBox, &QDialogButtonBox::accepted, this, &ConflictDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QString ConflictDialog::localVersionFilename() const
{
    return _solver->localVersionFilename();
}

QString ConflictDialog::remoteVersionFilename() const
{
    return _solver->remoteVersionFilename();
}

// The name is only for the message; the files themselves are set by the two setters below.
void ConflictDialog::setBaseFilename(const QString &baseFilename)
{
    if (_baseFilename == baseFilename) {
        return;
    }
    _baseFilename = baseFilename;
    // Starts from the translated pattern, not from the label's present text, whose marker is gone
    // after the first name.
    _conflictMessage->setText(tr("Conflicting versions of %1.").arg(_baseFilename));
}

// Touches no widget itself: the display follows through the solver's change signal.
void ConflictDialog::setLocalVersionFilename(const QString &localVersionFilename)
{
    _solver->setLocalVersionFilename(localVersionFilename);
}

void ConflictDialog::setRemoteVersionFilename(const QString &remoteVersionFilename)
{
    _solver->setRemoteVersionFilename(remoteVersionFilename);
}

// Runs for each path that changes, so on the first call the other path may still be empty. Its
// group then shows no time, and the version already set is bold until the second path arrives.
void ConflictDialog::refreshVersionGroups()
{
    const QMimeDatabase mimes;
    const auto localPath = _solver->localVersionFilename();
    const auto remotePath = _solver->remoteVersionFilename();
    _local.show(localPath, tr("Open local version"), mimes.mimeTypeForFile(localPath), locale());
    _remote.show(remotePath, tr("Open server version"), mimes.mimeTypeForFile(remotePath), locale());

    const auto localTime = QFileInfo(localPath).fileTime(QFileDevice::FileModificationTime);
    const auto remoteTime = QFileInfo(remotePath).fileTime(QFileDevice::FileModificationTime);
    // Strict comparison: with 10:00 and 10:05 the later one is bold, with equal times neither is.
    // A valid time wins over a missing one, and two missing times mark nothing.
    const bool localNewer = localTime.isValid() && (!remoteTime.isValid() || localTime > remoteTime);
    const bool remoteNewer = remoteTime.isValid() && (!localTime.isValid() || remoteTime > localTime);
    auto setBold = [](QLabel *label, bool bold) {
        auto font = label->font();
        // Normal weight is set explicitly, so a version that was newer at the last refresh loses
        // its bold.
        font.setWeight(bold ? QFont::Bold : QFont::Normal);
        label->setFont(font);
    };
    setBold(_local.mtime, localNewer);
    setBold(_remote.mtime, remoteNewer);
}

// Follows the same four cases as accept; change them together, or the button promises something
// other than what is done.
void ConflictDialog::refreshAcceptButton()
{
    const bool local = _local.check->isChecked();
    const bool remote = _remote.check->isChecked();
    auto *ok = _buttonBox->button(QDialogButtonBox::Ok);
    ok->setEnabled(local || remote);
    if (local && remote) {
        ok->setText(tr("Keep both versions"));
    } else if (local) {
        ok->setText(tr("Keep local version"));
    } else if (remote) {
        ok->setText(tr("Keep server version"));
    } else {
        ok->setText(tr("Keep selected version"));
    }
}

void ConflictDialog::accept()
{
    const bool local = _local.check->isChecked();
    const bool remote = _remote.check->isChecked();
    ConflictSolver::Solution solution;
    if (local && remote) {
        solution = ConflictSolver::KeepBothVersions;
    } else if (local) {
        solution = ConflictSolver::KeepLocalVersion;
    } else if (remote) {
        solution = ConflictSolver::KeepRemoteVersion;
    } else {
        // Nothing is ticked, so there is nothing to do and the dialog stays open. Leaving here
        // also means that solution always has a value when it is used below.
        return;
    }
    // When the solver returns false the dialog stays open with the boxes as they were, so the user
    // can try again or choose differently.
    if (_solver->exec(solution)) {
        QDialog::accept();
    }
}

} // namespace Quarn
