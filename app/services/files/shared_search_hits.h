#pragma once

// The shared form of search results that devices and browsers read: {"names": [hit],
// "inside": [hit]}. Only name hits are made here; a hit's path is the reader's own form of it.

#include "app/services/files/local_entry.h"

#include <QJsonObject>
#include <QString>

namespace parvolan {

class SharedSearchHits {
public:
    // The kind numbers of the form: any, photo, video, audio, pdf, document, code, archive.
    static int kindOf(const QString& path);
    // One name hit for `entry`, shown at `path`.
    static QJsonObject nameHit(const LocalEntry& entry, const QString& path);
};

} // namespace parvolan
