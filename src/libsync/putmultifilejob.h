#pragma once

#include "abstractnetworkjob.h"
#include "propagateupload.h"
#include "vorlansynclib.h"

#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QMap>
#include <QUrl>

#include <memory>
#include <vector>

namespace Quarn {

// One part of a bulk upload: the file's bytes (an open device) and the part's headers.
struct VORLANSYNC_EXPORT SingleUploadFileData
{
    std::unique_ptr<UploadDevice> _uploadDevice;
    QMap<QByteArray, QByteArray> _rawHeaders;
};

// Uploads several files in one POST of a multipart/related body to the server's bulk endpoint, one part per
// file. The parts are streamed from their devices, so a batch costs no more memory than a single upload. The job
// judges nothing: the caller reads the reply when finishedSignal arrives.
class VORLANSYNC_EXPORT PutMultiFileJob : public AbstractNetworkJob
{
    Q_OBJECT
public:
    PutMultiFileJob(const AccountPtr &account, const QUrl &url, std::vector<SingleUploadFileData> devices,
        QObject *parent = nullptr);
    ~PutMultiFileJob() override;

    void start() override;
    [[nodiscard]] QString errorString() const override;
    [[nodiscard]] qint64 msSinceStart() const { return _sinceStart.isValid() ? _sinceStart.elapsed() : 0; }

Q_SIGNALS:
    void finishedSignal();
    // of the whole body
    void uploadProgress(qint64 sent, qint64 total);

protected:
    bool finished() override;

private:
    std::vector<SingleUploadFileData> _devices;
    QHttpMultiPart _multipartBody;
    QUrl _url;
    QElapsedTimer _sinceStart;
};

} // namespace Quarn
