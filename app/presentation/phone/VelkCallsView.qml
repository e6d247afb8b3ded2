pragma ComponentBehavior: Bound
import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Phone

// A phone's calls: its history, its contacts, a dial pad, calls and WhatsApp calls started on
// the phone, and the bar of the call in progress.
PhoneShell {
    id: view

    property string deviceId: ""
    property string deviceName: ""
    property CallsPageModel model: CallsPageModel { deviceId: view.deviceId; deviceName: view.deviceName }
    readonly property bool blocked: view.model.phone.blocked !== ""

    objectName: "callsView"
    iconText: VelkIcons.call
    title: qsTr("Calls")
    subtitle: view.deviceName

    Component.onCompleted: view.model.start()
    Component.onDestruction: view.model.stop()

    PhoneBlock {
        objectName: "callsBlocked"
        anchors.fill: parent
        visible: view.blocked
        loading: view.model.phone.blocked === "loading"
        title: view.model.phone.blockTitle
        body: view.model.phone.blockText
        button: view.model.phone.blockButton
        iconText: VelkIcons.call
        onPressed: view.model.phone.readPhone()
    }

    Column {
        id: top
        visible: !view.blocked
        width: parent.width
        PhoneCallBar {
            width: parent.width
            model: view.model
            deviceName: view.deviceName
        }
        VelkSegmented {
            id: tabs
            objectName: "callsTabs"
            x: 12
            width: parent.width - 24
            small: true
            options: [
                { value: "recent", label: qsTr("Recent"), icon: VelkIcons.history },
                { value: "contacts", label: qsTr("Contacts"), icon: VelkIcons.contacts },
                { value: "keypad", label: qsTr("Keypad"), icon: VelkIcons.dialpad },
            ]
            value: view.model.tab
            onPicked: value => view.model.tab = value
        }
        Item { width: 1; height: 16 }
        Row {
            visible: view.model.phone.sims.length > 1
            x: 12
            spacing: 10
            height: visible ? implicitHeight + 6 : 0
            VelkText { anchors.verticalCenter: parent.verticalCenter; role: "meta"; text: qsTr("Calls go out on") }
            PhoneSimPick {
                width: Math.min(view.width - 140, 320)
                sims: view.model.phone.sims
                chosen: view.model.sim
                onChose: id => view.model.pickSim(id)
            }
        }
    }
    Item {
        visible: !view.blocked
        y: top.height + 4
        width: parent.width
        height: parent.height - y
        PhoneRecentCalls {
            anchors.fill: parent
            visible: view.model.tab === "recent"
            model: view.model
        }
        PhoneContactCalls {
            anchors.fill: parent
            visible: view.model.tab === "contacts"
            model: view.model
        }
        PhoneKeypad {
            anchors.fill: parent
            visible: view.model.tab === "keypad"
            model: view.model
        }
    }
}
