pragma Singleton
import QtQuick

// The phone pages' own windows, one per key: asking again for an open one brings it forward.
QtObject {
    id: windows

    property var open: ({})

    function show(key, url, props, title, minWidth, minHeight, width, height) {
        const known = windows.open[key]
        if (known) {
            known.raise()
            known.requestActivate()
            return known
        }
        const component = Qt.createComponent(url)
        if (component.status !== Component.Ready) {
            console.warn("Phone page did not load: " + component.errorString())
            return null
        }
        const window = component.createObject(null, Object.assign({
            title: title, minimumWidth: minWidth, minimumHeight: minHeight, width: width, height: height
        }, props))
        const kept = windows.open
        kept[key] = window
        windows.open = kept
        window.closing.connect(function () {
            const left = windows.open
            delete left[key]
            windows.open = left
            window.destroy()
        })
        window.show()
        window.requestActivate()
        return window
    }

    // A linked device's pages, each in its window, by the device's notice link.
    function showNotices(key, name) {
        return windows.show("notices:" + key, Qt.resolvedUrl("PhonePageWindow.qml"),
                            { page: Qt.resolvedUrl("VelkNoticesView.qml"), pageProps: { deviceId: key, deviceName: name } },
                            qsTr("%1 notifications").arg(name), 360, 420, 440, 640)
    }
    function showMessages(key, name) {
        return windows.show("messages:" + key, Qt.resolvedUrl("PhonePageWindow.qml"),
                            { page: Qt.resolvedUrl("VelkMessagesView.qml"), pageProps: { deviceId: key, deviceName: name } },
                            qsTr("%1 messages").arg(name), 380, 460, 940, 660)
    }
    function showCalls(key, name) {
        return windows.show("calls:" + key, Qt.resolvedUrl("PhonePageWindow.qml"),
                            { page: Qt.resolvedUrl("VelkCallsView.qml"), pageProps: { deviceId: key, deviceName: name } },
                            qsTr("%1 calls").arg(name), 360, 520, 440, 700)
    }
}
