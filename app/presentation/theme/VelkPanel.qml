import QtQuick
import QtQuick.Templates as T
import Parvolan.Theme

// The plain raised panel: surface colour, a hairline edge and rounded corners, with its
// content inset by `padding` (20 unless given). A single child sizes the panel.
T.Pane {
    id: panel

    padding: 20
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)

    background: Rectangle {
        color: VelkTheme.colors.surface
        radius: 20
        border.width: 1
        border.color: VelkTheme.colors.hairline
    }
}
