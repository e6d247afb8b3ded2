pragma Singleton
import QtQuick

// Where controls find the overlay host of the window (set by VelkOverlayHost itself).
QtObject {
    property Item host: null
}
