#pragma once

#include "activitylistmodel.h"

namespace Quarn {

// The activity list of one file: the server's activities whose object is that file, fetched in one request.
class FileActivityListModel : public ActivityListModel
{
    Q_OBJECT
    Q_PROPERTY(QString localPath READ localPath WRITE setLocalPath NOTIFY localPathChanged)

public:
    explicit FileActivityListModel(QObject *parent = nullptr);
    ~FileActivityListModel() override;

    [[nodiscard]] QString localPath() const { return _localPath; }

Q_SIGNALS:
    void localPathChanged();

public Q_SLOTS:
    void setLocalPath(const QString &localPath);
    void load();

protected Q_SLOTS:
    void startFetchJob() override;

private:
    // Server file ids grow past 2^31: kept in 64 bits.
    qint64 _fileId = -1;
    QString _localPath;
};

} // namespace Quarn
