/*
 * Defines the parameter class's default construction, copying, moving and destruction out of line;
 * copies share the account and take over the unowned journal pointer.
 */
#include "vfssetupparams.h"

namespace Quarn {

VfsSetupParams::VfsSetupParams() = default;
VfsSetupParams::~VfsSetupParams() = default;
VfsSetupParams::VfsSetupParams(const VfsSetupParams &other) = default;
VfsSetupParams::VfsSetupParams(VfsSetupParams &&other) noexcept = default;
VfsSetupParams &VfsSetupParams::operator=(const VfsSetupParams &other) = default;
VfsSetupParams &VfsSetupParams::operator=(VfsSetupParams &&other) noexcept = default;

} // namespace Quarn
