#pragma once

#include <QtCore/qglobal.h>

// Marks the classes and functions that vorlan_rodid exports to the other deliverables.
#if defined(VORLAN_RODID_LIBRARY)
#define RODID_EXPORT Q_DECL_EXPORT
#else
#define RODID_EXPORT Q_DECL_IMPORT
#endif
