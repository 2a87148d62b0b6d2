/*
 * Builds the rename form in code and drives one rename through _solver. The constructor creates
 * the widgets, fills in both files' details, connects the solver's signals and last asks whether
 * renaming is allowed; the name field and the OK button stay disabled until the solver says yes.
 * Each edit goes through validateNewFilename, which sets the message and the OK button. OK leads
 * to accept, which checks the name again and hands the solver a path relative to the sync folder.
 * The dialog closes as accepted only when the solver reports done, after successfulRename has
 * carried the new server path out.
 */
#include "caseclashfilenamedialog.h"

#include "account.h"
#include "conflictdialog.h"
#include "filenamecheck.h"
#include "filesystembase.h"
#include "guiutility.h"
#include "utility.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QMimeDatabase>
#include <QPushButton>
#include <QSysInfo>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace Quarn {

// The threshold is info, so the debug lines in this file stay silent until a logging rule enables
// the category.
Q_LOGGING_CATEGORY(lcCaseClashConflictDialog, "brelmont.sync.caseclash.dialog", QtInfoMsg)

namespace {

    // The solver expects "/" for the account's root, else the server folder with a trailing "/".
    QString solverRemotePath(const QString &remotePath)
    {
        if (remotePath.isEmpty() || remotePath == QStringLiteral("/")) {
            return QStringLiteral("/");
        }
        // "Docs" and "Docs/" both become "Docs/", so callers may pass either form.
        return remotePath.endsWith(QLatin1Char('/')) ? remotePath : remotePath + QLatin1Char('/');
    }

    // Works on a copy, so all other colours of the label stay as they were. Active and inactive
    // get the same red, which keeps the message from changing colour when the window loses focus.
    QPalette errorPalette(const QPalette &base)
    {
        QPalette palette = base;
        palette.setColor(QPalette::Active, QPalette::WindowText, QColor(255, 0, 0, 200));
        palette.setColor(QPalette::Inactive, QPalette::WindowText, QColor(255, 0, 0, 200));
        palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 255, 255, 115));
        return palette;
    }
} // namespace

