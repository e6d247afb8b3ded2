#pragma once

#include "app/presentation/theme/velk_appearance.h"
#include "app/presentation/theme/velk_colors.h"
#include "app/presentation/theme/velk_date.h"
#include "app/presentation/theme/velk_motion.h"
#include "app/presentation/theme/velk_scheme.h"
#include "app/presentation/theme/velk_type.h"

#include <QObject>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

class QJSEngine;
class QQmlEngine;

namespace parvolan {

class SystemAppearance;
class SystemMotion;

// The tokens as QML sees them, through the singleton `VelkTheme` of `import Parvolan.Theme`:
//   VelkTheme.colors.<colour>        the set of the brightness in effect (rebinds on change)
//   VelkTheme.scheme.<role>          the colour roles derived from that set
//   VelkTheme.fixedLight / fixedDark the two sets themselves
//   VelkTheme.type.body(colour) …    text styles (font, color, lineHeightPixels, …)
//   VelkTheme.motion.scaled(ms)      durations, 0 while the desktop asks for no animations or
//                                    SystemMotion.off is set
//   VelkTheme.date.day(date) …       short date texts
//   VelkTheme.appearance.mode        "system", "light" or "dark"; assigning saves it
//   VelkTheme.highContrast           the desktop asks for high contrast (glass turns opaque)
class VelkTheme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(parvolan::VelkColors colors READ colors NOTIFY colorsChanged)
    Q_PROPERTY(parvolan::VelkScheme scheme READ scheme NOTIFY colorsChanged)
    Q_PROPERTY(parvolan::VelkColors fixedLight READ fixedLight CONSTANT)
    Q_PROPERTY(parvolan::VelkColors fixedDark READ fixedDark CONSTANT)
    Q_PROPERTY(parvolan::VelkType type READ type CONSTANT)
    Q_PROPERTY(parvolan::VelkMotion motion READ motion NOTIFY motionChanged)
    Q_PROPERTY(parvolan::VelkDate date READ date CONSTANT)
    Q_PROPERTY(parvolan::VelkAppearance* appearance READ appearance CONSTANT)
    Q_PROPERTY(bool highContrast READ highContrast NOTIFY highContrastChanged)
public:
    VelkTheme(VelkAppearance* appearance, SystemAppearance* platform, SystemMotion* motion,
              QObject* parent = nullptr);
    ~VelkTheme() override;

    // What an engine makes on its first read of `VelkTheme`: a face over the process's one
    // appearance, so every engine and the C++ side share one choice. The face holds no state of
    // its own; the engine owns and deletes it.
    static VelkTheme* create(QQmlEngine* engine, QJSEngine* script);

    // Motion is off when the desktop asks for no animations or the run's switch is on (either
    // may be missing).
    static bool motionOff(const SystemAppearance* platform, const SystemMotion* motion);

    VelkColors colors() const;
    VelkScheme scheme() const;
    VelkColors fixedLight() const { return VelkColors::light(); }
    VelkColors fixedDark() const { return VelkColors::dark(); }
    VelkType type() const { return {}; }
    VelkMotion motion() const;
    VelkDate date() const { return {}; }
    VelkAppearance* appearance() const { return m_appearance; }
    bool highContrast() const;

signals:
    void colorsChanged();
    void motionChanged();
    void highContrastChanged();

private:
    QPointer<VelkAppearance> m_appearance;
    QPointer<SystemAppearance> m_platform;
    QPointer<SystemMotion> m_motion;
};

} // namespace parvolan
