#pragma once

#include <QString>

#include <optional>

namespace parvolan {

// The shared classification of files, by extension alone; the order of the values is part of
// what other parts store and send.
enum class FileKind { image, video, audio, pdf, text, archive, apk, other };

// The kinds the host can picture, in the order the host knows them; the name is what it receives.
enum class ThumbKind { image, video, audio, pdf, apk };

QString fileKindName(FileKind kind);
QString thumbKindName(ThumbKind kind);

class FileKinds {
public:
    // ".jpg" for "a/Photo.JPG"; nullopt when the last name has no dot past its first character
    // (".bashrc", "Makefile") or is "..". A name ending in a dot has the extension ".".
    static std::optional<QString> extension(const QString& path);
    static FileKind kind(const QString& path);
    // nullopt for kinds the host cannot picture (text, archives and the rest).
    static std::optional<ThumbKind> thumbKind(const QString& path);
    static std::optional<ThumbKind> thumbKindOf(FileKind kind);
};

} // namespace parvolan