// _solver is declared before the other members and so is built first. Its arguments must come from
// the constructor's parameters: _remotePath or _folderPath would not be initialised yet.
CaseClashFilenameDialog::CaseClashFilenameDialog(AccountPtr account, SyncJournalDb *journal,
    const QString &folderPath, const QString &remotePath, const QString &conflictFilePath,
    const QString &conflictTaggedPath, QWidget *parent)
    : QDialog(parent)
    , _solver(conflictFilePath, conflictTaggedPath, solverRemotePath(remotePath), folderPath, account, journal)
    , _account(account)
    , _folderPath(folderPath)
    , _remotePath(remotePath)
    , _conflictPath(conflictFilePath)
{
    // The directory part is joined to file names without a separator, here and in accept, so it
    // has to end with "/" whenever it is not empty.
    _folderRelativeDir = FileNameCheck::folderRelativeDirectory(_folderPath, _conflictPath);
    _folderRelativePath = _folderRelativeDir + QFileInfo(_conflictPath).fileName();

    // Has to come before anything below: until it has run, all the widget pointers are null.
    buildForm();
    auto *ok = _buttonBox->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    ok->setText(tr("Rename file"));

    _descriptionLabel->setText(tr("The file \"%1\" could not be synced because of a case clash conflict with an "
                                  "existing file on this system.")
                                   .arg(_folderRelativePath));
    _explanationLabel->setText(tr("%1 does not support equal file names with only letter casing differences.")
                                   .arg(QSysInfo::prettyProductName()));
    // Set before textChanged is connected, so filling in the current name does not run the
    // validation or touch the OK button.
    _filenameLineEdit->setText(QFileInfo(_conflictPath).fileName());

    // Empty when no entry in the folder clashes; the group then shows no name, no time and a size
    // of zero.
    const auto existingFile = caseClashConflictFile(_conflictPath);
    updateFileWidgetGroup(existingFile, tr("Open existing file"), _localVersionFilename, _localVersionLink,
        _localVersionMtime, _localVersionSize, _localVersionButton);
    updateFileWidgetGroup(conflictTaggedPath, tr("Open clashing file"), _remoteVersionFilename, _remoteVersionLink,
        _remoteVersionMtime, _remoteVersionSize, _remoteVersionButton);
    // Replaces the tagged local name that the call above has just put there, so the user sees the
    // name the file has on the server. Time, size and link still belong to the tagged copy. Moving
    // this line before the call would lose it.
    _remoteVersionFilename->setText(QFileInfo(_conflictPath).fileName());
    adjustSize();

    connect(_buttonBox, &QDialogButtonBox::accepted, this, &CaseClashFilenameDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The path is captured by value, since the local variable is gone by the time the button is
    // clicked. The same holds for the reference parameter captured below.
    connect(_localVersionButton, &QToolButton::clicked, this,
        [existingFile] { QDesktopServices::openUrl(QUrl::fromLocalFile(existingFile)); });
    connect(_remoteVersionButton, &QToolButton::clicked, this,
        [conflictTaggedPath] { QDesktopServices::openUrl(QUrl::fromLocalFile(conflictTaggedPath)); });

    _errorLabel->setText(QString());
    ok->setEnabled(false);
    _filenameLineEdit->setEnabled(false);

    connect(_filenameLineEdit, &QLineEdit::textChanged, this, &CaseClashFilenameDialog::validateNewFilename);
    connect(&_solver, &CaseClashConflictSolver::errorStringChanged, this,
        [this] { _errorLabel->setText(_solver.errorString()); });
    // The solver's answer unlocks the form. The old No button goes first, so repeated answers
    // never leave two. OK is enabled here without looking at the text, which is why accept checks
    // the name itself.
    connect(&_solver, &CaseClashConflictSolver::allowedToRenameChanged, this, [this] {
        removeNoButton();
        if (_solver.allowedToRename()) {
            _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(true);
            _filenameLineEdit->setEnabled(true);
            // With the whole name selected, the first key typed replaces it.
            _filenameLineEdit->selectAll();
        } else {
            // A click on No makes the button box emit rejected, which closes the dialog like
            // Cancel.
            _buttonBox->addButton(QDialogButtonBox::No);
        }
    });
    // The dialog stays open after a failure. The next edit to an acceptable name enables OK again
    // through validateNewFilename.
    connect(&_solver, &CaseClashConflictSolver::failed, this,
        [this] { _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false); });
    connect(&_solver, &CaseClashConflictSolver::done, this, [this] {
        emit successfulRename(newRemotePath());
        // The base class version must be named: a plain accept() would call this class's override
        // and start another rename instead of closing.
        QDialog::accept();
    });

    // Comes last so that an answer given during this very call already finds its handlers
    // connected.
    _solver.checkIfAllowedToRename();
}

CaseClashFilenameDialog::~CaseClashFilenameDialog() = default;

