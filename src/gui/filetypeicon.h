#pragma once

#include <QMimeType>
#include <QString>

namespace Quarn {

// The server-relative path of the server's generic icon for a file of this type, beginning with "/";
// callers put the account's server address in front. Never empty.
QString serverFileTypeIconPath(const QMimeType &mimeType);

} // namespace Quarn
