#pragma once

#include <QAbstractListModel>
#include <QJsonDocument>
#include <QList>
#include <QMimeType>
#include <QPointer>

namespace Quarn {

class AccountState;

// The actions that server applications offer for one local file of a sync folder (by its type, from the
// capabilities), the request of the one the user picks, and the server's answer as a short message with a link.
// The message is plain text: it comes from the server.
class FileActionsModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(Quarn::AccountState *accountState READ accountState WRITE setAccountState NOTIFY accountStateChanged)
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY fileChanged)
    Q_PROPERTY(QByteArray fileId READ fileId WRITE setFileId NOTIFY fileChanged)
    Q_PROPERTY(QString remoteItemPath READ remoteItemPath WRITE setRemoteItemPath NOTIFY fileChanged)
    Q_PROPERTY(QString fileIcon READ fileIcon NOTIFY fileChanged)
    Q_PROPERTY(QString responseLabel READ responseLabel WRITE setResponseLabel NOTIFY responseChanged)
    Q_PROPERTY(QString responseUrl READ responseUrl WRITE setResponseUrl NOTIFY responseChanged)
public:
    enum DataRole {
        FileActionIconRole = Qt::UserRole + 1,
        FileActionNameRole,
        FileActionUrlRole,
        FileActionMethodRole,
        FileActionParamsRole,
        FileActionResponseLabelRole,
        FileActionResponseUrlRole,
    };
    Q_ENUM(DataRole)

    struct Response
    {
        QString label;
        QString url;
    };
    struct QueryItem
    {
        QString name;
        QByteArray value;
    };
    using QueryList = QList<QueryItem>;
    struct FileAction
    {
        QString icon;
        QString name;
        QString url;
        QString method;
        QueryList params;
    };

    explicit FileActionsModel(QObject *parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex &parent = {}) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;
    [[nodiscard]] QHash<int, QByteArray> roleNames() const override;

    [[nodiscard]] AccountState *accountState() const { return _accountState; }
    void setAccountState(AccountState *accountState);
    [[nodiscard]] QString localPath() const { return _localPath; }
    void setLocalPath(const QString &localPath);
    [[nodiscard]] QByteArray fileId() const { return _fileId; }
    void setFileId(const QByteArray &fileId);
    [[nodiscard]] QString remoteItemPath() const { return _remoteItemPath; }
    void setRemoteItemPath(const QString &remoteItemPath);
    [[nodiscard]] QString fileIcon() const { return _fileIcon; }
    [[nodiscard]] QString responseLabel() const { return _response.label; }
    void setResponseLabel(const QString &label) { _response.label = label; }
    [[nodiscard]] QString responseUrl() const { return _response.url; }
    void setResponseUrl(const QString &url) { _response.url = url; }

    // The icon of an action: the server's image under the tray's image provider when its path stays on the
    // account's server, else the built-in one.
    [[nodiscard]] static QString actionIcon(const QString &accountUrl, const QString &icon);

signals:
    void accountStateChanged();
    void fileChanged();
    void responseChanged();
    void fileActionModelChanged();

public slots:
    void createRequest(int row);
    void processRequest(const QJsonDocument &json, int statusCode);

private:
    void setupFileProperties();
    void parseEndpoints();
    void emptyList();
    void setResponse(const Response &response);

    Response _response;
    QList<FileAction> _fileActions;
    QPointer<AccountState> _accountState;
    QString _localPath;
    QByteArray _fileId;
    QString _remoteItemPath;
    QMimeType _mimeType;
    QString _filePath;
    QString _accountUrl;
    QString _fileIcon;
};

} // namespace Quarn

Q_DECLARE_METATYPE(Quarn::FileActionsModel::QueryList)
