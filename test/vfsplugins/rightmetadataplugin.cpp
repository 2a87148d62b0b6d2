/*
 * Exports a TestVfsBackend factory under the IID org.corvel.PluginFactory, with its metadata taken
 * from rightmetadata.json.
 */
#include "plugin.h"
#include "testvfsbackend.h"

class RightMetadataPluginFactory : public QObject, public Quarn::DefaultPluginFactory<TestVfsBackend>
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.corvel.PluginFactory" FILE "rightmetadata.json")
    Q_INTERFACES(Quarn::PluginFactory)
};

#include "rightmetadataplugin.moc"
