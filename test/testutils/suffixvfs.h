#pragma once

#include "vfs.h"

// A backend whose placeholders carry the suffix of the suffix plug-in.
class SuffixVfs : public Quarn::VfsOff
{
public:
    Mode mode() const override { return Quarn::Vfs::WithSuffix; }
    QString fileSuffix() const override { return QStringLiteral(".Vorlan_virtual"); }
};
