/*
 * Maps a lower-cased base name to a language id, and the id to a label, comment markers and the
 * grammars a highlighter needs. The constant rows are the data; tables() turns them into hashes on
 * first use and the lookups read those. of(), label(), isSourceName() and isCode() try the whole
 * name before the extension, so "CMakeLists.txt" is CMake rather than plain text. isSourceName()
 * and isCode() share the hashes but leave out different extensions, so they can disagree about one
 * file.
 */
#include "app/services/files/code_language.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <array>

namespace parvolan {

namespace {

// One row per language: its label, the extensions that map to it (blank-separated, with their
// dots) and its comment markers (nullptr where the language has none).
struct LanguageRow {
    // Joins the tables: labels, comment markers and the embedding rows are found by this id, so
    // renaming it means changing the other tables that use it too.
    const char* id;
    const char* label;
    // Written in lower case, because paths are lower-cased before the lookup. An extension listed
    // in two rows would belong to the later one, as the insert overwrites.
    const char* extensions;
    const char* line;
    const char* blockOpen;
    const char* blockClose;
};

// The count is spelled out, so a new row needs it raised or the initialiser no longer compiles.
// Adjacent string pieces of a long list are joined as they stand: without the blank that ends the
// first piece of "xml", ".csproj" and ".storyboard" would fuse into one extension.
constexpr std::array<LanguageRow, 52> kLanguages{{
    {"xml", "XML",
     ".html .htm .xhtml .xml .plist .vue .svelte .xsd .xsl .xslt .wsdl .rss .atom .xaml .csproj "
     ".storyboard .xib .fxml .iml",
     nullptr, "<!--", "-->"},
    {"javascript", "JavaScript", ".js .mjs .cjs .jsx", "//", "/*", "*/"},
    {"typescript", "TypeScript", ".ts .tsx", "//", "/*", "*/"},
    {"css", "CSS", ".css", nullptr, "/*", "*/"},
    {"scss", "SCSS", ".scss .sass", "//", "/*", "*/"},
    {"less", "Less", ".less", "//", "/*", "*/"},
    {"handlebars", "Handlebars", ".hbs .handlebars", nullptr, "<!--", "-->"},
    {"json", "JSON", ".json .jsonc .json5 .arb .ndjson .jsonl .geojson .webmanifest .ipynb .map",
     nullptr, nullptr, nullptr},
    {"yaml", "YAML", ".yaml .yml", "#", nullptr, nullptr},
    {"ini", "INI", ".ini .cfg .conf .toml .editorconfig", "#", nullptr, nullptr},
    {"properties", "Properties", ".properties", "#", nullptr, nullptr},
    {"dart", "Dart", ".dart", "//", "/*", "*/"},
    {"kotlin", "Kotlin", ".kt .kts", "//", "/*", "*/"},
    {"java", "Java", ".java", "//", "/*", "*/"},
    {"groovy", "Groovy", ".gradle .groovy", "//", "/*", "*/"},
    {"swift", "Swift", ".swift", "//", "/*", "*/"},
    {"objectivec", "Objective-C", ".m", "//", "/*", "*/"},
    {"cpp", "C++", ".mm .cpp .cc .cxx .hpp .hh .hxx", "//", "/*", "*/"},
    {"scala", "Scala", ".scala", "//", "/*", "*/"},
    {"python", "Python", ".py", "#", nullptr, nullptr},
    {"bash", "Shell", ".sh .bash .zsh .ksh .fish", "#", nullptr, nullptr},
    {"dos", "Batch", ".bat .cmd", "::", nullptr, nullptr},
    {"powershell", "PowerShell", ".ps1 .psm1", "#", "<#", "#>"},
    {"ruby", "Ruby", ".rb", "#", nullptr, nullptr},
    {"lua", "Lua", ".lua", "--", "--[[", "]]"},
    {"r", "R", ".r", "#", nullptr, nullptr},
    {"perl", "Perl", ".pl .pm", "#", nullptr, nullptr},
    {"php", "PHP", ".php", "//", "/*", "*/"},
    {"vim", "Vim script", ".vim", "\"", nullptr, nullptr},
    {"makefile", "Makefile", ".mk", "#", nullptr, nullptr},
    {"cmake", "CMake", ".cmake", "#", nullptr, nullptr},
    {"dockerfile", "Dockerfile", ".dockerfile", "#", nullptr, nullptr},
    {"c", "C", ".c .h", "//", "/*", "*/"},
    {"csharp", "C#", ".cs", "//", "/*", "*/"},
    {"go", "Go", ".go", "//", "/*", "*/"},
    {"rust", "Rust", ".rs", "//", "/*", "*/"},
    {"sql", "SQL", ".sql", "--", "/*", "*/"},
    {"graphql", "GraphQL", ".graphql .gql", "#", nullptr, nullptr},
    {"protobuf", "Protocol Buffers", ".proto", "//", "/*", "*/"},
    {"latex", "LaTeX", ".tex", "%", nullptr, nullptr},
    {"diff", "Diff", ".diff .patch", nullptr, nullptr, nullptr},
    {"haskell", "Haskell", ".hs", "--", "{-", "-}"},
    {"elixir", "Elixir", ".ex .exs", "#", nullptr, nullptr},
    {"erlang", "Erlang", ".erl", "%", nullptr, nullptr},
    {"clojure", "Clojure", ".clj .cljs", ";", nullptr, nullptr},
    {"fsharp", "F#", ".fs .fsx", "//", "(*", "*)"},
    {"julia", "Julia", ".jl", "#", nullptr, nullptr},
    {"glsl", "GLSL", ".glsl .vert .frag", "//", "/*", "*/"},
    {"vbnet", "Visual Basic", ".vb", "'", nullptr, nullptr},
    {"x86asm", "Assembly", ".asm .s", ";", nullptr, nullptr},
    {"plaintext", "Plain text", ".smali .srt .vtt .pro .txt .csv .tsv .log", nullptr, nullptr,
     nullptr},
    {"markdown", "Markdown", ".md .markdown", nullptr, "<!--", "-->"},
}};

// What the value means depends on the table: a language id, a label or a blank-separated list of
// grammars.
struct Pair {
    const char* key;
    const char* value;
};

// Whole names, in lower case, that settle the language before the extension is looked at.
// ".gitignore" needs this because a name whose only dot comes first has no extension,
// "pubspec.lock" because no language row lists ".lock".
constexpr std::array<Pair, 24> kSpecialNames{{
    {"dockerfile", "dockerfile"},     {"containerfile", "dockerfile"},
    {"makefile", "makefile"},         {"gnumakefile", "makefile"},
    {"gemfile", "ruby"},              {"podfile", "ruby"},
    {"rakefile", "ruby"},             {"fastfile", "ruby"},
    {"appfile", "ruby"},              {"brewfile", "ruby"},
    {"vagrantfile", "ruby"},          {"cmakelists.txt", "cmake"},
    {"pubspec.lock", "yaml"},         {".gitignore", "bash"},
    {".gitattributes", "bash"},       {".dockerignore", "bash"},
    {".npmignore", "bash"},           {".env", "bash"},
    {".bashrc", "bash"},              {".bash_profile", "bash"},
    {".zshrc", "bash"},               {".profile", "bash"},
    {".gitmodules", "ini"},           {".editorconfig", "ini"},
}};

// Labels that replace the language's own for a whole name: "Podfile" shows as "Podfile", while
// "Rakefile" has no row here and shows as "Ruby".
constexpr std::array<Pair, 11> kNameLabels{{
    {"dockerfile", "Dockerfile"},
    {"containerfile", "Dockerfile"},
    {"makefile", "Makefile"},
    {"gnumakefile", "Makefile"},
    {"gemfile", "Gemfile"},
    {"podfile", "Podfile"},
    {"cmakelists.txt", "CMake"},
    {".gitignore", "Git ignore"},
    {".dockerignore", "Docker ignore"},
    {".env", "Environment"},
    {".editorconfig", "EditorConfig"},
}};

// Labels finer than the language: ".h" belongs to the id "c", labelled "C", but shows as "C
// header". Only label() reads them, so a row here does not make an extension known to the other
// lookups.
constexpr std::array<Pair, 28> kExtensionLabels{{
    {".html", "HTML"},     {".htm", "HTML"},           {".xhtml", "XHTML"},
    {".vue", "Vue"},       {".svelte", "Svelte"},      {".plist", "Property list"},
    {".jsx", "JSX"},       {".tsx", "TSX"},            {".sass", "Sass"},
    {".toml", "TOML"},     {".arb", "ARB"},            {".gradle", "Gradle"},
    {".kts", "Kotlin script"}, {".h", "C header"},     {".mm", "Objective-C++"},
    {".srt", "Subtitles"}, {".vtt", "Subtitles"},      {".smali", "Smali"},
    {".csv", "CSV"},       {".tsv", "TSV"},            {".log", "Log"},
    {".pro", "ProGuard rules"}, {".patch", "Patch"},   {".jsonc", "JSON"},
    {".json5", "JSON5"},   {".ndjson", "NDJSON"},      {".jsonl", "JSON Lines"},
    {".geojson", "GeoJSON"},
}};

// Which grammars a grammar needs registered beside it, in registration order.
constexpr std::array<Pair, 9> kEmbedded{{
    {"xml", "css javascript"},
    {"javascript", "css graphql xml"},
    {"typescript", "css graphql xml"},
    {"markdown", "xml"},
    {"dockerfile", "bash"},
    {"yaml", "ruby"},
    {"perl", "mojolicious"},
    {"mojolicious", "xml perl"},
    {"handlebars", "xml"},
}};

// Exists only inside perl; no file maps to it.
constexpr const char* kPerlTemplates = "mojolicious";

const QString kPlainText = QStringLiteral("Plain text");

// Keeps "the language has no such marker" as nullopt instead of an empty string.
std::optional<QString> text(const char* value) {
    if (!value)
        return std::nullopt;
    return QString::fromUtf8(value);
}

// Dropping empty parts matters: an empty extension in the table would match every name that has
// none.
QStringList words(const char* list) {
    return QString::fromLatin1(list).split(QLatin1Char(' '), Qt::SkipEmptyParts);
}

QHash<QString, QString> pairs(const auto& rows) {
    QHash<QString, QString> map;
    for (const Pair& row : rows)
        map.insert(QString::fromLatin1(row.key), QString::fromUtf8(row.value));
    return map;
}

// Built once on first use and only read afterwards, so workers may ask concurrently.
struct Tables {
    QHash<QString, QString> specialNames = pairs(kSpecialNames);
    QHash<QString, QString> nameLabels = pairs(kNameLabels);
    QHash<QString, QString> extensionLabels = pairs(kExtensionLabels);
    QHash<QString, QString> extensionIds;
    QHash<QString, QString> idLabels;
    QHash<QString, CodeLanguage::CommentMarkers> comments;
    QHash<QString, QStringList> embedded;
    // The ids modes() may return; wider than the ids of the language rows by the one grammar that
    // no file maps to.
    QSet<QString> grammars;
    // Prose is never counted as source; the narrower non-code set is not even shown as code, so
    // subtitles stay readable in the code viewer without swelling the code collection.
    QSet<QString> prose{".txt", ".md", ".markdown", ".csv", ".tsv", ".log", ".srt", ".vtt"};
    QSet<QString> nonCode{".txt", ".md", ".markdown", ".csv", ".tsv", ".log"};

