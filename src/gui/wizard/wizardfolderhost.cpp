#include "wizardfolderhost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcWizardFolderHost, "brelmont.gui.wizard.folderhost", QtInfoMsg)

namespace {
WizardFolderHost *installedHost = nullptr;

// The nearest folder of the path that exists, or an empty string.
QString nearestExisting(const QString &path)
{
    QString current = QDir::cleanPath(path);
    while (!current.isEmpty()) {
        if (QFileInfo::exists(current)) {
            return current;
        }
        const auto parent = QFileInfo(current).path();
        if (parent == current) {
            return {};
        }
        current = parent;
    }
    return {};
}
} // namespace

WizardFolderHost::~WizardFolderHost() = default;

WizardFolderHost *WizardFolderHost::instance()
{
    static WizardFolderHost defaultHost;
    return installedHost ? installedHost : &defaultHost;
}

void WizardFolderHost::setInstance(WizardFolderHost *host)
{
    installedHost = host;
}

QString WizardFolderHost::findGoodPathForNewSyncFolder(
    const QString &basePath, const QUrl &serverUrl, bool allowExisting) const
{
    for (int attempt = 1; attempt <= 100; ++attempt) {
        const auto candidate = attempt == 1 ? basePath : basePath + QString::number(attempt);
        if (checkPathValidityForNewFolder(candidate, serverUrl).isEmpty()
            && (allowExisting || !QFileInfo::exists(candidate))) {
            return candidate;
        }
    }
    return basePath;
}

QString WizardFolderHost::checkPathValidityForNewFolder(const QString &path, const QUrl &) const
{
    const auto native = QDir::toNativeSeparators(path);
    if (path.isEmpty()) {
        return QCoreApplication::translate(
            "FolderMan", "Please choose a different location. The selected folder isn't valid.");
    }
    const auto existing = nearestExisting(path);
    if (existing.isEmpty()) {
        return QCoreApplication::translate(
            "FolderMan", "Please choose a different location. The path %1 doesn't exist.")
            .arg(native);
    }
    const QFileInfo info(existing);
    if (!info.isDir()) {
        return QCoreApplication::translate(
            "FolderMan", "Please choose a different location. The path %1 isn't a folder.")
            .arg(QDir::toNativeSeparators(existing));
    }
    if (!info.isWritable()) {
        return QCoreApplication::translate(
            "FolderMan", "Please choose a different location. You don't have enough permissions to write to %1.")
            .arg(QDir::toNativeSeparators(existing));
    }
    return {};
}

bool WizardFolderHost::ignoreHiddenFiles() const
{
    return false;
}

bool WizardFolderHost::showsFoldersInNavigationPane() const
{
    return false;
}

void WizardFolderHost::setSyncEnabled(bool) { }

Folder *WizardFolderHost::addFolder(AccountState *, const FolderDefinition &definition)
{
    qCWarning(lcWizardFolderHost) << "No folder manager to create the sync folder" << definition.localPath;
    return nullptr;
}

void WizardFolderHost::scheduleAllFolders() { }

} // namespace Quarn
