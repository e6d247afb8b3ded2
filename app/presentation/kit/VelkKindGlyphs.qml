pragma Singleton
import QtQml

// A glyph for each file kind, from the system font (no icon font is installed).
QtObject {
    function of(kind: string): string {
        switch (kind) {
        case "folder": return "\u25A4"
        case "photos": return "\u25A3"
        case "videos": return "\u25B6"
        case "audio": return "\u266A"
        case "documents": return "\u2261"
        case "code": return "\u2039\u203A"
        case "downloads": return "\u2193"
        case "received": return "\u2199"
        case "archives": return "\u25A7"
        case "apps": return "\u25C8"
        default: return "\u25A1"
        }
    }
}
