#include "asyncimageresponse.h"

#include "account.h"
#include "nativetraymenuicons.h"
#include "trayimagefetch.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QIcon>
#include <QMimeDatabase>
#include <QQuickTextureFactory>
#include <QSvgRenderer>

namespace Quarn {

namespace {
const auto resourcePrefix = QStringLiteral(":/client");
const auto fileIconPrefix = QStringLiteral(":/fileicon");
// What resource and file icons are drawn at when the view asks for no size.
constexpr QSize defaultIconSize(64, 64);
} // namespace

AsyncImageResponse::Request AsyncImageResponse::parseId(const QString &id)
{
    Request request;
    auto candidates = id;
    // Only an explicit final "/#rrggbb" names a colour: a path that ends in "/red" stays a path.
    if (const auto slash = candidates.lastIndexOf(QLatin1Char('/')); slash >= 0) {
        const auto last = QStringView(candidates).mid(slash + 1);
        if (last.startsWith(QLatin1Char('#'))) {
            if (const auto color = QColor::fromString(last); color.isValid()) {
                request.recolor = color;
                candidates.truncate(slash);
            }
        }
    }
    request.candidates = candidates.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    return request;
}

AsyncImageResponse::AsyncImageResponse(const QString &id, const QSize &requestedSize)
    : _requestedSize(requestedSize)
{
    auto request = parseId(id);
    _candidates = std::move(request.candidates);
    _recolor = request.recolor;
    // The accounts and their network access live on the GUI thread: the work is done there, and starts only once
    // the engine that asked has received the response and can listen to it.
    if (auto *application = QCoreApplication::instance()) {
        moveToThread(application->thread());
    }
    QMetaObject::invokeMethod(this, [this] { loadNextCandidate(); }, Qt::QueuedConnection);
}

AsyncImageResponse::~AsyncImageResponse() = default;

QQuickTextureFactory *AsyncImageResponse::textureFactory() const
{
    return QQuickTextureFactory::textureFactoryForImage(_image);
}

void AsyncImageResponse::loadNextCandidate()
{
    if (_candidateIndex < 0 || _candidateIndex >= _candidates.size()) {
        deliverImage({});
        return;
    }
    const auto &candidate = _candidates.at(_candidateIndex);
    const auto iconSize = _requestedSize.isValid() && !_requestedSize.isEmpty() ? _requestedSize : defaultIconSize;
    // Resources and file icons are shown as they are, never recoloured; and they end the response either way.
    if (candidate.startsWith(resourcePrefix)) {
        deliverImage(QIcon(candidate).pixmap(iconSize).toImage());
        return;
    }
    if (candidate.startsWith(fileIconPrefix)) {
        const QFileInfo file(candidate.mid(fileIconPrefix.size()));
        deliverImage(_fileIconProvider.icon(file).pixmap(iconSize).toImage());
        return;
    }
    const QUrl url(candidate, QUrl::TolerantMode);
    if (!url.isValid() || !TrayMenuIcons::isHttpUrl(url)) {
        deliverImage({});
        return;
    }
    ++_candidateIndex;
    TrayImageFetch::download(url, TrayImageFetch::accountFor(url), this,
        [this](const QByteArray &body) { handleDownloadedImage(body); });
}

void AsyncImageResponse::handleDownloadedImage(const QByteArray &body)
{
    if (body.isEmpty() || body == "[]") {
        loadNextCandidate();
        return;
    }
    const auto mimeType = QMimeDatabase().mimeTypeForData(body);
    if (mimeType.isValid() && mimeType.inherits(QStringLiteral("image/svg+xml"))) {
        QSvgRenderer renderer(body);
        if (!renderer.isValid()) {
            loadNextCandidate();
            return;
        }
        const auto canvas = TrayMenuIcons::renderSvg(renderer, _requestedSize);
        if (_recolor.isValid() && !canvas.isNull()) {
            deliverImage(TrayMenuIcons::tintImage(canvas, _recolor).convertToFormat(QImage::Format_ARGB32));
        } else {
            deliverImage(canvas);
        }
        return;
    }
    auto image = QImage::fromData(body);
    if (!image.isNull() && _requestedSize.isValid()) {
        image = image.scaled(_requestedSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    }
    deliverImage(image);
}

void AsyncImageResponse::deliverImage(const QImage &image)
{
    if (_delivered) {
        return;
    }
    _delivered = true;
    _image = image;
    Q_EMIT finished();
}

} // namespace Quarn
