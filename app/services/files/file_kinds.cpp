/*
 * Sorts paths into file kinds by their names alone; the disk is not read. A path is tried first as
 * a compressed tar, then its last extension is looked up in a fixed table, and what is left goes
 * to CodeLanguage, which decides between text and other. Thumbnail kinds are derived from that
 * result, so both answers agree.
 */
#include "app/services/files/file_kinds.h"

#include "app/services/files/code_language.h"

#include <utility>
#include <vector>

namespace parvolan {

namespace {

using Row = std::pair<std::vector<const char*>, FileKind>;

// Tested in order: the first row holding the extension decides.
const std::vector<Row>& extensionRows() {
    // Entries must be lower case with their dot, because they are compared exactly with what
    // extension() returns.
    static const std::vector<Row> rows = {
        {{".jpg", ".jpeg", ".png", ".webp", ".gif", ".bmp", ".heic", ".heif"}, FileKind::image},
        {{".mp4", ".mkv", ".mov", ".webm", ".avi", ".m4v", ".3gp"}, FileKind::video},
        {{".mp3", ".wav", ".m4a", ".flac", ".ogg", ".aac", ".opus"}, FileKind::audio},
        {{".pdf"}, FileKind::pdf},
        {{".txt", ".md", ".json", ".csv", ".log", ".xml", ".yaml", ".yml", ".dart", ".js", ".ts", ".html", ".css",
          ".kt", ".py", ".java", ".ini"},
         FileKind::text},
        {{".zip", ".tar", ".tgz", ".tbz2", ".txz"}, FileKind::archive},
        {{".apk"}, FileKind::apk},
    };
    return rows;
}

// Compressed tars carry two extensions; a lone ".gz" may hold anything and stays unknown.
bool isCompressedTar(const QString& path) {
    for (const char* suffix : {".tar.gz", ".tar.bz2", ".tar.xz"}) {
        if (path.endsWith(QLatin1String(suffix), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

QString fileKindName(FileKind kind) {
    // Indexed by the enumerator's value, so the names must keep the order of FileKind and cover
    // each enumerator.
    static const char* const names[] = {"image", "video", "audio", "pdf", "text", "archive", "apk", "other"};
    return QString::fromLatin1(names[int(kind)]);
}

QString thumbKindName(ThumbKind kind) {
    static const char* const names[] = {"image", "video", "audio", "pdf", "apk"};
    return QString::fromLatin1(names[int(kind)]);
}

std::optional<QString> FileKinds::extension(const QString& path) {
    qsizetype end = path.size();
    // Trailing slashes are skipped: "/a/Photo.JPG/" is cut to "Photo.JPG" and gives ".jpg".
    while (end > 0 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    const qsizetype start = path.lastIndexOf(QLatin1Char('/'), end - 1) + 1;
    const QString name = path.mid(start, end - start);
    // Without the ".." test, its second dot would pass the check below and give "." as an
    // extension.
    if (name.isEmpty() || name == QLatin1String(".."))
        return std::nullopt;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at 0 marks a hidden name, so ".bashrc" has no extension, while "a.tar.gz" gives ".gz".
    if (dot <= 0)
        return std::nullopt;
    return name.mid(dot).toLower();
}

FileKind FileKinds::kind(const QString& path) {
    if (isCompressedTar(path))
        return FileKind::archive;
    if (const auto ext = extension(path)) {
        for (const Row& row : extensionRows()) {
            for (const char* listed : row.first) {
                if (*ext == QLatin1String(listed))
                    return row.second;
            }
        }
    }
    // Also reached by names with no extension, hence the whole path is passed.
    return CodeLanguage::of(path) ? FileKind::text : FileKind::other;
}

std::optional<ThumbKind> FileKinds::thumbKindOf(FileKind kind) {
    switch (kind) {
    case FileKind::image: return ThumbKind::image;
    case FileKind::video: return ThumbKind::video;
    case FileKind::audio: return ThumbKind::audio;
    case FileKind::pdf: return ThumbKind::pdf;
    case FileKind::apk: return ThumbKind::apk;
    case FileKind::text:
    case FileKind::archive:
    case FileKind::other: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<ThumbKind> FileKinds::thumbKind(const QString& path) { return thumbKindOf(kind(path)); }

} // namespace parvolan
