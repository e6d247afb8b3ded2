/*
 * Picks the icon for a file from its path. A text resource is parsed once into lookup tables,
 * which `name` tries from the most specific to the least: whole file name, then suffixes, then
 * language. `asset` turns the icon found into a resource URL, with a light variant where one is
 * listed. A path for which `CodeLanguage` knows no language gets no icon.
 */
#include "app/presentation/code/code_icons.h"

#include "app/services/files/code_language.h"

#include <QFile>
#include <QHash>
#include <QSet>
#include <QStringList>

namespace parvolan {

namespace {

// The three hashes lead from a pattern to an icon name; `light` holds the icons that have a
// variant for light themes.
struct Tables {
    QHash<QString, QString> names;
    QHash<QString, QString> suffixes;
    QHash<QString, QString> languages;
    QSet<QString> light;
};

// `CodeIcons::expand` runs while the static is being built, so it must not call back into this
// function.
const Tables& tables() {
    // Read-only data of the program, read once like the language tables.
    static const Tables loaded = [] {
        Tables t;
        QFile file(QStringLiteral(":/parvolan/code/code_icons.txt"));
        // The tables stay empty for the life of the program if this fails, and every lookup then
        // finds nothing.
        if (!file.open(QIODevice::ReadOnly))
            return t;
        // The table of the current section. It is null before the first heading and under an
        // unknown one, and rows there are skipped.
        QHash<QString, QString>* table = nullptr;
        bool lightSection = false;
        for (const QByteArray& raw : file.readAll().split('\n')) {
            const QString line = QString::fromUtf8(raw).trimmed();
            if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
                continue;
            if (line.startsWith(QLatin1Char('['))) {
                lightSection = line == QLatin1String("[light]");
                table = line == QLatin1String("[names]")       ? &t.names
                        : line == QLatin1String("[suffixes]")  ? &t.suffixes
                        : line == QLatin1String("[languages]") ? &t.languages
                                                               : nullptr;
                continue;
            }
            // Comes before the search for a colon, as rows of this section are bare lists of
            // icons.
            if (lightSection) {
                for (const QString& icon : line.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                    t.light.insert(icon);
                continue;
            }
            // A row reads "icon: pattern pattern". Keys are stored as written while `name` looks
            // up in lower case, so patterns for names and suffixes need to be lower case. A key
            // that occurs twice keeps its later icon.
            const qsizetype colon = line.indexOf(QLatin1String(": "));
            if (!table || colon < 0)
                continue;
            const QString icon = line.left(colon);
            for (const QString& pattern : line.mid(colon + 2).split(QLatin1Char(' '), Qt::SkipEmptyParts))
                for (const QString& key : CodeIcons::expand(pattern))
                    table->insert(key, icon);
        }
        return t;
    }();
    return loaded;
}

} // namespace

// Expands brace alternatives, the rest of the pattern by recursion: "a{b,c}.{d,e}" gives ab.d,
// ab.e, ac.d and ac.e. Braces do not nest, since the first } closes, and an unclosed { leaves the
// pattern as it is.
QStringList CodeIcons::expand(const QString& pattern) {
    const qsizetype open = pattern.indexOf(QLatin1Char('{'));
    const qsizetype close = open < 0 ? -1 : pattern.indexOf(QLatin1Char('}'), open);
    if (close < 0)
        return {pattern};
    QStringList out;
    const QString head = pattern.left(open);
    const QStringList tails = expand(pattern.mid(close + 1));
    // Empty alternatives are kept, so "ts{,x}" gives both ts and tsx.
    for (const QString& alternative : pattern.mid(open + 1, close - open - 1).split(QLatin1Char(','))) {
        for (const QString& tail : tails)
            out << head + alternative + tail;
    }
    return out;
}

std::optional<QString> CodeIcons::name(const QString& path) {
    const std::optional<QString> language = CodeLanguage::of(path);
    if (!language)
        return std::nullopt;
    const Tables& t = tables();
    // Either separator counts. With neither the result is -1, and the whole path is the file name.
    const qsizetype slash = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    const QString base = path.mid(slash + 1).toLower();
    if (const auto found = t.names.constFind(base); found != t.names.constEnd())
        return *found;
    // From the first dot on, so the longest compound suffix wins.
    for (qsizetype dot = base.indexOf(QLatin1Char('.')); dot >= 0; dot = base.indexOf(QLatin1Char('.'), dot + 1)) {
        // For "app.test.ts" this tries "test.ts" before "ts".
        if (const auto found = t.suffixes.constFind(base.mid(dot + 1)); found != t.suffixes.constEnd())
            return *found;
    }
    if (const auto found = t.languages.constFind(*language); found != t.languages.constEnd())
        return *found;
    return std::nullopt;
}

std::optional<QString> CodeIcons::asset(const QString& path, bool light) {
    const std::optional<QString> icon = name(path);
    if (!icon)
        return std::nullopt;
    // An icon without a light variant keeps its ordinary file even when `light` is set.
    const QString file = light && tables().light.contains(*icon) ? *icon + QStringLiteral("_light") : *icon;
    return QStringLiteral("qrc:/parvolan/code_icons/") + file + QStringLiteral(".svg");
}

// Counts keys after brace expansion, not lines of the resource.
int CodeIcons::nameRows() {
    return int(tables().names.size());
}

int CodeIcons::suffixRows() {
    return int(tables().suffixes.size());
}

} // namespace parvolan