// Creates every widget with the dialog as parent, which therefore owns them, and stores the ones
// needed later in the members. Texts set here are placeholders where the constructor fills in the
// real ones.
void CaseClashFilenameDialog::buildForm()
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("Quarn__CaseClashFilenameDialog"));
    }
    setWindowTitle(tr("Case Clash Conflict"));
    resize(451, 349);

    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    // Leaves the text format at its default, so it suits fixed captions; the error label made with
    // it is switched to plain text separately.
    auto label = [this](const char *name, const QString &text) {
        auto *l = new QLabel(text, this);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };

    // Names come from the server and the disk: never rich text.
    _descriptionLabel = Utility::addPlainTextLabel(this, layout, "descriptionLabel",
        tr("The file could not be synced because it generates a case clash conflict with an existing file on this "
           "system."));
    _descriptionLabel->setWordWrap(true);
    _explanationLabel = Utility::addPlainTextLabel(this, layout, "explanationLabel", tr("Error"));

    auto *groups = new QHBoxLayout;
    groups->setObjectName(QStringLiteral("horizontalLayout"));
    // One row of the table describes one file's column. The double pointers are the addresses of
    // the dialog's members, still null at this point, so that the loop can store the new widgets
    // in them.
    struct Group
    {
        const char *column, *caption, *captionText, *row, *buttonColumn, *labelColumn;
        QLabel **filename;
        QToolButton **button;
        QLabel **mtime;
        QLabel **size;
        QLabel **link;
        const char *prefix;
        QString linkText;
    };
    const Group all[] = {
        { "verticalLayout_3", "label_2", "Existing file", "horizontalLayout_3", "verticalLayout_4", "verticalLayout_5",
            &_localVersionFilename, &_localVersionButton, &_localVersionMtime, &_localVersionSize, &_localVersionLink,
            "localVersion", tr("Open existing file") },
        { "verticalLayout_6", "label_5", "Case clashing file", "horizontalLayout_4", "verticalLayout_7",
            "verticalLayout_8", &_remoteVersionFilename, &_remoteVersionButton, &_remoteVersionMtime,
            &_remoteVersionSize, &_remoteVersionLink, "remoteVersion", tr("Open clashing file") },
    };
    for (const auto &group : all) {
        const auto prefix = QString::fromLatin1(group.prefix);
        auto *column = new QVBoxLayout;
        column->setObjectName(QString::fromLatin1(group.column));
        column->addWidget(label(group.caption, tr(group.captionText)));
        *group.filename = new QLabel(prefix == QLatin1String("localVersion") ? tr("file A") : tr("file B"), this);
        (*group.filename)->setObjectName(prefix + QStringLiteral("Filename"));
        (*group.filename)->setTextFormat(Qt::PlainText);
        column->addWidget(*group.filename);
        // The prefix yields the object names: "localVersion" gives "localVersionButton",
        // "localVersionMtime", "localVersionSize" and "localVersionLink".
        const auto widgets = ConflictDialog::VersionWidgets::create(this, prefix, group.linkText);
        *group.button = widgets.button;
        *group.mtime = widgets.mtime;
        *group.size = widgets.size;
        *group.link = widgets.link;
        column->addLayout(widgets.row(group.row, group.buttonColumn, group.labelColumn));
        groups->addLayout(column);
    }
    layout->addLayout(groups);

    Utility::addPlainTextLabel(this, layout, "label", tr("Please enter a new name for the clashing file:"));
    _filenameLineEdit = new QLineEdit(this);
    _filenameLineEdit->setObjectName(QStringLiteral("filenameLineEdit"));
    _filenameLineEdit->setPlaceholderText(tr("New filename"));
    layout->addWidget(_filenameLineEdit);
    _errorLabel = label("errorLabel", QString());
    _errorLabel->setTextFormat(Qt::PlainText);
    _errorLabel->setPalette(errorPalette(_errorLabel->palette()));
    layout->addWidget(_errorLabel);
    _buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(_buttonBox);
}

// Compares path's name with each entry of its directory, in name order, and returns the first
// match. Path itself need not exist.
QString CaseClashFilenameDialog::caseClashConflictFile(const QString &path)
{
    // Only the file's own folder: a clash is between names of one directory.
    const QFileInfo info(path);
    const bool pathIsDir = FileSystem::isDir(info.absoluteFilePath());
    const auto fileName = info.fileName();
    // Hidden and system entries are listed too, since their names can clash as well.
    const auto entries = QDir(info.absolutePath())
                             .entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                 QDir::Name);
    for (const auto &entry : entries) {
        qCDebug(lcCaseClashConflictDialog) << "visiting" << entry.filePath();
        // The test works one way: for a file, directories are passed over, but for a directory,
        // files are still compared.
        if (entry.isDir() && !pathIsDir) {
            continue;
        }
        const auto name = entry.fileName();
        // Both comparisons are needed. For "Report.txt", the entry "report.txt" matches, while
        // "Report.txt" itself passes the first test and is dropped by the second.
        if (name.compare(fileName, Qt::CaseInsensitive) == 0 && name.compare(fileName, Qt::CaseSensitive) != 0) {
            return entry.filePath();
        }
    }
    return {};
}

