/*
 * Runs curl_global_init at most once and keeps the outcome as a text that both methods answer
 * from.
 */
#include "curllibrary.h"

#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcCurlLibrary, "brelmont.sync.networkjob.curl.library", QtInfoMsg)

namespace {

// Empty once the library started; why it did not otherwise.
const QByteArray &started()
{
    // Concurrent first callers wait for this one initialisation; a failure is kept, not retried.
    static const QByteArray error = [] {
        const CURLcode code = curl_global_init(CURL_GLOBAL_DEFAULT);
        if (code == CURLE_OK) {
            return QByteArray();
        }
        // The fixed prefix keeps a failure's text non-empty, which start() relies on.
        QByteArray why = QByteArray("the transfer library did not start: ") + curl_easy_strerror(code);
        qCWarning(lcCurlLibrary) << why;
        return why;
    }();
    return error;
}

} // namespace

bool CurlLibrary::start()
{
    return started().isEmpty();
}

// Triggers the start itself if nothing has yet.
QByteArray CurlLibrary::startError()
{
    return started();
}

} // namespace Quarn
