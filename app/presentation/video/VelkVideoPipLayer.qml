import QtQuick
import Parvolan.Video

// The floating video as a layer of the window: a tap grows it into the shell's viewer, and
// only while the shell shows none.
VelkVideoPipOverlay {
    id: layer

    // The desktop shell, handed over by the root view; untyped, as the video module does not
    // import the desktop's: it has `viewer` and `openViewer(path, files, instant)`.
    property var shell: null

    canOpen: !layer.shell || !layer.shell.viewer
    onOpenViewer: function (path, surfaceKey, aspectRatio) {
        if (layer.shell)
            layer.shell.openViewer(path, [path], true)
    }
}
