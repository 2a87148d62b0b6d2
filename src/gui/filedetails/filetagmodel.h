#pragma once

#include "account.h"

#include <QAbstractListModel>
#include <QStringList>

namespace Quarn {

// The tags of one item on the server, its ordinary tags followed by its system tags, as rows limited to
// `maxTags` for display, with the count of all tags and the tags beyond the limit as one text.
class FileTagModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(QString serverRelativePath READ serverRelativePath WRITE setServerRelativePath NOTIFY serverRelativePathChanged)
    Q_PROPERTY(Quarn::AccountPtr account READ account WRITE setAccount NOTIFY accountChanged)
    Q_PROPERTY(int maxTags READ maxTags WRITE setMaxTags NOTIFY maxTagsChanged)
    Q_PROPERTY(int totalTags READ totalTags NOTIFY totalTagsChanged)
    Q_PROPERTY(QString overflowTagsString READ overflowTagsString NOTIFY overflowTagsStringChanged)

public:
    FileTagModel(const QString &serverRelativePath, const AccountPtr &account, QObject *parent = nullptr);
    ~FileTagModel() override;

    [[nodiscard]] int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex &index, int role) const override;

    [[nodiscard]] QString serverRelativePath() const { return _serverRelativePath; }
    [[nodiscard]] AccountPtr account() const { return _account; }
    [[nodiscard]] int maxTags() const { return _maxTags; }
    [[nodiscard]] int totalTags() const { return static_cast<int>(_tags.size()); }
    [[nodiscard]] QString overflowTagsString() const { return _overflowTagsString; }

    // The tags in the result of the item's PROPFIND: its own tags, then the names of its system tags.
    [[nodiscard]] static QStringList tagsFromPropfindResult(const QVariantMap &result);

Q_SIGNALS:
    void serverRelativePathChanged();
    void accountChanged();
    void maxTagsChanged();
    void totalTagsChanged();
    void overflowTagsStringChanged();

public Q_SLOTS:
    void setServerRelativePath(const QString &serverRelativePath);
    void setAccount(const Quarn::AccountPtr &account);
    void setMaxTags(int maxTags);
    void updateOverflowTagsString();
    void resetForNewFile();

private Q_SLOTS:
    void fetchFileTags();
    void processFileTagRequestFinished(const QVariantMap &result);
    void processFileTagRequestFinishedWithError();

private:
    QString _serverRelativePath;
    AccountPtr _account;
    QStringList _tags;
    int _maxTags = 0;
    QString _overflowTagsString;
    // Counts the items asked for; a reply for an earlier item would show its tags on this one and is dropped.
    quint64 _fetchSerial = 0;
};

} // namespace Quarn
