#pragma once

#include <QByteArray>

#include <curl/curl.h>

namespace Quarn {

// The transfer library's start for the process: curl_global_init, once, before the first transfer or engine and
// before other threads use the library.
class CurlLibrary
{
public:
    // Starts the library on the first call (thread-safe); whether it started. When not, startError() says why.
    static bool start();
    static QByteArray startError();
};

} // namespace Quarn
