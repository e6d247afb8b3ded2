pragma Singleton
import QtQml
import Parvolan.Theme

// The icon of each file kind.
QtObject {
    function of(kind: string): string {
        switch (kind) {
        case "folder": return VelkIcons.folder
        case "photos": return VelkIcons.image
        case "videos": return VelkIcons.movie
        case "audio": return VelkIcons.musicNote
        case "documents": return VelkIcons.description
        case "code": return VelkIcons.code
        case "downloads": return VelkIcons.download
        case "received": return VelkIcons.callReceived
        case "archives": return VelkIcons.folderZip
        case "apps": return VelkIcons.apps
        default: return VelkIcons.docs
        }
    }
}
