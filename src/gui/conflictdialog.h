#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QDialogButtonBox;
class QHBoxLayout;
class QLabel;
class QLocale;
class QMimeDatabase;
class QMimeType;
class QToolButton;

namespace Quarn {

class ConflictSolver;
class SyncFolders;

// Lets the user settle one sync conflict: the conflict copy (local version) and the base file (server
// version) side by side; the ticked choice goes to a ConflictSolver.
class ConflictDialog : public QDialog
{
    Q_OBJECT

public:
    // The solver reaches the local version from the root of the one of folders that holds it.
    explicit ConflictDialog(const SyncFolders *folders, QWidget *parent = nullptr);
    ~ConflictDialog() override;

    // The widgets that show one version of a file: an icon button and, beside it, the file's modification time,
    // size and a link that opens it. The case-clash dialog shows its two files with them as well.
    struct VersionWidgets
    {
        QToolButton *button = nullptr;
        QLabel *mtime = nullptr;
        QLabel *size = nullptr;
        QLabel *link = nullptr;

        // Widgets on parent named prefix + "Button", "Mtime", "Size" and "Link"; the link reads linkText.
        static VersionWidgets create(QWidget *parent, const QString &prefix, const QString &linkText);
        // The row that holds them, its layouts named as given: the button above a stretch, beside the labels
        // above a stretch, then a stretch. labelSpacing is the space between the labels; -1 leaves the style's.
        [[nodiscard]] QHBoxLayout *row(
            const char *rowName, const char *buttonColumnName, const char *labelColumnName, int labelSpacing = -1) const;
        // Shows the file at path: its modification time, its size (0 when it does not exist), a link to it that
        // reads linkText and the icon of mime (a generic file icon when the theme has none).
        void show(const QString &path, const QString &linkText, const QMimeType &mime, const QLocale &locale) const;
    };

    [[nodiscard]] QString baseFilename() const { return _baseFilename; }
    [[nodiscard]] QString localVersionFilename() const;
    [[nodiscard]] QString remoteVersionFilename() const;

public slots:
    void setBaseFilename(const QString &baseFilename);
    void setLocalVersionFilename(const QString &localVersionFilename);
    void setRemoteVersionFilename(const QString &remoteVersionFilename);
    void accept() override;

private:
    struct VersionGroup : VersionWidgets
    {
        QCheckBox *check = nullptr;
    };

    void buildForm();
    VersionGroup buildGroup(const QString &prefix, const QString &checkText, const QString &linkText);
    void refreshVersionGroups();
    void refreshAcceptButton();

    QString _baseFilename;
    QLabel *_conflictMessage = nullptr;
    VersionGroup _local;
    VersionGroup _remote;
    QDialogButtonBox *_buttonBox = nullptr;
    ConflictSolver *_solver = nullptr;
};

} // namespace Quarn
