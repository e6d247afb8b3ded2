pragma Singleton
import QtQuick

// Where the window's menu finds the page that runs its file commands: the file page in front
// of its tab registers itself here, so the menu needs no knowledge of the pages.
QtObject {
    property QtObject files: null
}
