pragma Singleton
import QtQuick

// Where controls find the overlay host of the window (set by VelkOverlayHost itself) and the
// page layer under it, which floating glass blurs.
QtObject {
    property Item host: null
    property Item backdrop: null
}
