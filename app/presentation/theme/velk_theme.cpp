/*
 * Answers QML's theme properties by computing them on each read from the appearance, the desktop's
 * settings and the run's motion switch. The constructor passes the change signals of those objects
 * on as the theme's own, which is what makes bindings read again. Any of the three may be missing.
 */
#include "app/presentation/theme/velk_theme.h"

#include "app/presentation/theme/theme_context.h"
#include "app/presentation/theme/system_appearance.h"
#include "app/presentation/theme/system_motion.h"

#include <QQmlEngine>

namespace parvolan {

VelkTheme::VelkTheme(VelkAppearance* appearance, SystemAppearance* platform, SystemMotion* motion, QObject* parent)
    : QObject(parent)
    , m_appearance(appearance)
    , m_platform(platform)
    , m_motion(motion) {
    if (appearance)
        connect(appearance, &VelkAppearance::darkChanged, this, &VelkTheme::colorsChanged);
    // Motion has two sources, the desktop and the run's switch, and both end in the same
    // `motionChanged`.
    if (platform) {
        connect(platform, &SystemAppearance::animationsDisabledChanged, this, &VelkTheme::motionChanged);
        connect(platform, &SystemAppearance::highContrastChanged, this, &VelkTheme::highContrastChanged);
    }
    if (motion)
        connect(motion, &SystemMotion::offChanged, this, &VelkTheme::motionChanged);
}

VelkTheme::~VelkTheme() = default;

VelkColors VelkTheme::colors() const {
    // Without an appearance the light set is used.
    return m_appearance && m_appearance->isDark() ? VelkColors::dark() : VelkColors::light();
}

VelkScheme VelkTheme::scheme() const {
    return VelkScheme::of(colors());
}

VelkMotion VelkTheme::motion() const {
    VelkMotion motion;
    motion.animationsDisabled = motionOff(m_platform, m_motion);
    // True only when the environment variable is exactly "basic"; unset, it reads as empty and
    // gives false.
    motion.drawsOnInterfaceThread = qgetenv("QSG_RENDER_LOOP") == "basic";
    return motion;
}

bool VelkTheme::motionOff(const SystemAppearance* platform, const SystemMotion* motion) {
    return (platform && platform->animationsDisabled()) || (motion && motion->off());
}

bool VelkTheme::highContrast() const {
    return m_platform && m_platform->highContrast();
}

VelkTheme* VelkTheme::create(QQmlEngine*, QJSEngine*) {
    const ThemeContext& context = ThemeContext::current();
    auto* theme = new VelkTheme(context.appearance, context.systemAppearance, context.motion);
    // Hands the face to the engine, which deletes it; the shared objects behind it are only
    // pointed to and outlive it.
    QJSEngine::setObjectOwnership(theme, QJSEngine::JavaScriptOwnership);
    return theme;
}

} // namespace parvolan