// Writes only to the widgets passed in, which is how one method serves both columns and can be
// const.
void CaseClashFilenameDialog::updateFileWidgetGroup(const QString &filePath, const QString &linkText,
    QLabel *filenameLabel, QLabel *linkLabel, QLabel *mtimeLabel, QLabel *sizeLabel, QToolButton *button) const
{
    const QFileInfo info(filePath);
    const auto name = filePath.isEmpty() ? QString() : info.fileName();
    // The type comes from the clashing file's name for both groups, whatever filePath is, so both
    // show the same icon. Matching by extension does not need the file to exist.
    const auto mime = QMimeDatabase().mimeTypeForFile(_conflictPath, QMimeDatabase::MatchExtension);

    filenameLabel->setText(name);
    // Only borrows the widgets for the call. The three labels have the same type, so a swapped
    // order would compile and fill the wrong ones.
    const ConflictDialog::VersionWidgets widgets { button, mtimeLabel, sizeLabel, linkLabel };
    widgets.show(filePath, linkText, mime, locale());

    qCDebug(lcCaseClashConflictDialog) << filePath << info.exists() << name << mtimeLabel->text()
                                       << sizeLabel->text() << linkLabel->text() << mime.name();
}

void CaseClashFilenameDialog::removeNoButton()
{
    // Setting the standard buttons anew would make a new OK button, without its text and state.
    if (auto *no = _buttonBox->button(QDialogButtonBox::No)) {
        // The box gives the button up without deleting it, so it has to be deleted here.
        _buttonBox->removeButton(no);
        delete no;
    }
}

// Tells the caller whether the error label now holds a warning. The No button is removed in either
// case.
bool CaseClashFilenameDialog::showSpacesWarning(const QString &text)
{
    removeNoButton();
    const auto warning = FileNameCheck::spacesWarning(text);
    if (warning.isEmpty()) {
        return false;
    }
    _errorLabel->setText(warning);
    return true;
}

// Message and button are decided apart: a warning about spaces does not disable OK by itself, only
// isAcceptable does.
void CaseClashFilenameDialog::validateNewFilename(const QString &text)
{
    const bool acceptable = FileNameCheck::isAcceptable(text, QFileInfo(_conflictPath).fileName());
    // Clears what the previous text, or a failed attempt, left behind.
    _errorLabel->setText(QString());
    // showSpacesWarning has to be the first operand: it must run for acceptable names too, and the
    // other order would skip it for them.
    if (!showSpacesWarning(text) && !acceptable) {
        _errorLabel->setText(tr("Filename contains illegal characters: %1").arg(FileNameCheck::forbiddenCharacters(text)));
    }
    _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(acceptable);
}

// Starts the rename but does not close the dialog; that is left to the solver's done signal.
void CaseClashFilenameDialog::accept()
{
    // Spaces around the name are dropped, so " a.txt " is sent as "a.txt". The check below is
    // repeated because the validation while typing saw the untrimmed text.
    const auto name = _filenameLineEdit->text().trimmed();
    if (!FileNameCheck::isAcceptable(name, QFileInfo(_conflictPath).fileName())) {
        return;
    }
    // Stored before the solver starts, because the done handler builds the new server path from
    // it. With the directory "a/b/" and the name "c.txt" it is "a/b/c.txt".
    _newRelativePath = _folderRelativeDir + name;
    _solver.solveConflict(_newRelativePath);
}

// Valid only once accept has stored the new relative path. For "a/c.txt", the root gives
// "/a/c.txt" and "/Docs" gives "/Docs/a/c.txt"; a server folder without a leading "/" does not get
// one.
QString CaseClashFilenameDialog::newRemotePath() const
{
    if (_remotePath.isEmpty() || _remotePath == QStringLiteral("/")) {
        return QLatin1Char('/') + _newRelativePath;
    }
    return (_remotePath.endsWith(QLatin1Char('/')) ? _remotePath : _remotePath + QLatin1Char('/')) + _newRelativePath;
}

} // namespace Quarn
