import QtQuick
import Parvolan.Theme

// A frosted backdrop for floating content. Qt Quick 6.4 has no backdrop blur, so the frost is
// the translucent fill alone; high contrast makes it opaque.
Rectangle {
    id: frost

    property bool highContrast: VelkTheme.highContrast
    default property alias content: holder.data

    radius: 20
    color: VelkTheme.colors.isDark ? Qt.rgba(0x16 / 255, 0x16 / 255, 0x1B / 255, frost.highContrast ? 1 : 0.74)
                                   : Qt.rgba(1, 1, 1, frost.highContrast ? 1 : 0.78)
    clip: true
    Item { id: holder; anchors.fill: parent }
}
