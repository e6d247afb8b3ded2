#include "app/presentation/theme/velk_theme.h"

#include "app/presentation/theme/system_appearance.h"
#include "app/presentation/theme/system_motion.h"

#include <QQmlEngine>

namespace parvolan {

VelkTheme::VelkTheme(VelkAppearance* appearance, SystemAppearance* platform, QObject* parent)
    : QObject(parent)
    , m_appearance(appearance)
    , m_platform(platform) {
    if (appearance)
        connect(appearance, &VelkAppearance::darkChanged, this, &VelkTheme::colorsChanged);
    if (platform) {
        connect(platform, &SystemAppearance::animationsDisabledChanged, this, &VelkTheme::motionChanged);
        connect(platform, &SystemAppearance::highContrastChanged, this, &VelkTheme::highContrastChanged);
    }
    connect(&SystemMotion::instance(), &SystemMotion::offChanged, this, &VelkTheme::motionChanged);
}

VelkTheme::~VelkTheme() = default;

VelkColors VelkTheme::colors() const {
    return m_appearance && m_appearance->isDark() ? VelkColors::dark() : VelkColors::light();
}

VelkScheme VelkTheme::scheme() const {
    return VelkScheme::of(colors());
}

VelkMotion VelkTheme::motion() const {
    VelkMotion motion;
    motion.animationsDisabled = (m_platform && m_platform->animationsDisabled()) || SystemMotion::instance().off();
    return motion;
}

bool VelkTheme::highContrast() const {
    return m_platform && m_platform->highContrast();
}

VelkTheme* VelkTheme::create(QQmlEngine*, QJSEngine*) {
    auto* theme = new VelkTheme(&VelkAppearance::instance(), &SystemAppearance::instance());
    QJSEngine::setObjectOwnership(theme, QJSEngine::JavaScriptOwnership);
    return theme;
}

} // namespace parvolan
