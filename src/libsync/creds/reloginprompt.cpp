#include "reloginprompt.h"

namespace Quarn {

ReLoginPrompt::~ReLoginPrompt() = default;

} // namespace Quarn
