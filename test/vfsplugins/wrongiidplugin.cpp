/*
 * Exports a TestVfsBackend factory under a different IID, org.corvel.OtherFactory, with metadata
 * from rightmetadata.json.
 */
#include "plugin.h"
#include "testvfsbackend.h"

class WrongIidPluginFactory : public QObject, public Quarn::DefaultPluginFactory<TestVfsBackend>
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.corvel.OtherFactory" FILE "rightmetadata.json")
    Q_INTERFACES(Quarn::PluginFactory)
};

#include "wrongiidplugin.moc"
