#pragma once

#include "cloudfilesplatform.h"

#include <QByteArray>

#include <functional>

namespace Quarn::CfApiCallbacks {

// The callbacks a connected sync root raises, with the VfsCfApi as their context. They run on threads of the
// platform layer and reach the backend only through queued calls, waiting in event loops of their own thread.
const CloudFiles::CallbackRegistration *callbackTable();

// Regroups the bytes of a hydration into blocks the platform takes: whole multiples of the transfer block size,
// the rest held back until more arrives or the file ends.
class AlignedBlockSender
{
public:
    using Send = std::function<void(const char *data, qint64 offset, qint64 length)>;
    explicit AlignedBlockSender(Send send)
        : _send(std::move(send))
    {
    }

    void add(const QByteArray &bytes);
    // Sends what is held back as the block that ends the file.
    void flush();
    void dropHeldBack() { _heldBack.clear(); }
    [[nodiscard]] qint64 nextOffset() const { return _nextOffset; }
    [[nodiscard]] qint64 heldBackSize() const { return _heldBack.size(); }

private:
    Send _send;
    QByteArray _heldBack;
    qint64 _nextOffset = 0;
};

} // namespace Quarn::CfApiCallbacks
