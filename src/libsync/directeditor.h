#pragma once

#include "vorlansynclib.h"

#include <QByteArray>
#include <QList>
#include <QMimeType>
#include <QObject>
#include <QString>

namespace Quarn {

// A server app that edits files on the server directly, with the MIME types it edits.
class VORLANSYNC_EXPORT DirectEditor : public QObject
{
    Q_OBJECT
public:
    DirectEditor(const QString &id, const QString &name, QObject *parent = nullptr);

    void addMimetype(const QByteArray &mimeType);
    void addOptionalMimetype(const QByteArray &mimeType);

    [[nodiscard]] bool hasMimetype(const QMimeType &mimeType) const;
    [[nodiscard]] bool hasOptionalMimetype(const QMimeType &mimeType) const;

    [[nodiscard]] QString id() const { return _id; }
    [[nodiscard]] QString name() const { return _name; }
    [[nodiscard]] QList<QByteArray> mimeTypes() const { return _mimeTypes; }
    [[nodiscard]] QList<QByteArray> optionalMimeTypes() const { return _optionalMimeTypes; }

private:
    QString _id;
    QString _name;
    QList<QByteArray> _mimeTypes;
    QList<QByteArray> _optionalMimeTypes;
};

} // namespace Quarn
