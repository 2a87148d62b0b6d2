#pragma once

#include <QString>

namespace Quarn::FileOpener {

// The platform's way of showing an existing path, given in canonical form.
void showInFileManager(const QString &canonicalPath, bool isFolder);

} // namespace Quarn::FileOpener
