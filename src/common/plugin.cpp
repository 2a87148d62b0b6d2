#include "plugin.h"

namespace Quarn {

PluginFactory::~PluginFactory() = default;

} // namespace Quarn
