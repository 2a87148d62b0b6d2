#pragma once

class QQmlEngine;

namespace Quarn {

// The QML module every window imports.
inline constexpr auto desktopClientQmlModule = "com.brelmont.desktopclient";

// Registers the types and singletons of "com.brelmont.desktopclient", version 1.0, once per process.
void registerDesktopClientQmlModule();
// Registers the QML types of the activities window, its status row and the call dialog in the same module:
// SyncStatusSummary, CallStateChecker and the ActivitiesWindowActions singleton. Part of the module above;
// once per process.
void registerActivitiesWindowQmlTypes();

// Prepares an engine for the program's windows: the import path of the style module and the image
// provider of recoloured theme icons ("image://svgimage-custom-color/").
void setUpQmlEngine(QQmlEngine *engine);

} // namespace Quarn
