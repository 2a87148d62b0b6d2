#include "curllibrary.h"

#include <QLibrary>
#include <QLoggingCategory>

namespace Quarn {

Q_LOGGING_CATEGORY(lcCurlLibrary, "brelmont.sync.networkjob.curl.library", QtInfoMsg)

namespace {

struct Loaded
{
    CurlLibrary functions;
    bool ok = false;
    QByteArray error;
};

const Loaded &loaded()
{
    static const Loaded result = [] {
        Loaded loading;
        // libcurl.so.4, the interface of the library's releases 7 and 8; it stays loaded for the process.
        QLibrary library(QStringLiteral("curl"), 4);
        if (!library.load()) {
            loading.error = library.errorString().toUtf8();
            qCWarning(lcCurlLibrary) << "The transfer library cannot be loaded:" << library.errorString();
            return loading;
        }
        auto &f = loading.functions;
        bool complete = true;
        const auto resolve = [&library, &complete, &loading](auto &function, const char *name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(library.resolve(name));
            if (!function && complete) {
                complete = false;
                loading.error = QByteArray("the transfer library has no ") + name;
            }
        };
        resolve(f.globalInit, "curl_global_init");
        resolve(f.easyInit, "curl_easy_init");
        resolve(f.easyCleanup, "curl_easy_cleanup");
        resolve(f.easySetopt, "curl_easy_setopt");
        resolve(f.easyGetinfo, "curl_easy_getinfo");
        resolve(f.easyPause, "curl_easy_pause");
        resolve(f.easyStrerror, "curl_easy_strerror");
        resolve(f.multiInit, "curl_multi_init");
        resolve(f.multiCleanup, "curl_multi_cleanup");
        resolve(f.multiAddHandle, "curl_multi_add_handle");
        resolve(f.multiRemoveHandle, "curl_multi_remove_handle");
        resolve(f.multiPerform, "curl_multi_perform");
        resolve(f.multiPoll, "curl_multi_poll");
        resolve(f.multiWakeup, "curl_multi_wakeup");
        resolve(f.multiInfoRead, "curl_multi_info_read");
        resolve(f.slistAppend, "curl_slist_append");
        resolve(f.slistFreeAll, "curl_slist_free_all");
        if (!complete) {
            qCWarning(lcCurlLibrary) << "The transfer library cannot be used:" << loading.error;
            return loading;
        }
        // Once, before any transfer and before other threads use the library.
        const CURLcode code = f.globalInit(CURL_GLOBAL_DEFAULT);
        if (code != CURLE_OK) {
            loading.error = QByteArray("the transfer library did not start: ") + f.easyStrerror(code);
            qCWarning(lcCurlLibrary) << loading.error;
            return loading;
        }
        loading.ok = true;
        return loading;
    }();
    return result;
}

} // namespace

const CurlLibrary *CurlLibrary::get()
{
    const auto &library = loaded();
    return library.ok ? &library.functions : nullptr;
}

QByteArray CurlLibrary::loadError()
{
    return loaded().error;
}

} // namespace Quarn
