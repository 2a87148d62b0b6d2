#include "placeholdercreateinfo.h"

namespace Quarn {

PlaceholderCreateInfo::PlaceholderCreateInfo() = default;
PlaceholderCreateInfo::~PlaceholderCreateInfo() = default;
PlaceholderCreateInfo::PlaceholderCreateInfo(const PlaceholderCreateInfo &other) = default;
PlaceholderCreateInfo::PlaceholderCreateInfo(PlaceholderCreateInfo &&other) noexcept = default;
PlaceholderCreateInfo &PlaceholderCreateInfo::operator=(const PlaceholderCreateInfo &other) = default;
PlaceholderCreateInfo &PlaceholderCreateInfo::operator=(PlaceholderCreateInfo &&other) noexcept = default;

} // namespace Quarn
