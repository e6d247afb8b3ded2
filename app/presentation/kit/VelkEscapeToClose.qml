import QtQuick

// Holds keyboard focus for its content and turns Esc into `closeRequested`, for floating
// surfaces that close on Esc (sheets, panels and menus of the overlay host do so themselves).
FocusScope {
    id: scope

    signal closeRequested()

    focus: true
    Keys.onEscapePressed: scope.closeRequested()
    Component.onCompleted: scope.forceActiveFocus()
}
