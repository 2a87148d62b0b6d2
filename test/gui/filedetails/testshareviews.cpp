// Qt Quick Test of the sharing tab's views (test/shareviews/tst_*.qml) over a fixture model: the fixture
// has the share model's properties, roles and signals, takes the rows a test gives it and records every call the
// views make, so that a test sees both what the user sees and what would be sent.
#include "qmlregistration.h"
#include "sharemodel.h"

#include "fakefoldercommands.h"
#include "fakesyncfolders.h"
#include "faketrayhost.h"
#include "installedusermodel.h"

#include <QAbstractListModel>
#include <QClipboard>
#include <QGuiApplication>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQuickTest>

// Backs the QML test cases with a flat list whose rows are plain variant maps. A test writes the
// rows and flags, the views read them under the real model's role names, and each share operation
// a view invokes ends in record, which adds one line of text to calls for the test to compare. No
// such call alters a row, so a test plays the server's part itself with setRole or one of the emit
// methods. Setup registers the type before any test QML loads and owns the fakes that the views'
// other models need.
class FixtureShareModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QVariantList rows READ rows WRITE setRows NOTIFY rowsChanged)
    Q_PROPERTY(QStringList calls READ calls NOTIFY callsChanged)
    Q_PROPERTY(QObject *accountState READ accountState CONSTANT)
    Q_PROPERTY(bool canShare MEMBER _canShare NOTIFY changed)
    Q_PROPERTY(bool sharingEnabled MEMBER _sharingEnabled NOTIFY changed)
    Q_PROPERTY(bool userGroupSharingEnabled MEMBER _userGroupSharingEnabled NOTIFY changed)
    Q_PROPERTY(bool publicLinkSharesEnabled MEMBER _publicLinkSharesEnabled NOTIFY changed)
    Q_PROPERTY(bool serverAllowsResharing MEMBER _serverAllowsResharing NOTIFY changed)
    Q_PROPERTY(bool fetchOngoing MEMBER _fetchOngoing NOTIFY changed)
    Q_PROPERTY(bool hasInitialShareFetchCompleted MEMBER _hasInitialShareFetchCompleted NOTIFY changed)
    Q_PROPERTY(bool isShareDisabledEncryptedFolder MEMBER _isShareDisabledEncryptedFolder NOTIFY changed)
    Q_PROPERTY(bool displayShareOwner MEMBER _displayShareOwner NOTIFY changed)
    Q_PROPERTY(QString shareOwnerDisplayName MEMBER _shareOwnerDisplayName NOTIFY changed)
    Q_PROPERTY(QString shareOwnerAvatar MEMBER _shareOwnerAvatar NOTIFY changed)
    Q_PROPERTY(bool sharedWithMeExpires MEMBER _sharedWithMeExpires NOTIFY changed)
    Q_PROPERTY(QString sharedWithMeRemainingTimeString MEMBER _sharedWithMeRemainingTimeString NOTIFY changed)
    Q_PROPERTY(QVariantList sharees MEMBER _sharees NOTIFY changed)

