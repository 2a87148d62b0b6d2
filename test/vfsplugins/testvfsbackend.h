#pragma once

#include "vfs.h"

// The backend that the test plug-ins hand out.
class TestVfsBackend : public Quarn::VfsOff
{
    Q_OBJECT

public:
    using VfsOff::VfsOff;

    Mode mode() const override { return Quarn::Vfs::WithSuffix; }
    QString fileSuffix() const override { return QStringLiteral(".testvfs"); }
};
