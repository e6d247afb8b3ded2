/*
 * Gives a file found by name the JSON form and the kind number that readers of shared search
 * results expect.
 */
#include "app/services/files/shared_search_hits.h"

#include "app/services/files/file_kinds.h"

namespace parvolan {

int SharedSearchHits::kindOf(const QString& path) {
    switch (FileKinds::kind(path)) {
    case FileKind::image:
        return 1;
    case FileKind::video:
        return 2;
    case FileKind::audio:
        return 3;
    case FileKind::pdf:
        return 4;
    case FileKind::text:
        return 5;
    // No file kind maps to 6, the form's number for code.
    case FileKind::archive:
        return 7;
    case FileKind::apk:
    case FileKind::other:
        break;
    }
    return 0;
}

// The kind comes from the entry's own path, since `path` may be in the reader's form. A name hit
// has no place inside the file, hence the nulls.
QJsonObject SharedSearchHits::nameHit(const LocalEntry& entry, const QString& path) {
    return {
        {QStringLiteral("path"), path},
        {QStringLiteral("kind"), kindOf(entry.path)},
        {QStringLiteral("size"), entry.size},
        {QStringLiteral("mtime"), entry.modified.toMSecsSinceEpoch()},
        {QStringLiteral("source"), 0},
        {QStringLiteral("snippet"), entry.name},
        {QStringLiteral("at"), QJsonValue::Null},
        {QStringLiteral("page"), QJsonValue::Null},
    };
}

} // namespace parvolan
