/*
 * Sorts file names into kinds and supplies each kind's name, label, tint and icon. The kind is
 * picked from the extension, with the language table deciding what counts as source code. A kind
 * stores just a value, and that value is its row index in the table, so the enumerators and the
 * rows must keep the same order.
 */
#include "app/presentation/theme/velk_kind.h"

#include "app/presentation/theme/velk_icons.h"
#include "app/services/files/code_language.h"

#include <QSet>

#include <algorithm>
#include <array>

namespace parvolan {

namespace {

// The icon is held by address because the icon strings are built at run time, while this table is
// constexpr. The string is read when iconText asks for it.
struct KindRow {
    const char* name;
    const char* label;
    QRgb tint;
    const QString* icon;
};

// In index order.
constexpr std::array<KindRow, 11> kKinds{{
    {"folder", "Folder", 0xFFFFDE8C, &icons::folder},
    {"photos", "Photos", 0xFFA9C8FF, &icons::image},
    {"videos", "Videos", 0xFFCBB9FF, &icons::movie},
    {"audio", "Audio", 0xFFFFC4A0, &icons::musicNote},
    {"documents", "Documents", 0xFFA8E6C8, &icons::description},
    {"code", "Code", 0xFFD5EA9C, &icons::code},
    {"downloads", "Downloads", 0xFF9DE1E3, &icons::download},
    {"received", "Received", 0xFFFFB6C8, &icons::callReceived},
    {"archives", "Archives", 0xFF9DE1E3, &icons::folderZip},
    {"apps", "Apps", 0xFFFFA89C, &icons::apps},
    {"other", "File", 0xFFD9D9DE, &icons::docs},
}};

// The index is not range-checked, so a new enumerator needs its row at the same position.
const KindRow& row(VelkKind::Value value) {
    return kKinds[size_t(value)];
}

// Tested in this order, before and after the source check; the first match wins.
struct ExtensionSets {
    // Entries are lower case and keep the dot, the form in which the extension is looked up;
    // ".JPG" here would never match.
    QSet<QString> photos{".jpg", ".jpeg", ".png", ".webp", ".gif", ".heic", ".bmp"};
    QSet<QString> videos{".mp4", ".mkv", ".mov", ".webm", ".avi", ".m4v", ".3gp"};
    QSet<QString> audio{".mp3", ".wav", ".m4a", ".flac", ".ogg", ".aac", ".opus"};
    QSet<QString> documents{".pdf", ".txt", ".doc", ".docx", ".xls", ".xlsx", ".ppt", ".pptx",
                            ".csv", ".tsv", ".md", ".markdown", ".json", ".rtf", ".odt"};
    QSet<QString> archives{".zip", ".rar", ".7z", ".tar", ".gz"};
};

// Built on the first call and shared afterwards, so classifying a long list does not rebuild the
// sets for each file.
const ExtensionSets& sets() {
    static const ExtensionSets instance;
    return instance;
}

} // namespace

QString VelkKind::name() const {
    return QString::fromLatin1(row(m_value).name);
}

QString VelkKind::label() const {
    return QString::fromLatin1(row(m_value).label);
}

QColor VelkKind::tint() const {
    return QColor::fromRgba(row(m_value).tint);
}

QString VelkKind::iconText() const {
    return *row(m_value).icon;
}

const QList<VelkKind>& VelkKind::values() {
    static const QList<VelkKind> all{folder, photos,   videos,   audio, documents, code,
                                     downloads, received, archives, apps,  other};
    return all;
}

VelkKind VelkKind::of(const QString& name, std::optional<qint64> size) {
    // The same notion of extension as the language table: the last component only, and a
    // leading dot alone (".gz") marks a hidden file rather than an extension.
    const QString last = name.mid(std::max(name.lastIndexOf(QLatin1Char('/')),
                                           name.lastIndexOf(QLatin1Char('\\')))
                                  + 1);
    const qsizetype dot = last.lastIndexOf(QLatin1Char('.'));
    // "photo.JPG" gives ".jpg" and "a.tar.gz" gives ".gz". The dot is at 0 in ".gz" and at -1 in
    // "notes", so both give an empty extension, which is in none of the sets.
    const QString extension = dot >= 1 ? last.mid(dot).toLower() : QString();
    const ExtensionSets& s = sets();
    if (s.photos.contains(extension))
        return photos;
    if (s.videos.contains(extension))
        return videos;
    if (s.audio.contains(extension))
        return audio;
    // Before documents, so ".json" counts as code while prose stays a document.
    if (CodeLanguage::isSource(name, size))
        return code;
    // Reached only when the language table declined the name, so an extension known to both is a
    // document just in that case.
    if (s.documents.contains(extension))
        return documents;
    if (s.archives.contains(extension))
        return archives;
    if (extension == QLatin1String(".apk"))
        return apps;
    // Folder, downloads and received are never chosen here; a caller has to name those kinds
    // itself.
    return other;
}

} // namespace parvolan
