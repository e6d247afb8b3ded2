import QtQuick
import Parvolan.Kit
import Parvolan.Theme

// The two ways to share files: through Parvolan to a device, or onto the clipboard so that
// any application can take them (this desktop has no system share sheet). Closes with "velk"
// or "copy"; VelkOverlayHost.share carries the choice out.
VelkSheetBody {
    id: shareSheet

    property var sheet: null
    property var paths: []

    title: VelkShare.title(shareSheet.paths.length)

    VelkRow {
        objectName: "shareViaParvolan"
        title: qsTr("Share via Parvolan")
        subtitle: qsTr("Connect to a phone or computer")
        leading: Component { VelkGlyph { size: 40; iconText: VelkIcons.share } }
        focus: true
        onClicked: if (shareSheet.sheet) shareSheet.sheet.close("velk")
    }
    VelkRow {
        objectName: "shareByCopy"
        title: qsTr("Copy to paste elsewhere")
        subtitle: qsTr("Paste into any app that takes files")
        leading: Component { VelkGlyph { size: 40; iconText: VelkIcons.contentCopy } }
        onClicked: if (shareSheet.sheet) shareSheet.sheet.close("copy")
    }
}
