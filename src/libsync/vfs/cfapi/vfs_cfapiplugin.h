#pragma once

#include "plugin.h"
#include "vfs_cfapi.h"

namespace Quarn {

// The cloud-files plug-in's root object.
class CfApiVfsPluginFactory : public QObject, public DefaultPluginFactory<VfsCfApi>
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.corvel.PluginFactory" FILE "vfspluginmetadata.json")
    Q_INTERFACES(Quarn::PluginFactory)
};

} // namespace Quarn
