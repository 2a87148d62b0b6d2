#include "invalidfilenamedialog.h"
#include "guiutility.h"
#include "utility.h"

#include "account.h"
#include "capabilities.h"
#include "filenamecheck.h"
#include "filesystembase.h"
#include "lscoljob.h"
#include "movejob.h"
#include "propfindjob.h"
#include "remotepermissions.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QPushButton>
#include <QVBoxLayout>

namespace Quarn {

Q_LOGGING_CATEGORY(lcInvalidFilenameDialog, "brelmont.gui.invalidfilenamedialog", QtInfoMsg)

namespace {
    QPalette errorPalette(const QPalette &base)
    {
        QPalette palette = base;
        palette.setColor(QPalette::Active, QPalette::WindowText, QColor(255, 0, 0, 200));
        palette.setColor(QPalette::Inactive, QPalette::WindowText, QColor(255, 0, 0, 200));
        palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(255, 255, 255, 115));
        return palette;
    }

    const char *connectionError = QT_TRANSLATE_NOOP(
        "Quarn::InvalidFilenameDialog", "Could not rename file. Please make sure you are connected to the server.");
} // namespace

InvalidFilenameDialog::InvalidFilenameDialog(AccountPtr account, const QString &folderPath, const QString &remotePath,
    const QString &filePath, FilePresence filePresence, NameRestriction nameRestriction, QWidget *parent)
    : QDialog(parent)
    , _account(std::move(account))
    , _folderPath(folderPath)
    , _remotePath(remotePath)
    , _filePath(filePath)
    , _filePresence(filePresence)
{
    buildForm();
    _relativeDir = FileNameCheck::folderRelativeDirectory(_folderPath, _filePath);
    _originalFileName = QFileInfo(_filePath).fileName();
    _oldName = _relativeDir + _originalFileName;

    auto *ok = _buttonBox->button(QDialogButtonBox::Ok);
    ok->setEnabled(false);
    ok->setText(tr("Rename file"));

    // The name as the logs write it: a line break or a tab in it would not show in the window.
    const auto shownOldName = Utility::visibleControlCharacters(_oldName);
    if (nameRestriction == NameRestriction::SystemRestriction) {
        _descriptionLabel->setText(tr("The file \"%1\" could not be synced because the name contains characters "
                                      "which are not allowed on this system.")
                                       .arg(shownOldName));
        // A line break is not among the characters the other systems refuse: the window names what is wrong.
        if (const auto lineBreaks = FileNameCheck::lineBreaks(_originalFileName); !lineBreaks.isEmpty()) {
            _explanationLabel->setText(
                tr("The following character is not allowed on the system: line break (%1)").arg(lineBreaks));
        } else {
            _explanationLabel->setText(tr("The following characters are not allowed on the system: \\ / : ? * \"  < "
                                          "> | leading/trailing spaces"));
        }
    } else if (nameRestriction == NameRestriction::ServerRestriction) {
        _descriptionLabel->setText(tr("The file \"%1\" could not be synced because the name contains characters "
                                      "which are not allowed on the server.")
                                       .arg(shownOldName));
        const auto capabilities = _account->capabilities();
        QStringList lines;
        const std::pair<QStringList, QString> parts[] = {
            { capabilities.forbiddenFilenameCharacters(), tr("The following characters are not allowed: %1") },
            { capabilities.forbiddenFilenameBasenames(), tr("The following basenames are not allowed: %1") },
            { capabilities.forbiddenFilenames(), tr("The following filenames are not allowed: %1") },
            { capabilities.forbiddenFilenameExtensions(), tr("The following file extensions are not allowed: %1") },
        };
        for (const auto &[list, text] : parts) {
            if (!list.isEmpty()) {
                lines << text.arg(list.join(QLatin1Char(' ')));
            }
        }
        _explanationLabel->setText(lines.join(QLatin1Char('\n')));
    }

    _filenameLineEdit->setText(FileNameCheck::proposedName(_originalFileName));
    connect(_buttonBox, &QDialogButtonBox::accepted, this, &InvalidFilenameDialog::accept);
    connect(_buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    _errorLabel->setText(tr("Checking rename permissions …"));
    ok->setEnabled(false);
    _filenameLineEdit->setEnabled(false);
    connect(_filenameLineEdit, &QLineEdit::textChanged, this, &InvalidFilenameDialog::validateNewFilename);

    if (_filePresence == FilePresence::LocalOnly) {
        allowRename();
    } else {
        checkPermissions();
    }
}

InvalidFilenameDialog::~InvalidFilenameDialog() = default;

void InvalidFilenameDialog::buildForm()
{
    if (objectName().isEmpty()) {
        setObjectName(QStringLiteral("Quarn__InvalidFilenameDialog"));
    }
    setWindowTitle(tr("Invalid filename"));
    resize(607, 192);
    auto *layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    // A long name or a long list of the server's refused characters wraps instead of widening the window.
    auto label = [this, layout](const char *name, const QString &text) {
        auto *added = Utility::addPlainTextLabel(this, layout, name, text);
        added->setWordWrap(true);
        return added;
    };
    _descriptionLabel = label("descriptionLabel",
        tr("The file could not be synced because it contains characters which are not allowed on this system."));
    _explanationLabel = label("explanationLabel", tr("Error"));
    label("label", tr("Please enter a new name for the file:"));
    _filenameLineEdit = new QLineEdit(this);
    _filenameLineEdit->setObjectName(QStringLiteral("filenameLineEdit"));
    _filenameLineEdit->setPlaceholderText(tr("New filename"));
    layout->addWidget(_filenameLineEdit);
    _errorLabel = label("errorLabel", QString());
    _errorLabel->setPalette(errorPalette(_errorLabel->palette()));
    _buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    _buttonBox->setObjectName(QStringLiteral("buttonBox"));
    layout->addWidget(_buttonBox);
}

QString InvalidFilenameDialog::serverPath(const QString &relativeName) const
{
    const auto folder = _remotePath.endsWith(QLatin1Char('/')) ? _remotePath : _remotePath + QLatin1Char('/');
    return QDir::cleanPath(folder + relativeName);
}

int InvalidFilenameDialog::httpStatus(QNetworkReply *reply)
{
    return reply ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

void InvalidFilenameDialog::checkPermissions()
{
    auto *job = new PropfindJob(_account, serverPath(_oldName));
    job->setProperties(
        { QByteArray(kqPropertyNamespace) + ":permissions", QByteArray(bmPropertyNamespace) + ":is-mount-root" });
    connect(job, &PropfindJob::result, this, [this](const QVariantMap &values) {
        if (values.contains(QStringLiteral("permissions"))) {
            const auto permissions = RemotePermissions::fromServerString(
                values.value(QStringLiteral("permissions")).toString(), RemotePermissions::WithoutMountRootProperty,
                QMap<QString, QString>());
            if (!permissions.hasPermission(RemotePermissions::Renamable)
                || !permissions.hasPermission(RemotePermissions::Movable)) {
                _errorLabel->setText(tr("You don't have the permission to rename this file. Please ask the author "
                                        "of the file to rename it."));
                return;
            }
        }
        allowRename();
    });
    connect(job, &PropfindJob::finishedWithError, this, [this](QNetworkReply *reply) {
        const auto status = httpStatus(reply);
        if (status == 404) {
            allowRename();
            return;
        }
        _errorLabel->setText(tr("Failed to fetch permissions with error %1").arg(status));
    });
    job->start();
}

void InvalidFilenameDialog::allowRename()
{
    _filenameLineEdit->setEnabled(true);
    _filenameLineEdit->selectAll();
    // "Rename file" is offered only for a name it can rename to: the unchanged name of a file refused for its
    // characters is not one, and the window says why.
    validateNewFilename(_filenameLineEdit->text());
}

bool InvalidFilenameDialog::showSpacesWarning(const QString &text)
{
    const auto warning = FileNameCheck::spacesWarning(text);
    if (warning.isEmpty()) {
        return false;
    }
    _errorLabel->setText(warning);
    return true;
}

void InvalidFilenameDialog::validateNewFilename(const QString &text)
{
    // As the rename takes it: without the blanks at either end.
    const bool acceptable = FileNameCheck::isAcceptable(text.trimmed(), _originalFileName);
    const auto illegal = FileNameCheck::forbiddenCharacters(text);
    // The name as it was, refused for another reason than its characters, only needs another one.
    const bool onlyUnchanged
        = text.trimmed() == _originalFileName && illegal.isEmpty() && !text.endsWith(QLatin1Char('.'));
    _errorLabel->setText(QString());
    if (!showSpacesWarning(text) && !acceptable && !onlyUnchanged) {
        _errorLabel->setText(tr("Filename contains illegal characters: %1").arg(illegal));
    }
    _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(acceptable);
}

void InvalidFilenameDialog::showError(const QString &text)
{
    _errorLabel->setText(text);
}

void InvalidFilenameDialog::accept()
{
    const auto name = _filenameLineEdit->text().trimmed();
    if (!FileNameCheck::isAcceptable(name, _originalFileName)) {
        return;
    }
    _newName = _relativeDir + name;

    // Only the server's "not found" makes a name free or a file local-only: a server that cannot be reached
    // says nothing about either, and nothing is renamed then.
    auto *newNameCheck = new PropfindJob(_account, serverPath(_newName));
    connect(newNameCheck, &PropfindJob::result, this, [this] {
        _errorLabel->setText(tr("Cannot rename file because a file with the same name does already exist on the "
                                "server. Please pick another name."));
        _buttonBox->button(QDialogButtonBox::Ok)->setEnabled(false);
    });
    connect(newNameCheck, &PropfindJob::finishedWithError, this, [this](QNetworkReply *reply) {
        if (httpStatus(reply) != 404) {
            qCWarning(lcInvalidFilenameDialog) << "Could not check the new name" << _newName << httpStatus(reply);
            showError(tr(connectionError));
            return;
        }
        auto *oldNameCheck = new PropfindJob(_account, serverPath(_oldName));
        connect(oldNameCheck, &PropfindJob::result, this, &InvalidFilenameDialog::renameOnServer);
        connect(oldNameCheck, &PropfindJob::finishedWithError, this, [this](QNetworkReply *reply) {
            if (httpStatus(reply) != 404) {
                qCWarning(lcInvalidFilenameDialog) << "Could not check the old name" << _oldName << httpStatus(reply);
                showError(tr(connectionError));
                return;
            }
            renameLocally();
        });
        oldNameCheck->start();
    });
    newNameCheck->start();
}

void InvalidFilenameDialog::renameOnServer()
{
    // The destination is made of decoded parts; the job encodes it once.
    const auto destination = QDir::cleanPath(_account->davUrl().path(QUrl::FullyDecoded) + QLatin1Char('/')
        + serverPath(_newName));
    auto *job = new MoveJob(_account, serverPath(_oldName), destination, this);
    connect(job, &MoveJob::finishedSignal, this, [this, job] {
        if (job->reply() && job->reply()->error() == QNetworkReply::NoError) {
            QDialog::accept();
            return;
        }
        showError(tr(connectionError));
    });
    job->start();
}

void InvalidFilenameDialog::renameLocally()
{
    const auto from = QDir::cleanPath(_folderPath + _oldName);
    const auto to = QDir::cleanPath(_folderPath + _newName);
    QString error;
    if (FileSystem::rename(from, to, &error)) {
        QDialog::accept();
        return;
    }
    showError(tr("Could not rename local file. %1").arg(error));
}

void InvalidFilenameDialog::useInvalidName()
{
    emit acceptedInvalidName(_filePath);
}

} // namespace Quarn
