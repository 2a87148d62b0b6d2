/*
 * Exports a TestVfsBackend factory under the IID org.corvel.PluginFactory, with metadata from
 * wrongversion.json.
 */
#include "plugin.h"
#include "testvfsbackend.h"

class WrongVersionPluginFactory : public QObject, public Quarn::DefaultPluginFactory<TestVfsBackend>
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.corvel.PluginFactory" FILE "wrongversion.json")
    Q_INTERFACES(Quarn::PluginFactory)
};

#include "wrongversionplugin.moc"
