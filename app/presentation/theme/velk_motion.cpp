#include "app/presentation/theme/velk_motion.h"

#include "app/presentation/theme/system_appearance.h"

#include <cmath>
#include <numbers>

namespace parvolan {

VelkMotion VelkMotion::current() {
    VelkMotion motion;
    motion.animationsDisabled = SystemAppearance::instance().animationsDisabled();
    return motion;
}

VelkSpring VelkMotion::spring(double response, double dampingFraction) {
    VelkSpring spring;
    spring.mass = 1;
    spring.stiffness = std::pow(2 * std::numbers::pi / response, 2);
    spring.damping = 2 * dampingFraction * std::sqrt(spring.stiffness);
    return spring;
}

} // namespace parvolan
