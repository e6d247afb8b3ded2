#pragma once

#include <QMetaType>

#include <QtQml/qqmlregistration.h>

namespace parvolan {

// A spring for physics-driven motion: mass, stiffness and damping of the oscillator.
struct VelkSpring {
    Q_GADGET
    QML_ANONYMOUS
    Q_PROPERTY(double mass MEMBER mass CONSTANT)
    Q_PROPERTY(double stiffness MEMBER stiffness CONSTANT)
    Q_PROPERTY(double damping MEMBER damping CONSTANT)
public:
    double mass = 1;
    double stiffness = 0;
    double damping = 0;
};

// Motion helpers. Every kit animation takes its duration through `scaled`, so that the
// desktop's "reduce animations" switch stops them all in one place; timers and deadlines are
// not animations and never go through it.
struct VelkMotion {
    Q_GADGET
    QML_ANONYMOUS
    Q_PROPERTY(bool animationsDisabled MEMBER animationsDisabled CONSTANT)
    Q_PROPERTY(bool drawsOnInterfaceThread MEMBER drawsOnInterfaceThread CONSTANT)
public:
    bool animationsDisabled = false;
    // Every window draws on the interface thread (OpenGL in software): there a repeating motion
    // redraws whole windows on the thread the program's own work runs on, so it runs sparingly.
    bool drawsOnInterfaceThread = false;

    // `durationMs`, or 0 while the platform asks for no animations.
    Q_INVOKABLE int scaled(int durationMs) const { return animationsDisabled ? 0 : durationMs; }

    // A spring that settles in about `response` seconds; `dampingFraction` 1 is critically
    // damped, below 1 it overshoots.
    Q_INVOKABLE static parvolan::VelkSpring spring(double response, double dampingFraction);
};

} // namespace parvolan

Q_DECLARE_METATYPE(parvolan::VelkSpring)
Q_DECLARE_METATYPE(parvolan::VelkMotion)
