#pragma once

#include "account.h"
#include "vorlansynclib.h"

#include <QJsonDocument>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QUrl>

#include <cstddef>
#include <vector>

namespace Quarn {

struct VORLANSYNC_EXPORT HovercardAction
{
    HovercardAction();
    HovercardAction(QString title, QUrl iconUrl, QUrl link);

    QString _title;
    QUrl _iconUrl;
    QPixmap _icon;
    QUrl _link;
};

struct VORLANSYNC_EXPORT Hovercard
{
    std::vector<HovercardAction> _actions;
};

// Fetches the profile card the server offers for a user, with small pixmaps of its actions' icons.
class VORLANSYNC_EXPORT OcsProfileConnector : public QObject
{
    Q_OBJECT
public:
    explicit OcsProfileConnector(AccountPtr account, QObject *parent = nullptr);

    void fetchHovercard(const QString &userId);
    [[nodiscard]] const Hovercard &hovercard() const { return _currentHovercard; }

    // The pixmap of SVG bytes at the size of a menu icon; null when the bytes are no SVG image.
    [[nodiscard]] static QPixmap svgDataToPixmap(const QByteArray &data);

Q_SIGNALS:
    void error();
    void hovercardFetched();
    void iconLoaded(std::size_t hovercardActionIndex);

private:
    void onHovercardFetched(const QJsonDocument &json, int statusCode);

    void fetchIcons();
    void startFetchIconJob(std::size_t hovercardActionIndex);
    void setHovercardActionIcon(std::size_t index, const QPixmap &pixmap);
    void loadHovercardActionIcon(std::size_t hovercardActionIndex, const QByteArray &iconData);

    AccountPtr _account;
    Hovercard _currentHovercard;
};

} // namespace Quarn

Q_DECLARE_METATYPE(Quarn::HovercardAction)
Q_DECLARE_METATYPE(Quarn::Hovercard)
