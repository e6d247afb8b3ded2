import QtQuick
import Parvolan.Phone

// Opens a linked device's notifications, messages or calls in a window of its own when a tile
// elsewhere in the window asks; it shows nothing itself and takes no input.
Item {
    id: layer

    objectName: "phonePagesLayer"
    width: 0
    height: 0

    VelkPhoneRequests {
        onWanted: (page, key, name) => {
            if (page === "notices")
                PhoneWindows.showNotices(key, name)
            else if (page === "messages")
                PhoneWindows.showMessages(key, name)
            else if (page === "calls")
                PhoneWindows.showCalls(key, name)
        }
    }
}
