#pragma once

#include "app/presentation/theme/velk_appearance.h"
#include "app/presentation/theme/velk_colors.h"
#include "app/presentation/theme/velk_date.h"
#include "app/presentation/theme/velk_motion.h"
#include "app/presentation/theme/velk_scheme.h"
#include "app/presentation/theme/velk_type.h"

#include <QObject>
#include <QPointer>

namespace parvolan {

class SystemAppearance;

// The tokens as QML sees them, through the singleton `VelkTheme` of `import Parvolan 1.0`:
//   VelkTheme.colors.<colour>        the set of the brightness in effect (rebinds on change)
//   VelkTheme.scheme.<role>          the colour roles derived from that set
//   VelkTheme.fixedLight / fixedDark the two sets themselves
//   VelkTheme.type.body(colour) …    text styles (font, color, lineHeightPixels, …)
//   VelkTheme.motion.scaled(ms)      durations, 0 while the desktop asks for no animations
//   VelkTheme.date.day(date) …       short date texts
//   VelkTheme.appearance.mode        "system", "light" or "dark"; assigning saves it
class VelkTheme : public QObject {
    Q_OBJECT
    Q_PROPERTY(parvolan::VelkColors colors READ colors NOTIFY colorsChanged)
    Q_PROPERTY(parvolan::VelkScheme scheme READ scheme NOTIFY colorsChanged)
    Q_PROPERTY(parvolan::VelkColors fixedLight READ fixedLight CONSTANT)
    Q_PROPERTY(parvolan::VelkColors fixedDark READ fixedDark CONSTANT)
    Q_PROPERTY(parvolan::VelkType type READ type CONSTANT)
    Q_PROPERTY(parvolan::VelkMotion motion READ motion NOTIFY motionChanged)
    Q_PROPERTY(parvolan::VelkDate date READ date CONSTANT)
    Q_PROPERTY(parvolan::VelkAppearance* appearance READ appearance CONSTANT)
public:
    VelkTheme(VelkAppearance* appearance, SystemAppearance* platform, QObject* parent = nullptr);
    ~VelkTheme() override;

    VelkColors colors() const;
    VelkScheme scheme() const;
    VelkColors fixedLight() const { return VelkColors::light(); }
    VelkColors fixedDark() const { return VelkColors::dark(); }
    VelkType type() const { return {}; }
    VelkMotion motion() const;
    VelkDate date() const { return {}; }
    VelkAppearance* appearance() const { return m_appearance; }

signals:
    void colorsChanged();
    void motionChanged();

private:
    QPointer<VelkAppearance> m_appearance;
    QPointer<SystemAppearance> m_platform;
};

// Makes `VelkTheme` known to QML as a singleton of module "Parvolan" 1.0, over the process's
// appearance. Called once before any QML is loaded; further calls do nothing.
void registerVelkThemeTypes();

} // namespace parvolan
