// Links the search window's QML module into a program: its static plug-in is registered before main() runs,
// together with the module's files and their compiled units.
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(com_brelmont_desktopclient_searchPlugin)
