import QtQuick

// The bell's layer over the window: nothing to show until it rings.
Item {
    objectName: "bellLayer"
}
