#pragma once

#include <QtCore/qglobal.h>

// Marks the classes and functions that vorlansync exports to the programs and plug-ins.
#if defined(VORLANSYNC_LIBRARY)
#define VORLANSYNC_EXPORT Q_DECL_EXPORT
#else
#define VORLANSYNC_EXPORT Q_DECL_IMPORT
#endif
