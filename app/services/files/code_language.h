#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace parvolan {

// Tells, from a file's path alone, which programming or markup language it holds. Every id is
// also the name of a highlighter grammar. Nothing is read from the file.
class CodeLanguage {
public:
    struct CommentMarkers {
        std::optional<QString> line;
        std::optional<QString> blockOpen;
        std::optional<QString> blockClose;
        friend bool operator==(const CommentMarkers&, const CommentMarkers&) = default;
    };

    static std::optional<QString> of(const QString& path);
    static QString label(const QString& path);
    // `lowerName`: a lower-case base name; `size`: the file's size in bytes when known.
    static bool isSourceName(const QString& lowerName, std::optional<qint64> size = std::nullopt);
    static bool isSource(const QString& path, std::optional<qint64> size = std::nullopt);
    static bool isCode(const QString& path);
    static bool isHtml(const QString& path);
    static CommentMarkers comment(const QString& id);
    // The grammar of `id` and, transitively, the grammars it embeds, each once, in the order a
    // highlighter registers them; empty for an unknown id.
    static QStringList modes(const QString& id);
};

} // namespace parvolan
