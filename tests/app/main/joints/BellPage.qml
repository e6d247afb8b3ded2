import QtQuick

// The bell's page, opened by its registered name.
Item {
    objectName: "bellPage"
}
