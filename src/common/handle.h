#pragma once

#include "rodidlib.h"

#include <functional>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace Quarn {

namespace Utility {
#ifdef Q_OS_WIN
using NativeHandle = HANDLE;
inline const NativeHandle InvalidNativeHandle = INVALID_HANDLE_VALUE;
#else
// A file descriptor.
using NativeHandle = int;
constexpr NativeHandle InvalidNativeHandle = -1;
#endif

// Releases a native handle unless it is invalid.
struct RODID_EXPORT HandleDeleter
{
    void operator()(NativeHandle handle) const;
};

// Frees memory that the system allocated for the caller, unless the pointer is null.
struct RODID_EXPORT LocalFreeDeleter
{
    void operator()(void *memory) const;
};

/**
 * Owns one native handle and releases it when it goes. Not copyable; a move leaves the source empty.
 * Without a deleter of its own the handle is released the standard way, so a default-constructed
 * wrapper may be filled through handle().
 */
class RODID_EXPORT Handle
{
public:
    using Deleter = std::function<void(NativeHandle)>;

    Handle() = default;
    explicit Handle(NativeHandle handle);
    Handle(NativeHandle handle, Deleter &&deleter);
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    Handle(Handle &&other) noexcept;
    // Swaps with the other, which releases the old handle when it goes.
    Handle &operator=(Handle &&other) noexcept;
    ~Handle();

    void close();

    operator NativeHandle() const { return _handle; }
    explicit operator bool() const { return _handle != InvalidNativeHandle; }
    NativeHandle &handle() { return _handle; }

private:
    NativeHandle _handle = InvalidNativeHandle;
    Deleter _deleter;
};
} // namespace Utility

} // namespace Quarn