public:
    using QAbstractListModel::QAbstractListModel;

    // A valid parent is one of the rows, and rows have no children, so it must give 0 for the
    // model to stay a flat list.
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : int(_rows.size()); }
    QVariant data(const QModelIndex &index, int role) const override
    {
        // A valid index cannot have a negative row, so the upper bound is enough: with two rows,
        // row 2 gives an empty variant.
        if (!index.isValid() || index.row() >= _rows.size()) {
            return {};
        }
        // The role number becomes a name and the name a key of the row's map. A key the test left
        // out gives an invalid variant, so a row needs only the roles its view reads.
        return _rows.at(index.row()).toMap().value(QString::fromUtf8(roleNames().value(role)));
    }
    // The names come from the real share model, so the fixture cannot drift from it. That model is
    // built just once, on the first call, which matters because data comes through here for every
    // value read.
    QHash<int, QByteArray> roleNames() const override
    {
        // The role names need no sync folders.
        static const auto names = Quarn::ShareModel(static_cast<Quarn::SyncFolders *>(nullptr)).roleNames();
        return names;
    }

    QVariantList rows() const { return _rows; }
    void setRows(const QVariantList &rows)
    {
        // The reset makes attached views drop their delegates and read everything again.
        // rowsChanged follows only after endResetModel, so a handler of it finds the model
        // consistent. Writing equal rows resets as well.
        beginResetModel();
        _rows = rows;
        endResetModel();
        Q_EMIT rowsChanged();
    }
    QStringList calls() const { return _calls; }
    // QML reads null here, and since the property is CONSTANT, bindings on it are not evaluated
    // again.
    QObject *accountState() const { return nullptr; }

    // Changes one role of one row, as the share model does once the server accepted a change.
    Q_INVOKABLE void setRole(int row, const QString &role, const QVariant &value)
    {
        // The row must exist. toMap returns a copy, so the changed map has to be stored back in
        // the list below.
        auto map = _rows.at(row).toMap();
        map.insert(role, value);
        _rows[row] = map;
        // The reverse lookup turns the name into its role number, so only bindings on that role
        // refresh. The name must be a known one, as key gives 0 for others. rowsChanged is not
        // emitted, so bindings on rows itself stay as they are.
        Q_EMIT dataChanged(index(row), index(row), { roleNames().key(role.toUtf8()) });
    }
    // Lets a test drop the calls made while it prepared the view and compare only what follows.
    Q_INVOKABLE void clearCalls()
    {
        _calls.clear();
        Q_EMIT callsChanged();
    }
    // Reads the application's real clipboard, so a test sees the text a copy action left there.
    Q_INVOKABLE QString clipboardText() const { return QGuiApplication::clipboard()->text(); }
    // The fixed result lets a test name the exact password it expects in a recorded call.
    Q_INVOKABLE static QString generatePassword() { return QStringLiteral("Generated-Pass-123"); }

    // The fixture never raises this signal by itself; the test picks the moment.
    Q_INVOKABLE void emitSharesChanged() { Q_EMIT sharesChanged(); }
    Q_INVOKABLE void emitServerError(int code, const QString &message) { Q_EMIT serverError(code, message); }
    Q_INVOKABLE void emitPasswordSetError(const QString &shareId, int code, const QString &message)
    {
        Q_EMIT passwordSetError(shareId, code, message);
    }
    Q_INVOKABLE void emitRequestPasswordForLinkShare() { Q_EMIT requestPasswordForLinkShare(); }

    // What the views call, recorded as "name(arguments)".
    Q_INVOKABLE void createNewLinkShare() { record(QStringLiteral("createNewLinkShare"), {}); }
    Q_INVOKABLE void createNewLinkShareWithPassword(const QString &password)
    {
        record(QStringLiteral("createNewLinkShareWithPassword"), { password });
    }
    Q_INVOKABLE void createNewUserGroupShareFromQml(const QVariant &sharee)
    {
        record(QStringLiteral("createNewUserGroupShareFromQml"), { sharee });
    }
    Q_INVOKABLE void createNewUserGroupShareWithPasswordFromQml(const QVariant &sharee, const QString &password)
    {
        record(QStringLiteral("createNewUserGroupShareWithPasswordFromQml"), { sharee, password });
    }
    Q_INVOKABLE void deleteShareFromQml(const QVariant &share) { record(QStringLiteral("deleteShareFromQml"), { share }); }
    Q_INVOKABLE void toggleShareAllowEditingFromQml(const QVariant &share, bool enable)
    {
        // Only the request is recorded. The row keeps its old value until the test calls setRole,
        // so the state between click and server answer can be looked at too.
        record(QStringLiteral("toggleShareAllowEditingFromQml"), { share, enable });
    }
    Q_INVOKABLE void toggleShareAllowResharingFromQml(const QVariant &share, bool enable)
    {
        record(QStringLiteral("toggleShareAllowResharingFromQml"), { share, enable });
    }
    Q_INVOKABLE void toggleHideDownloadFromQml(const QVariant &share, bool enable)
    {
        record(QStringLiteral("toggleHideDownloadFromQml"), { share, enable });
    }
    Q_INVOKABLE void toggleSharePasswordProtectFromQml(const QVariant &share, bool enable)
    {
        record(QStringLiteral("toggleSharePasswordProtectFromQml"), { share, enable });
    }
    Q_INVOKABLE void toggleShareExpirationDateFromQml(const QVariant &share, bool enable)
    {
        record(QStringLiteral("toggleShareExpirationDateFromQml"), { share, enable });
    }
    Q_INVOKABLE void changePermissionModeFromQml(const QVariant &share, int mode)
    {
        record(QStringLiteral("changePermissionModeFromQml"), { share, mode });
    }
    Q_INVOKABLE void setLinkShareLabelFromQml(const QVariant &share, const QString &label)
    {
        record(QStringLiteral("setLinkShareLabelFromQml"), { share, label });
    }
    Q_INVOKABLE void setShareExpireDateFromQml(const QVariant &share, const QVariant &milliseconds)
    {
        // The date is a variant, so the recorded text follows whichever number type the view
        // passed.
        record(QStringLiteral("setShareExpireDateFromQml"), { share, milliseconds });
    }
    Q_INVOKABLE void setSharePasswordFromQml(const QVariant &share, const QString &password)
    {
        record(QStringLiteral("setSharePasswordFromQml"), { share, password });
    }
    Q_INVOKABLE void setShareNoteFromQml(const QVariant &share, const QString &note)
    {
        record(QStringLiteral("setShareNoteFromQml"), { share, note });
    }

