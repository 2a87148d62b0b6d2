#pragma once

#include <QString>

namespace Quarn {

// A folder's alias names the settings group of its definition; these turn the characters a group name
// cannot hold into marker words and back. The folder manager's encodeAlias and decodeAlias call them.
namespace AliasEncoding {

    QString encode(const QString &alias);
    QString decode(const QString &groupName);

} // namespace AliasEncoding
} // namespace Quarn
