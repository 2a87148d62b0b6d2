// The unified search API's replies: first byte 0 (or none) takes the rest as the providers reply
// (`UnifiedSearch::parseProviders`), any other first byte as a search reply whose entries go through
// `UnifiedSearch::parseEntry`. Every provider kept has a name; every result's resource URL is empty or absolute.

#include "fuzzsupport.h"

#include "search/unifiedsearchresult.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Quarn;

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzSupport::initialize(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const bool results = size > 0 && data[0] != 0;
    const auto body = size > 0 ? QByteArray(reinterpret_cast<const char *>(data) + 1, qsizetype(size - 1)) : QByteArray();
    const auto json = QJsonDocument::fromJson(body);
    static const QUrl serverUrl(QStringLiteral("https://cloud.example.org/brelmont"));

    if (!results) {
        for (const auto &provider : UnifiedSearch::parseProviders(json)) {
            if (provider.name.isEmpty()) {
                FuzzSupport::violated("a provider kept has a name", provider.id.toUtf8());
            }
            (void)UnifiedSearch::isUsableProviderId(provider.id);
        }
        return 0;
    }

    SearchProvider provider;
    provider.id = QStringLiteral("files");
    provider.name = QStringLiteral("Files");
    const auto dataObject = json.object().value(QStringLiteral("ocs")).toObject().value(QStringLiteral("data")).toObject();
    for (const auto &entry : dataObject.value(QStringLiteral("entries")).toArray()) {
        const auto result = UnifiedSearch::parseEntry(entry, provider, serverUrl);
        if (result && !result->resourceUrl.isEmpty() && result->resourceUrl.isRelative()) {
            FuzzSupport::violated("a result's resource URL is empty or absolute", result->resourceUrl.toEncoded());
        }
    }
    return 0;
}
