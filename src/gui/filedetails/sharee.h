#pragma once

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSharedPointer>
#include <QString>

namespace Quarn {

// A recipient of a share as the server's sharee search and share records name it.
class Sharee
{
    Q_GADGET
    Q_PROPERTY(QString format READ format)
    Q_PROPERTY(QString shareWith MEMBER _shareWith)
    Q_PROPERTY(QString displayName MEMBER _displayName)
    Q_PROPERTY(QString iconUrlColoured MEMBER _iconUrlColoured)
    Q_PROPERTY(Type type MEMBER _type)

public:
    // The share kinds of the server, plus the two rows of the global search.
    enum Type : qint32 {
        Invalid = -1,
        User = 0,
        Group = 1,
        Email = 4,
        Federated = 6,
        Team = 7,
        Room = 10,
        LookupServerSearch = 999,
        LookupServerSearchResults = 1000,
    };
    Q_ENUM(Type)

    Sharee() = default;
    Sharee(const QString &shareWith, const QString &displayName, Type type, const QString &iconUrl = {});

    // The name with a plain-text suffix for the kind: " (group)", " (email)" and so on.
    [[nodiscard]] QString format() const;
    [[nodiscard]] QString shareWith() const { return _shareWith; }
    [[nodiscard]] QString displayName() const { return _displayName; }
    [[nodiscard]] Type type() const { return _type; }
    [[nodiscard]] QString iconUrl() const { return _iconUrl; }
    [[nodiscard]] QString iconUrlColoured() const { return _iconUrlColoured; }

    void setDisplayName(const QString &displayName);
    void setType(Type type);
    void setIconUrl(const QString &iconUrl);
    void setIconColourful(bool colourful);
    // Rebuilds the recoloured icon URL for the theme's mode; whether it changed.
    bool updateIconUrl();

private:
    QString _shareWith;
    QString _displayName;
    QString _iconUrlColoured;
    QString _iconColour;
    Type _type = Invalid;
    QString _iconUrl;
    bool _iconColourful = false;
};

using ShareePtr = QSharedPointer<Sharee>;

} // namespace Quarn

Q_DECLARE_METATYPE(Quarn::ShareePtr)
Q_DECLARE_METATYPE(Quarn::Sharee)
