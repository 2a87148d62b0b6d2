#pragma once

#include "remoteinfo.h"
#include "rodidlib.h"

#include <QString>

#include <string>

namespace Quarn {

// One server entry that is to become a local placeholder.
class RODID_EXPORT PlaceholderCreateInfo
{
public:
    enum TransferResult : qint32 {
        NotTransferred = 0,
        Created = 1,
        CreationFailed = 2,
        // A server entry of the listing that gets no placeholder (a name that cannot be made here, an entry that
        // a sync run refuses): the listing only tells of it, and nothing of it is sent to the platform.
        LeftOut = 3,
    };

    PlaceholderCreateInfo();
    ~PlaceholderCreateInfo();
    PlaceholderCreateInfo(const PlaceholderCreateInfo &other);
    PlaceholderCreateInfo(PlaceholderCreateInfo &&other) noexcept;
    PlaceholderCreateInfo &operator=(const PlaceholderCreateInfo &other);
    PlaceholderCreateInfo &operator=(PlaceholderCreateInfo &&other) noexcept;

    QString name;
    // The same name, kept so that the platform call can point into it without a conversion.
    std::wstring wideName;
    // The listed folder's relative path, a slash and the name; just the name at the root.
    QString relativePath;
    RemoteInfo remoteInfo;
    qint32 transferResult = NotTransferred;
};

} // namespace Quarn
