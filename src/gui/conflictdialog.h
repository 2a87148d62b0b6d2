#pragma once

#include <QDialog>
#include <QString>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QMimeDatabase;
class QToolButton;

namespace Quarn {

class ConflictSolver;

// Lets the user settle one sync conflict: the conflict copy (local version) and the base file (server
// version) side by side; the ticked choice goes to a ConflictSolver.
class ConflictDialog : public QDialog
{
    Q_OBJECT

public:
    explicit ConflictDialog(QWidget *parent = nullptr);
    ~ConflictDialog() override;

    [[nodiscard]] QString baseFilename() const { return _baseFilename; }
    [[nodiscard]] QString localVersionFilename() const;
    [[nodiscard]] QString remoteVersionFilename() const;

public slots:
    void setBaseFilename(const QString &baseFilename);
    void setLocalVersionFilename(const QString &localVersionFilename);
    void setRemoteVersionFilename(const QString &remoteVersionFilename);
    void accept() override;

private:
    struct VersionGroup
    {
        QCheckBox *check = nullptr;
        QToolButton *button = nullptr;
        QLabel *mtime = nullptr;
        QLabel *size = nullptr;
        QLabel *link = nullptr;
    };

    void buildForm();
    VersionGroup buildGroup(const QString &prefix, const QString &checkText, const QString &linkText);
    void refreshVersionGroups();
    void refreshAcceptButton();
    void fillGroup(const VersionGroup &group, const QString &path, const QString &linkText, const QMimeDatabase &mimes);

    QString _baseFilename;
    QLabel *_conflictMessage = nullptr;
    VersionGroup _local;
    VersionGroup _remote;
    QDialogButtonBox *_buttonBox = nullptr;
    ConflictSolver *_solver = nullptr;
};

} // namespace Quarn
