#include "app/services/files/local_entry.h"

namespace parvolan {

namespace {

// The last component; a trailing slash (never made by our own joins) does not count.
QString lastComponent(const QString& path) {
    qsizetype end = path.size();
    while (end > 1 && path.at(end - 1) == QLatin1Char('/'))
        --end;
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'), end - 1);
    return path.mid(slash + 1, end - slash - 1);
}

// ".jpg" from "Photo.JPG"; a name whose only dot is its first character (".bashrc") has none.
QString lowerExtension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0)
        return {};
    return name.mid(dot).toLower();
}

} // namespace

LocalEntry LocalEntry::make(QString path, bool isDirectory, qint64 size, QDateTime modified) {
    LocalEntry entry;
    entry.name = lastComponent(path);
    entry.lowerName = entry.name.toLower();
    entry.extension = lowerExtension(entry.name);
    entry.path = std::move(path);
    entry.isDirectory = isDirectory;
    entry.size = size;
    entry.modified = std::move(modified);
    return entry;
}

bool LocalEntry::newestFirst(const LocalEntry& a, const LocalEntry& b) {
    if (a.modified != b.modified)
        return a.modified > b.modified;
    if (a.lowerName != b.lowerName)
        return a.lowerName < b.lowerName;
    return a.path < b.path;
}

} // namespace parvolan
