// The cookie jar file: restored at start-up from the account's cookie file, then used for requests and
// written back.

#include "fuzzsupport.h"

#include "cookiejar.h"

#include <QDataStream>
#include <QFile>

using namespace Quarn;

namespace {
QString scratchPath;
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    scratchPath = FuzzSupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));

    // The stream form on its own.
    {
        QDataStream stream(bytes);
        QList<QNetworkCookie> cookies;
        stream >> cookies;
        for (const auto &cookie : std::as_const(cookies)) {
            (void)cookie.toRawForm(QNetworkCookie::Full);
        }
    }

    // The file, as the account restores and saves it.
    const QString fileName = scratchPath + QStringLiteral("/cookies.db");
    {
        QFile file(fileName);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size()) {
            std::abort();
        }
    }
    CookieJar jar;
    jar.restore(fileName);
    (void)jar.cookiesForUrl(QUrl(QStringLiteral("https://cloud.example/remote.php/dav/files/alice/")));
    (void)jar.cookiesForUrl(QUrl(QStringLiteral("http://cloud.example:8080/")));
    jar.clearSessionCookies();
    const QString savedName = scratchPath + QStringLiteral("/cookies-saved.db");
    if (jar.save(savedName)) {
        CookieJar again;
        again.restore(savedName);
    }
    return 0;
}
