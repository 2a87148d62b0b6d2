/*
 * Asks for a folder name and creates that folder below the destination. The constructor proposes a
 * free name, each change of the text runs the check again and shows or hides the warning, and
 * accept() repeats the check before it touches the disk. Only a successful creation emits
 * folderCreated() and closes the dialog with OK.
 */
#include "foldercreationdialog.h"

#include "userprompt.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcFolderCreation, "brelmont.gui.foldercreation", QtInfoMsg)

namespace Quarn {

FolderCreationDialog::FolderCreationDialog(const QString &destination, QWidget *parent)
    : QDialog(parent)
    , _destination(destination)
    , _nameEdit(new QLineEdit(this))
    , _errorLabel(new QLabel(this))
    , _buttonBox(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this))
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("Quarn__FolderCreationDialog"));
    }
    resize(355, 138);
    setWindowTitle(tr("Create new folder"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    _nameEdit->setObjectName(QStringLiteral("newFolderNameEdit"));
    _nameEdit->setGeometry(20, 30, 321, 22);
    _nameEdit->setPlaceholderText(tr("Enter folder name"));
    _errorLabel->setObjectName(QStringLiteral("labelErrorMessage"));
    _errorLabel->setGeometry(20, 60, 321, 16);
    _errorLabel->setTextFormat(Qt::PlainText);
    _errorLabel->setStyleSheet(QStringLiteral("color: rgb(255, 0, 0)"));
    _errorLabel->setText(tr("Folder already exists"));
    _errorLabel->hide();
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    _buttonBox->setGeometry(0, 90, 341, 32);
    connect(_buttonBox, &QDialogButtonBox::accepted, this, &FolderCreationDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected before the proposal is set: setText() below then runs the check on the proposal
    // and replaces the label's starting text.
    connect(_nameEdit, &QLineEdit::textChanged, this, &FolderCreationDialog::slotNewFolderNameEditTextEdited);

    const QString base = tr("New folder");
    QString proposal;
    if (!exists(base)) {
        proposal = base;
    } else {
        // Numbering starts at 2: with "New folder" and "New folder (2)" taken, n = 3 gives "New
        // folder (3)". When the numbers up to maximumProposals are taken, the proposal stays
        // empty.
        for (int n = 2; n <= maximumProposals && proposal.isEmpty(); ++n) {
            const QString candidate = base + QStringLiteral(" (%1)").arg(n);
            if (!exists(candidate)) {
                proposal = candidate;
            }
        }
    }
    _nameEdit->setText(proposal);
    _nameEdit->setFocus();
    _nameEdit->selectAll();
}

FolderCreationDialog::~FolderCreationDialog() = default;

QString FolderCreationDialog::folderName() const
{
    return _nameEdit->text();
}

QString FolderCreationDialog::pathOf(const QString &name) const
{
    return _destination + QLatin1Char('/') + name;
}

bool FolderCreationDialog::exists(const QString &name) const
{
    return QFileInfo(pathOf(name)).isDir();
}

QString FolderCreationDialog::problemWith(const QString &name) const
{
    if (name.isEmpty() || exists(name)) {
        return tr("Folder already exists");
    }
    // mkdir() gets the name relative to the destination, so a separator or ".." would lead to
    // another place than one new folder directly inside it.
    if (name == QStringLiteral(".") || name == QStringLiteral("..") || name.contains(QLatin1Char('/'))
        || name.contains(QChar(0))) {
        return tr("Enter the name of one folder, without \"/\"");
    }
    return {};
}

void FolderCreationDialog::slotNewFolderNameEditTextEdited()
{
    const QString name = _nameEdit->text();
    // An empty field shows no message while the user types, though accept() still refuses it.
    const QString problem = name.isEmpty() ? QString() : problemWith(name);
    _errorLabel->setText(problem);
    _errorLabel->setVisible(!problem.isEmpty());
}

void FolderCreationDialog::accept()
{
    const QString name = _nameEdit->text();
    // Checked afresh, as the disk may have changed since the last key press.
    const QString problem = problemWith(name);
    if (!problem.isEmpty()) {
        _errorLabel->setText(problem);
        _errorLabel->show();
        return;
    }
    const QString fullPath = pathOf(name);
    // mkdir() makes one level only: a destination that has gone meanwhile ends in the error below
    // and is not created again.
    if (!QDir(_destination).mkdir(name)) {
        qCWarning(lcFolderCreation) << "Could not create" << fullPath;
        UserPrompt::Question question;
        question.icon = QMessageBox::Critical;
        question.title = tr("Error");
        question.text = tr("Could not create a folder! Check your write permissions.");
        question.parent = this;
        UserPrompt::ask(question);
        // Open still, for another name or Cancel.
        return;
    }
    // Emitted before the dialog closes, when the folder already exists on disk for the receivers.
    Q_EMIT folderCreated(fullPath);
    QDialog::accept();
}

} // namespace Quarn
