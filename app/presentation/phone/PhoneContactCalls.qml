pragma ComponentBehavior: Bound
import QtQuick
import Parvolan.Theme
import Parvolan.Kit
import Parvolan.Phone

// The phone's contacts, searched on the phone.
Item {
    id: contacts

    property CallsPageModel model

    PhoneBlock {
        anchors.fill: parent
        visible: !contacts.model.hasContacts
        title: qsTr("Allow contacts on %1").arg(contacts.model.deviceName)
        body: qsTr("Then find anyone by name here. The keypad works meanwhile.")
        iconText: VelkIcons.contacts
    }
    VelkSearchField {
        id: search
        objectName: "contactSearch"
        visible: contacts.model.hasContacts
        x: 12
        y: 8
        width: parent.width - 24
        compact: true
        hint: qsTr("Search contacts")
        onTextChanged: contacts.model.query = search.text
    }
    Item {
        visible: contacts.model.hasContacts
        y: search.y + search.height + 4
        width: parent.width
        height: parent.height - y
        PhoneBlock {
            anchors.fill: parent
            visible: !contacts.model.contactsLoaded || contacts.model.contactsText !== ""
            loading: !contacts.model.contactsLoaded
            title: qsTr("Nobody found")
            body: contacts.model.contactsText
            iconText: VelkIcons.contacts
        }
        ListView {
            anchors.fill: parent
            anchors.bottomMargin: 8
            visible: contacts.model.contactsLoaded && contacts.model.contactsText === ""
            clip: true
            model: contacts.model.contacts
            delegate: Item {
                id: row
                required property var modelData
                width: ListView.view.width
                height: 56
                PhoneFace { x: 14; anchors.verticalCenter: parent.verticalCenter; name: row.modelData.face; size: 36 }
                Column {
                    x: 62
                    anchors.verticalCenter: parent.verticalCenter
                    VelkText { role: "titleSmall"; textFormat: Text.PlainText; text: row.modelData.name }
                    VelkText { role: "meta"; textFormat: Text.PlainText; color: VelkTheme.colors.textSecondary; text: row.modelData.number }
                }
                PhoneCallButtons {
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    anchors.verticalCenter: parent.verticalCenter
                    model: contacts.model
                    number: row.modelData.number
                    label: row.modelData.name
                    whatsapp: row.modelData.whatsapp
                    video: true
                }
            }
        }
    }
}
