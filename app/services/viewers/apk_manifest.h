#pragma once

#include "app/core/async/task.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <optional>
#include <stdexcept>

namespace parvolan {

// What an Android package says of itself in its compiled manifest and its file list. Labels
// that point into the package's resource table are not resolved (the label is then empty).
struct ApkFacts {
    QString packageName;
    QString label;
    std::optional<QString> versionName;
    qint64 versionCode = 0;
    std::optional<int> minSdk;
    std::optional<int> targetSdk;
    bool debuggable = false;
    QStringList permissions;
    QStringList abis;
    int activities = 0;
    int services = 0;
    int receivers = 0;
    int providers = 0;

    // The map the package page reads, with the page's key names.
    QVariantMap toMap() const;
};

class ApkReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ApkManifest {
public:
    // The most of a manifest read, and the most entries of a package looked through.
    static constexpr qint64 kMaxManifestBytes = 4 * 1024 * 1024;
    static constexpr int kMaxEntries = 100'000;

    // Parses a compiled (binary XML) manifest. Throws ApkReadError on anything malformed.
    static ApkFacts parse(const QByteArray& manifest);
    // Reads the package at `path` (a ZIP): its manifest and the ABIs of its native code. Throws
    // ApkReadError. Touches the disk.
    static ApkFacts readNow(const QString& path);
    static Task<ApkFacts> read(QString path);
};

} // namespace parvolan
