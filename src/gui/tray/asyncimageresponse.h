#pragma once

#include <QColor>
#include <QFileIconProvider>
#include <QImage>
#include <QQuickImageResponse>
#include <QSize>
#include <QStringList>

namespace Quarn {

// One picture of the tray's views. The id lists candidates separated by ";", tried in order, optionally followed
// by "/#rrggbb" (or "/#aarrggbb"), the colour a server SVG is flooded with:
// - ":/client/...": a resource of the program, shown as it is;
// - ":/fileicon<path>": the platform's icon of that local file, shown as it is;
// - an http(s) address: fetched with the credentials of the first account under whose URL it lies (same origin,
//   path under the account's path), and without any credentials otherwise (also from the first redirect that
//   leaves the account's URL). An empty answer, "[]" or an SVG that does not parse moves on to the next
//   candidate; an SVG is drawn at the requested size and, with a colour, flooded with it.
// It works on the GUI thread, where the accounts and their network access live, and finishes exactly once,
// never before the engine that asked for it has had the chance to listen.
class AsyncImageResponse : public QQuickImageResponse
{
public:
    // What an id asks for.
    struct Request
    {
        QStringList candidates;
        // Invalid when the id names no colour.
        QColor recolor;
    };
    [[nodiscard]] static Request parseId(const QString &id);

    AsyncImageResponse(const QString &id, const QSize &requestedSize);
    ~AsyncImageResponse() override;

    [[nodiscard]] QQuickTextureFactory *textureFactory() const override;

private:
    void loadNextCandidate();
    void handleDownloadedImage(const QByteArray &body);
    void deliverImage(const QImage &image);

    QImage _image;
    QStringList _candidates;
    QSize _requestedSize;
    QColor _recolor;
    QFileIconProvider _fileIconProvider;
    int _candidateIndex = 0;
    bool _delivered = false;
};

} // namespace Quarn
