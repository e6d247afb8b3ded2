import QtQuick
import Parvolan.Kit

// The shape a viewer page gives its file's picture: the one its opener handed over, else the
// one its preview shows once decoded. A shape learnt from the preview is taken only after the
// viewer has come in, so no picture changes its box under the flight from the tile.
QtObject {
    id: shape

    // Width over height as the opener showed the picture; 0 when it did not know.
    property real handed: 0
    // The preview's size when it first decoded; 0 × 0 until then. Set through `saw`, once: a
    // preview decoded again at the size of its box would otherwise move that box again.
    property size preview: Qt.size(0, 0)
    // The viewer's opening transition has ended.
    property bool settled: false

    readonly property real learnt: shape.settled && shape.preview.width > 0 && shape.preview.height > 0
                                   ? shape.preview.width / shape.preview.height : 0
    // Width over height of the picture's box; 0 while no shape is known (the box fills its room).
    readonly property real ratio: shape.handed > 0 && isFinite(shape.handed) ? shape.handed
                                  : (isFinite(shape.learnt) ? shape.learnt : 0)

    // The preview decoded at `decoded`; only its first picture counts, until `forget`.
    function saw(decoded) {
        if (!(shape.preview.width > 0 && shape.preview.height > 0))
            shape.preview = Qt.size(decoded.width, decoded.height)
    }
    // Another preview is shown: its shape is learnt anew.
    function forget() { shape.preview = Qt.size(0, 0) }

    // The centred rectangle of that shape within `area`, or the whole area while none is known.
    function within(area: rect): rect {
        return shape.ratio > 0 ? VelkRules.containCentre(Qt.size(shape.ratio, 1), area) : area
    }
}
