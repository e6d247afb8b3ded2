#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

namespace parvolan {

// One file or folder of a listing, as plain values that travel from a worker to the loop.
struct LocalEntry {
    QString path;
    bool isDirectory = false;
    qint64 size = 0;
    QDateTime modified;
    // Derived from `path` when made, so sorting and filtering never recompute them.
    QString name;
    QString lowerName;
    QString extension; // lower case with its dot (".jpg"), or empty

    static LocalEntry make(QString path, bool isDirectory, qint64 size, QDateTime modified);

    // The shared "newest first" order: later `modified` first, then `lowerName`, then `path`.
    static bool newestFirst(const LocalEntry& a, const LocalEntry& b);

    friend bool operator==(const LocalEntry&, const LocalEntry&) = default;
};

using LocalEntries = QList<LocalEntry>;

} // namespace parvolan