Q_SIGNALS:
    void rowsChanged();
    void callsChanged();
    // Shared by all the flag and text properties: a change of one re-evaluates the bindings on all
    // of them. Writing the value a member already has emits nothing.
    void changed();
    void sharesChanged();
    void serverError(int code, const QString &message);
    void passwordSetError(const QString &shareId, int code, const QString &message);
    void requestPasswordForLinkShare();
    void requestPasswordForEmailSharee(const QVariant &sharee);

private:
    // Joins the arguments in their text form: a share "7" and true give
    // "toggleHideDownloadFromQml(7,true)". An argument that has no text form leaves its place
    // empty but keeps its comma, and a comma inside an argument is not escaped.
    void record(const QString &name, const QVariantList &arguments)
    {
        QStringList texts;
        for (const auto &argument : arguments) {
            texts << argument.toString();
        }
        _calls << name + QLatin1Char('(') + texts.join(QLatin1Char(',')) + QLatin1Char(')');
        Q_EMIT callsChanged();
    }

    QVariantList _rows;
    QStringList _calls;
    // The defaults describe an account that may share in every way, with the first fetch done, so
    // a test sets only what differs.
    bool _canShare = true;
    bool _sharingEnabled = true;
    bool _userGroupSharingEnabled = true;
    bool _publicLinkSharesEnabled = true;
    bool _serverAllowsResharing = true;
    bool _fetchOngoing = false;
    bool _hasInitialShareFetchCompleted = true;
    bool _isShareDisabledEncryptedFolder = false;
    bool _displayShareOwner = false;
    QString _shareOwnerDisplayName;
    QString _shareOwnerAvatar;
    bool _sharedWithMeExpires = false;
    QString _sharedWithMeRemainingTimeString;
    QVariantList _sharees;
};

// Qt Quick Test finds these slots by name through the meta-object, so renaming one silently stops
// it from being called.
class Setup : public QObject
{
    Q_OBJECT

public slots:
    void applicationAvailable()
    {
        // The style has to be chosen before any Qt Quick Controls are loaded; Basic keeps the
        // views independent of the desktop's style.
        QQuickStyle::setStyle(QStringLiteral("Basic"));
        Quarn::registerDesktopClientQmlModule();
        qmlRegisterType<FixtureShareModel>("ShareFixtures", 1, 0, "FixtureShareModel");
    }

    void qmlEngineAvailable(QQmlEngine *engine) { Quarn::setUpQmlEngine(engine); }

private:
    // The view makes a share model of its own, which its file details hand the sync folders: none here. The
    // tray's accounts model that the views reach reads them too.
    FakeSyncFolders _folders;
    FakeFolderCommands _commands { &_folders };
    // The tray the users show themselves through.
    FakeTrayHost _tray;
    // Built from the addresses of the three members above, so it must stay declared after them; it
    // is also destroyed before them.
    InstalledUserModel _users { &_folders, &_commands, &_tray };
};

// The macro creates Setup before the run creates the application, so the members' constructors
// cannot count on a QGuiApplication.
QUICK_TEST_MAIN_WITH_SETUP(shareviews, Setup)

#include "testshareviews.moc"
