#pragma once

#include "theme.h"

namespace Quarn {

// The branded theme that Theme::instance creates.
class VORLANSYNC_EXPORT BrelmontTheme : public Theme
{
    Q_OBJECT
public:
    QString wizardUrlHint() const override;

private:
    BrelmontTheme();
    friend class Theme;
};

} // namespace Quarn
