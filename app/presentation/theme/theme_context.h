#pragma once

#include "app/presentation/context/context_scope.h"

namespace parvolan {

class SystemAppearance;
class SystemMotion;
class VelkAppearance;

// What the theme's QML-facing types read: the look the owner chose, the desktop's preferences it
// follows and whether motion is reduced.
struct ThemeContext {
    VelkAppearance* appearance = nullptr;
    SystemAppearance* systemAppearance = nullptr;
    SystemMotion* motion = nullptr;

    // The context of this run; every pointer is null until one was set.
    static const ThemeContext& current() { return slot(); }

private:
    friend class ContextScope<ThemeContext>;
    static ThemeContext& slot();
};

using ThemeContextScope = ContextScope<ThemeContext>;

} // namespace parvolan
