/*
 * Asks the server for a user's hovercard, turns the JSON into a list of actions and then loads an
 * icon for each of them. The card is replaced as a whole when an answer arrives, and
 * hovercardFetched() announces it; the icons follow through separate jobs, each reported by
 * iconLoaded(). Icon answers find their action by its index in the current card, so the index is
 * checked again on arrival. Rendered icons also go to the process-wide QPixmapCache, from which a
 * later card can take them while it is being parsed.
 */
#include "ocsprofileconnector.h"

#include "iconjob.h"
#include "jsonapijob.h"

#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPainter>
#include <QPixmapCache>
#include <QScreen>
#include <QSvgRenderer>

namespace Quarn {

Q_LOGGING_CATEGORY(lcOcsProfileConnector, "brelmont.gui.ocsprofileconnector", QtInfoMsg)

namespace {

// Without a screen, as in a program that shows nothing, the answer is false and the small size is
// used.
bool isHidpi()
{
    const auto screen = QGuiApplication::primaryScreen();
    return screen && screen->devicePixelRatio() > 1;
}

// Renders at 16 by 16 pixels, or 32 by 32 when the primary screen scales by more than 1. A null
// pixmap means that the data could not be loaded as SVG.
QPixmap renderSvgToPixmap(const QByteArray &data)
{
    QSvgRenderer renderer;
    if (!renderer.load(data)) {
        return {};
    }
    const auto size = isHidpi() ? QSize(32, 32) : QSize(16, 16);
    QImage image(size, QImage::Format_ARGB32);
    // A new QImage holds uninitialised memory, and what the drawing does not cover would show it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    // The painter has to let go of the image before it is converted.
    painter.end();
    return QPixmap::fromImage(image);
}

HovercardAction jsonToAction(const QJsonObject &jsonActionObject)
{
    // A missing or non-string field gets a placeholder text, so an action is built from any
    // object, even an empty one.
    const auto iconUrl = jsonActionObject.value(QStringLiteral("icon")).toString(QStringLiteral("no-icon"));
    QPixmap iconPixmap;
    HovercardAction hovercardAction {
        jsonActionObject.value(QStringLiteral("title")).toString(QStringLiteral("No title")), QUrl(iconUrl),
        QUrl(jsonActionObject.value(QStringLiteral("hyperlink")).toString(QStringLiteral("no-link")))
    };
    // The cache may drop entries at any time, so a miss is normal: the icon stays null until its
    // job delivers one.
    if (QPixmapCache::find(iconUrl, &iconPixmap)) {
        hovercardAction._icon = iconPixmap;
    }
    return hovercardAction;
}

Hovercard jsonToHovercard(const QJsonArray &jsonDataArray)
{
    Hovercard hovercard;
    hovercard._actions.reserve(static_cast<std::size_t>(jsonDataArray.size()));
    for (const auto &jsonEntry : jsonDataArray) {
        // Entries that are not objects are left out, so an action's index counts the kept ones: an
        // object, a number and an object give the indexes 0 and 1.
        if (jsonEntry.isObject()) {
            hovercard._actions.push_back(jsonToAction(jsonEntry.toObject()));
        }
    }
    return hovercard;
}

} // namespace

HovercardAction::HovercardAction() = default;

HovercardAction::HovercardAction(QString title, QUrl iconUrl, QUrl link)
    : _title(std::move(title))
    , _iconUrl(std::move(iconUrl))
    , _link(std::move(link))
{
}

OcsProfileConnector::OcsProfileConnector(AccountPtr account, QObject *parent)
    : QObject(parent)
    , _account(account)
{
}

// Both refusals, an older server and an unusable id, emit error() before this call returns, so
// receivers have to be connected beforehand.
void OcsProfileConnector::fetchHovercard(const QString &userId)
{
    if (_account->serverVersionInt() < Account::makeServerVersion(23, 0, 0)) {
        qCInfo(lcOcsProfileConnector) << "Server version" << _account->serverVersion()
                                      << "does not support profile page";
        Q_EMIT error();
        return;
    }
    // The id becomes one path segment; the URL encodes everything in it but a slash, and dot segments would
    // name another resource.
    if (userId.isEmpty() || userId.contains(QLatin1Char('/')) || userId == QLatin1String(".")
        || userId == QLatin1String("..")) {
        qCWarning(lcOcsProfileConnector) << "Can not ask for the profile of user id" << userId;
        Q_EMIT error();
        return;
    }
    const auto url = QStringLiteral("/ocs/v2.php/hovercard/v1/%1").arg(userId);
    const auto job = new JsonApiJob(_account, url, this);
    connect(job, &JsonApiJob::jsonReceived, this, &OcsProfileConnector::onHovercardFetched);
    job->start();
}

void OcsProfileConnector::onHovercardFetched(const QJsonDocument &json, int statusCode)
{
    qCDebug(lcOcsProfileConnector) << "Hovercard fetched:" << json;

    // Any other status leaves the card from before in place.
    if (statusCode != 200) {
        qCInfo(lcOcsProfileConnector) << "Fetching of hovercard finished with status code" << statusCode;
        return;
    }
    // A level that is missing or of another type reads as an empty object or array, so an answer
    // without actions gives an empty card rather than a failure.
    const auto jsonData = json.object()
                              .value(QStringLiteral("ocs"))
                              .toObject()
                              .value(QStringLiteral("data"))
                              .toObject()
                              .value(QStringLiteral("actions"));
    // The card must be in place before fetchIcons(), which walks its actions.
    _currentHovercard = jsonToHovercard(jsonData.toArray());
    fetchIcons();
    Q_EMIT hovercardFetched();
}

void OcsProfileConnector::fetchIcons()
{
    for (std::size_t i = 0; i < _currentHovercard._actions.size(); ++i) {
        startFetchIconJob(i);
    }
}

void OcsProfileConnector::startFetchIconJob(std::size_t hovercardActionIndex)
{
    const auto hovercardAction = _currentHovercard._actions[hovercardActionIndex];
    const auto iconJob = new IconJob(_account, hovercardAction._iconUrl, this);
    // The lambda keeps the index, not a reference to the action: a newer card replaces the vector
    // while the job is under way, which would leave a reference dangling.
    connect(iconJob, &IconJob::jobFinished, iconJob, [this, hovercardActionIndex](const QByteArray &iconData) {
        loadHovercardActionIcon(hovercardActionIndex, iconData);
    });
    connect(iconJob, &IconJob::error, this, [](QNetworkReply::NetworkError errorType) {
        qCWarning(lcOcsProfileConnector) << "Could not fetch icon:" << errorType;
    });
}

QPixmap OcsProfileConnector::svgDataToPixmap(const QByteArray &data)
{
    // The data has to begin with the svg tag itself; an XML declaration or a blank in front of it
    // already gives a null pixmap.
    if (!data.startsWith("<svg")) {
        return {};
    }
    return renderSvgToPixmap(data);
}

void OcsProfileConnector::loadHovercardActionIcon(std::size_t hovercardActionIndex, const QByteArray &iconData)
{
    // An answer for a card that has since become shorter.
    if (hovercardActionIndex >= _currentHovercard._actions.size()) {
        return;
    }
    const auto pixmap = svgDataToPixmap(iconData);
    if (pixmap.isNull()) {
        qCWarning(lcOcsProfileConnector) << "Could not load Svg icon from data" << iconData;
        return;
    }
    setHovercardActionIcon(hovercardActionIndex, pixmap);
}

// The index must lie within the current card; loadHovercardActionIcon() has checked that. The
// signal goes last, so that a receiver finds the new pixmap through hovercard().
void OcsProfileConnector::setHovercardActionIcon(std::size_t index, const QPixmap &pixmap)
{
    auto &hovercardAction = _currentHovercard._actions[index];
    QPixmapCache::insert(hovercardAction._iconUrl.toString(), pixmap);
    hovercardAction._icon = pixmap;
    Q_EMIT iconLoaded(index);
}

} // namespace Quarn
