#pragma once

#include <array>
#include <optional>

namespace parvolan::camera {

// Keeps the effects in real time: a smoothed render time above 17 ms for 15 renders in a row
// steps the working size down (1.0, 0.8, 0.64, 0.5); below 9 ms for 180 renders in a row steps
// it back up. Only renders of looks with effects are told here.
class LoadGovernor {
public:
    static constexpr std::array<double, 4> kScales{1.0, 0.8, 0.64, 0.5};
    static constexpr double kSlowMs = 17;
    static constexpr double kQuickMs = 9;
    static constexpr int kSlowRenders = 15;
    static constexpr int kQuickRenders = 180;

    // The new work scale when this render moved it.
    std::optional<double> record(double ms);
    double scale() const { return kScales[m_at]; }

private:
    int m_at = 0;
    double m_drawMs = 0;
    int m_slowFor = 0;
    int m_quickFor = 0;
};

} // namespace parvolan::camera
