pragma ComponentBehavior: Bound
import QtQuick
import QtQuick.Window
import Parvolan.Theme

// The window a phone page lives in; the page asks to close it (Esc, Ctrl+W).
Window {
    id: window

    property url page
    property var pageProps: ({})

    color: VelkTheme.colors.background
    Loader {
        id: loader
        anchors.fill: parent
        focus: true
        Component.onCompleted: loader.setSource(window.page, window.pageProps)
    }
    Connections {
        target: loader.item
        ignoreUnknownSignals: true
        function onCloseAsked() { window.close() }
    }
}
