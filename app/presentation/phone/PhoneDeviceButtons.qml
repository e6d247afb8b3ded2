pragma ComponentBehavior: Bound
import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Phone

// The phone pages a device page offers: the device's notifications, and a phone's texts and
// calls. Each opens in a window of its own, brought forward when it is open already.
Row {
    id: buttons

    property string fingerprint: ""
    property string name: ""
    property PhoneDevice device: PhoneDevice { fingerprint: buttons.fingerprint }

    objectName: "phoneDeviceButtons"
    visible: buttons.device.notices || buttons.device.phone
    // Takes no room in the device page while it offers nothing.
    height: buttons.visible ? buttons.implicitHeight : 0
    spacing: 8

    function showNotices() {
        PhoneWindows.show("notices:" + buttons.device.linkKey, Qt.resolvedUrl("PhonePageWindow.qml"),
                          { page: Qt.resolvedUrl("VelkNoticesView.qml"),
                            pageProps: { deviceId: buttons.device.linkKey, deviceName: buttons.name } },
                          qsTr("%1 notifications").arg(buttons.name), 360, 420, 440, 640)
    }
    function showMessages() {
        buttons.device.refresh()
        if (!buttons.device.phone)
            return
        PhoneWindows.show("messages:" + buttons.device.linkKey, Qt.resolvedUrl("PhonePageWindow.qml"),
                          { page: Qt.resolvedUrl("VelkMessagesView.qml"),
                            pageProps: { deviceId: buttons.device.linkKey, deviceName: buttons.name } },
                          qsTr("%1 messages").arg(buttons.name), 380, 460, 940, 660)
    }
    function showCalls() {
        buttons.device.refresh()
        if (!buttons.device.phone)
            return
        PhoneWindows.show("calls:" + buttons.device.linkKey, Qt.resolvedUrl("PhonePageWindow.qml"),
                          { page: Qt.resolvedUrl("VelkCallsView.qml"),
                            pageProps: { deviceId: buttons.device.linkKey, deviceName: buttons.name } },
                          qsTr("%1 calls").arg(buttons.name), 360, 520, 440, 700)
    }

    VelkButton {
        objectName: "openNotices"
        visible: buttons.device.notices
        compact: true
        tone: "secondary"
        iconText: VelkIcons.notifications
        text: qsTr("Notifications")
        onClicked: buttons.showNotices()
    }
    VelkButton {
        objectName: "openMessages"
        visible: buttons.device.phone
        compact: true
        tone: "secondary"
        iconText: VelkIcons.chat
        text: qsTr("Messages")
        onClicked: buttons.showMessages()
    }
    VelkButton {
        objectName: "openCalls"
        visible: buttons.device.phone
        compact: true
        tone: "secondary"
        iconText: VelkIcons.call
        text: qsTr("Calls")
        onClicked: buttons.showCalls()
    }
}
