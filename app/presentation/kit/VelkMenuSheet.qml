import QtQuick
import Parvolan.Theme

// A menu on a narrow window: the entries as rows of a sheet. Disabled entries cannot be
// chosen; shortcuts and dividers are left out.
VelkSheetBody {
    id: body

    property var sheet: null
    property var entries: []

    Repeater {
        model: body.entries
        // qmllint disable unqualified
        delegate: VelkRow {
            id: row
            required property var modelData
            objectName: "menuRow"
            title: row.modelData.label
            destructive: !!row.modelData.destructive
            selected: !!row.modelData.checked
            tappable: row.modelData.enabled !== false
            enabled: row.modelData.enabled !== false
            opacity: row.enabled ? 1 : 0.4
            leading: Component {
                VelkGlyph {
                    iconText: row.modelData.icon || ""
                    tint: row.modelData.destructive ? VelkTheme.colors.danger : "transparent"
                }
            }
            trailing: row.modelData.checked ? check : null
            onClicked: if (body.sheet) body.sheet.close(row.modelData.value)
        }
    }
    Component {
        id: check
        VelkIcon { glyph: VelkIcons.check; size: 18; color: VelkTheme.colors.accentText }
    }
}
