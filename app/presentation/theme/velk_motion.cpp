/*
 * Turns a response time and a damping fraction into the constants of a spring of mass 1.
 */
#include "app/presentation/theme/velk_motion.h"

#include <cmath>
#include <numbers>

namespace parvolan {

VelkSpring VelkMotion::spring(double response, double dampingFraction) {
    VelkSpring spring;
    spring.mass = 1;
    // The response is the period of the undamped swing and must be above 0; 0.5 gives a stiffness
    // of about 158.
    spring.stiffness = std::pow(2 * std::numbers::pi / response, 2);
    spring.damping = 2 * dampingFraction * std::sqrt(spring.stiffness);
    return spring;
}

} // namespace parvolan
