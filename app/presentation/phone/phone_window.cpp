/*
 * Adds the phone pages layer to the window's registry as "phonePages", with its QML file and its
 * order, 66.
 */
#include "app/presentation/phone/phone_window.h"

#include "app/presentation/context/desktop_registry.h"

namespace parvolan {

void registerPhoneWindow(DesktopRegistry& registry) {
    registry.addLayer({.name = QStringLiteral("phonePages"),
                       .url = moduleFile(QStringLiteral("Parvolan.Phone"), QStringLiteral("PhonePagesLayer.qml")),
                       .order = 66});
}

} // namespace parvolan
