/*
 * Holds the process's one theme context, built on first use.
 */
#include "app/presentation/theme/theme_context.h"

namespace parvolan {

ThemeContext& ThemeContext::slot() {
    static ThemeContext context;
    return context;
}

} // namespace parvolan