    Tables() {
        for (const LanguageRow& row : kLanguages) {
            const QString id = QString::fromLatin1(row.id);
            for (const QString& extension : words(row.extensions))
                extensionIds.insert(extension, id);
            idLabels.insert(id, QString::fromUtf8(row.label));
            comments.insert(id, {text(row.line), text(row.blockOpen), text(row.blockClose)});
            grammars.insert(id);
        }
        grammars.insert(QString::fromLatin1(kPerlTemplates));
        for (const Pair& row : kEmbedded)
            embedded.insert(QString::fromLatin1(row.key), words(row.value));
    }
};

const Tables& tables() {
    static const Tables instance;
    return instance;
}

// Cuts after the last slash of either kind, so Windows paths work too: "C:\src\Main.CPP" gives
// "main.cpp". Without a separator both searches yield -1 and the whole string is kept; a path
// ending in a separator gives an empty name.
QString basename(const QString& path) {
    const qsizetype cut = std::max(path.lastIndexOf(QLatin1Char('/')),
                                   path.lastIndexOf(QLatin1Char('\\')));
    return path.mid(cut + 1).toLower();
}

// A leading dot alone (".bashrc") marks a hidden file, not an extension.
QString extension(const QString& name) {
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= 1 ? name.mid(dot) : QString();
}

// The language decided by the whole name, nullopt when the extension has to decide. Besides the
// exact names, two prefixes count, whatever follows them: "dockerfile.dev" is "dockerfile" and
// ".env.local" is "bash". Expects a name already lower-cased by basename().
std::optional<QString> named(const QString& name) {
    const auto found = tables().specialNames.constFind(name);
    if (found != tables().specialNames.constEnd())
        return *found;
    if (name.startsWith(QLatin1String("dockerfile.")))
        return QStringLiteral("dockerfile");
    if (name.startsWith(QLatin1String(".env.")))
        return QStringLiteral("bash");
    return std::nullopt;
}

} // namespace

// Answers nullopt for an unknown extension, unlike label(), which falls back to plain text.
std::optional<QString> CodeLanguage::of(const QString& path) {
    const QString name = basename(path);
    if (auto id = named(name))
        return id;
    const auto found = tables().extensionIds.constFind(extension(name));
    if (found != tables().extensionIds.constEnd())
        return *found;
    return std::nullopt;
}

// Goes from the most specific label to the least: exact name, name prefix, language of a special
// name, extension, language of the extension. The order shows in ".env.local": the prefix gives
// "Environment", where named() would lead to "Shell".
QString CodeLanguage::label(const QString& path) {
    const Tables& t = tables();
    const QString name = basename(path);
    if (const auto found = t.nameLabels.constFind(name); found != t.nameLabels.constEnd())
        return *found;
    if (name.startsWith(QLatin1String("dockerfile.")))
        return QStringLiteral("Dockerfile");
    if (name.startsWith(QLatin1String(".env.")))
        return QStringLiteral("Environment");
    if (const auto id = named(name))
        return t.idLabels.value(*id, kPlainText);
    const QString ext = extension(name);
    if (const auto found = t.extensionLabels.constFind(ext); found != t.extensionLabels.constEnd())
        return *found;
    if (const auto found = t.extensionIds.constFind(ext); found != t.extensionIds.constEnd())
        return t.idLabels.value(*found, kPlainText);
    return kPlainText;
}

// Size matters for ".ts" alone: 524288 bytes still count as source, one byte more does not, and an
// unknown size counts.
bool CodeLanguage::isSourceName(const QString& lowerName, std::optional<qint64> size) {
    // A special name counts in spite of its extension: "cmakelists.txt" is source although ".txt"
    // is prose.
    if (named(lowerName))
        return true;
    // Asked once per file of an index: the extension is looked up where it lies in the name,
    // without a copy of its own.
    const qsizetype dot = lowerName.lastIndexOf(QLatin1Char('.'));
    // Borrows the characters of lowerName, so it must neither outlive that string nor be stored.
    const QString ext =
        dot >= 1 ? QString::fromRawData(lowerName.constData() + dot, lowerName.size() - dot) : QString();
    // A name without an extension ends here, since the empty string is in no row.
    if (!tables().extensionIds.contains(ext) || tables().prose.contains(ext))
        return false;
    // Large ".ts" files are far more often MPEG transport streams (recordings) than TypeScript.
    if (ext == QLatin1String(".ts"))
        return !size || *size <= 512 * 1024;
    return true;
}

bool CodeLanguage::isSource(const QString& path, std::optional<qint64> size) {
    return isSourceName(basename(path), size);
}

// Wider than isSource(): ".srt" and ".vtt" pass here but not there, and a ".ts" file passes at any
// size because none is asked for.
bool CodeLanguage::isCode(const QString& path) {
    const QString name = basename(path);
    if (named(name))
        return true;
    const QString ext = extension(name);
    return tables().extensionIds.contains(ext) && !tables().nonCode.contains(ext);
}

// Goes by the extension instead of the id, because "xml" also covers ".vue", ".svelte", ".plist"
// and others that are not HTML pages.
bool CodeLanguage::isHtml(const QString& path) {
    const QString ext = extension(basename(path));
    return ext == QLatin1String(".html") || ext == QLatin1String(".htm")
        || ext == QLatin1String(".xhtml");
}

// An unknown id gives three empty markers, the same answer as for a language without comments such
// as "json".
CodeLanguage::CommentMarkers CodeLanguage::comment(const QString& id) {
    return tables().comments.value(id);
}

// Walks the embedding table with a stack, so the last grammar pushed is taken first. For
// "markdown" it takes xml, then javascript (pushed after css), skips the xml that javascript
// pushes again, and goes on with graphql and css: markdown, xml, javascript, graphql, css.
QStringList CodeLanguage::modes(const QString& id) {
    const Tables& t = tables();
    QStringList result;
    QStringList stack{id};
    // Depth first from the requested grammar; names already taken are skipped, which also ends
    // the perl ↔ mojolicious cycle.
    while (!stack.isEmpty()) {
        const QString name = stack.takeLast();
        if (result.contains(name) || !t.grammars.contains(name))
            continue;
        result.append(name);
        // A grammar without an embedding row yields an empty list here, which ends its branch.
        stack.append(t.embedded.value(name));
    }
    return result;
}

} // namespace parvolan
