/*
 * Pins what CodeLanguage answers for file names and language ids: id, label, comment markers,
 * embedded modes, and whether a file counts as source, code or an HTML page. One large table is
 * walked extension by extension, each turned into made-up file names, while smaller tests hold the
 * cases a plain extension lookup would get wrong. Ids and markers that may be absent stand as null
 * pointers in the tables and pass through one helper, so they compare as empty optionals.
 */
#include "app/services/files/code_language.h"

#include <gtest/gtest.h>

#include <optional>

using namespace parvolan;

namespace {

using Markers = CodeLanguage::CommentMarkers;

// Keeps absent apart from empty: a null pointer becomes nullopt, while "" would become an optional
// holding an empty string. The optional is spelled out in the first branch because a bare QString
// and nullopt have no common type.
std::optional<QString> opt(const char* text) {
    return text ? std::optional<QString>(QString::fromUtf8(text)) : std::nullopt;
}

// The language table as the rest of the system relies on it: every extension of a row maps to
// that row's id, and the id carries these comment markers.
struct LanguageContract {
    const char* id;
    // Parted by exactly one space, since the test splits on each space and keeps empty pieces. A
    // doubled space would add an empty extension, looked up as the bare name "src/file" and
    // counted.
    const char* extensions;
    const char* line;
    const char* blockOpen;
    const char* blockClose;
};

// An extension may stand in one row only, because a lookup yields a single id and the second row
// would fail. Where a list spans two literals, the first needs its trailing space: without it
// .csproj and .storyboard would fuse into one piece and the total would drop by one.
const LanguageContract kContract[] = {
    {"xml",
     ".html .htm .xhtml .xml .plist .vue .svelte .xsd .xsl .xslt .wsdl .rss .atom .xaml .csproj "
     ".storyboard .xib .fxml .iml",
     nullptr, "<!--", "-->"},
    {"javascript", ".js .mjs .cjs .jsx", "//", "/*", "*/"},
    {"typescript", ".ts .tsx", "//", "/*", "*/"},
    {"css", ".css", nullptr, "/*", "*/"},
    {"scss", ".scss .sass", "//", "/*", "*/"},
    {"less", ".less", "//", "/*", "*/"},
    {"handlebars", ".hbs .handlebars", nullptr, "<!--", "-->"},
    {"json", ".json .jsonc .json5 .arb .ndjson .jsonl .geojson .webmanifest .ipynb .map", nullptr,
     nullptr, nullptr},
    {"yaml", ".yaml .yml", "#", nullptr, nullptr},
    {"ini", ".ini .cfg .conf .toml .editorconfig", "#", nullptr, nullptr},
    {"properties", ".properties", "#", nullptr, nullptr},
    {"dart", ".dart", "//", "/*", "*/"},
    {"kotlin", ".kt .kts", "//", "/*", "*/"},
    {"java", ".java", "//", "/*", "*/"},
    {"groovy", ".gradle .groovy", "//", "/*", "*/"},
    {"swift", ".swift", "//", "/*", "*/"},
    {"objectivec", ".m", "//", "/*", "*/"},
    {"cpp", ".mm .cpp .cc .cxx .hpp .hh .hxx", "//", "/*", "*/"},
    {"scala", ".scala", "//", "/*", "*/"},
    {"python", ".py", "#", nullptr, nullptr},
    {"bash", ".sh .bash .zsh .ksh .fish", "#", nullptr, nullptr},
    {"dos", ".bat .cmd", "::", nullptr, nullptr},
    {"powershell", ".ps1 .psm1", "#", "<#", "#>"},
    {"ruby", ".rb", "#", nullptr, nullptr},
    {"lua", ".lua", "--", "--[[", "]]"},
    {"r", ".r", "#", nullptr, nullptr},
    {"perl", ".pl .pm", "#", nullptr, nullptr},
    {"php", ".php", "//", "/*", "*/"},
    {"vim", ".vim", "\"", nullptr, nullptr},
    {"makefile", ".mk", "#", nullptr, nullptr},
    {"cmake", ".cmake", "#", nullptr, nullptr},
    {"dockerfile", ".dockerfile", "#", nullptr, nullptr},
    {"c", ".c .h", "//", "/*", "*/"},
    {"csharp", ".cs", "//", "/*", "*/"},
    {"go", ".go", "//", "/*", "*/"},
    {"rust", ".rs", "//", "/*", "*/"},
    {"sql", ".sql", "--", "/*", "*/"},
    {"graphql", ".graphql .gql", "#", nullptr, nullptr},
    {"protobuf", ".proto", "//", "/*", "*/"},
    {"latex", ".tex", "%", nullptr, nullptr},
    {"diff", ".diff .patch", nullptr, nullptr, nullptr},
    {"haskell", ".hs", "--", "{-", "-}"},
    {"elixir", ".ex .exs", "#", nullptr, nullptr},
    {"erlang", ".erl", "%", nullptr, nullptr},
    {"clojure", ".clj .cljs", ";", nullptr, nullptr},
    {"fsharp", ".fs .fsx", "//", "(*", "*)"},
    {"julia", ".jl", "#", nullptr, nullptr},
    {"glsl", ".glsl .vert .frag", "//", "/*", "*/"},
    {"vbnet", ".vb", "'", nullptr, nullptr},
    {"x86asm", ".asm .s", ";", nullptr, nullptr},
    {"plaintext", ".smali .srt .vtt .pro .txt .csv .tsv .log", nullptr, nullptr, nullptr},
    {"markdown", ".md .markdown", nullptr, "<!--", "-->"},
};

} // namespace

TEST(CodeLanguageTest, EveryExtensionOfTheLanguageTableMapsToItsIdWithItsMarkers) {
    int extensions = 0;
    for (const LanguageContract& row : kContract) {
        const QString id = QString::fromLatin1(row.id);
        for (const QString& ext : QString::fromLatin1(row.extensions).split(QLatin1Char(' '))) {
            ++extensions;
            EXPECT_EQ(CodeLanguage::of("src/file" + ext), id) << qPrintable(ext);
            EXPECT_EQ(CodeLanguage::of("FILE" + ext.toUpper()), id) << qPrintable(ext);
        }
        // The extra parentheses keep the commas inside the braces from being read as further macro
        // arguments.
        EXPECT_EQ(CodeLanguage::comment(id),
                  (Markers{opt(row.line), opt(row.blockOpen), opt(row.blockClose)}))
            << row.id;
        // An id heads its own mode list. value(0) gives an empty QString for an empty list, so an
        // id without modes fails the comparison instead of reading out of range.
        EXPECT_EQ(CodeLanguage::modes(id).value(0), id) << row.id;
    }
    // The totals catch a row or extension dropped from the table, which the loop alone would pass
    // over in silence. A new row with two extensions raises them to 53 and 124.
    EXPECT_EQ(std::size(kContract), 52u);
    EXPECT_EQ(extensions, 122);
}

// By its extension CMakeLists.txt would be plaintext and, like notes.txt, neither source nor code;
// Gemfile and its like have no extension to go by.
TEST(CodeLanguageTest, SpecialNamesWinOverExtensions) {
    const struct {
        const char* name;
        const char* id;
    } cases[] = {
        {"Dockerfile", "dockerfile"},    {"Containerfile", "dockerfile"},
        {"Makefile", "makefile"},        {"GNUmakefile", "makefile"},
        {"Gemfile", "ruby"},             {"Podfile", "ruby"},
        {"Rakefile", "ruby"},            {"Fastfile", "ruby"},
        {"Appfile", "ruby"},             {"Brewfile", "ruby"},
        {"Vagrantfile", "ruby"},         {"CMakeLists.txt", "cmake"},
        {"pubspec.lock", "yaml"},        {".gitignore", "bash"},
        {".gitattributes", "bash"},      {".dockerignore", "bash"},
        {".npmignore", "bash"},          {".env", "bash"},
        {".bashrc", "bash"},             {".bash_profile", "bash"},
        {".zshrc", "bash"},              {".profile", "bash"},
        {".gitmodules", "ini"},          {".editorconfig", "ini"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CodeLanguage::of(QString("project/") + c.name), QString(c.id)) << c.name;
        EXPECT_TRUE(CodeLanguage::isSource(c.name)) << c.name;
        EXPECT_TRUE(CodeLanguage::isCode(c.name)) << c.name;
    }
}

TEST(CodeLanguageTest, NamesGiveIdLabelAndSourceAndCodeAnswers) {
    // The id alone settles neither label nor flags. Three plaintext rows show it: notes.txt is
    // neither source nor code, movie.srt is code only, classes.smali is both. Likewise bash is
    // labelled Environment, Shell or Git ignore, depending on the name.
    const struct {
        const char* path;
        const char* id; // nullptr: unknown
        const char* label;
        bool source;
        bool code;
    } cases[] = {
        {"Makefile", "makefile", "Makefile", true, true},
        {"GNUmakefile", "makefile", "Makefile", true, true},
        {"src/build.mk", "makefile", "Makefile", true, true},
        // Named although ".txt" alone is prose.
        {"CMakeLists.txt", "cmake", "CMake", true, true},
        {"Dockerfile.prod", "dockerfile", "Dockerfile", true, true},
        {"Dockerfile.dev", "dockerfile", "Dockerfile", true, true},
        {".env.local", "bash", "Environment", true, true},
        {".env", "bash", "Environment", true, true},
        {"C:\\work\\Main.JAVA", "java", "Java", true, true},
        {".bashrc", "bash", "Shell", true, true},
        {".gitattributes", "bash", "Shell", true, true},
        {".gitignore", "bash", "Git ignore", true, true},
        {"rakefile", "ruby", "Ruby", true, true},
        {"pubspec.lock", "yaml", "YAML", true, true},
        {"index.tsx", "typescript", "TSX", true, true},
        {"include/view.h", "c", "C header", true, true},
        {"page.HTML", "xml", "HTML", true, true},
        {"app.webmanifest", "json", "JSON", true, true},
        {"fix.patch", "diff", "Patch", true, true},
        {"archive.tar.gz", nullptr, "Plain text", false, false},
        {"README", nullptr, "Plain text", false, false},
        {"notes.txt", "plaintext", "Plain text", false, false},
        {"table.csv", "plaintext", "CSV", false, false},
        {"guide.md", "markdown", "Markdown", false, false},
        // Subtitles are not source, yet the viewer shows them as code.
        {"movie.srt", "plaintext", "Subtitles", false, true},
        {"talk.vtt", "plaintext", "Subtitles", false, true},
        {"classes.smali", "plaintext", "Smali", true, true},
        {"proguard.pro", "plaintext", "ProGuard rules", true, true},
        // A trailing dot or a dot in a folder name is no extension of the file.
        {"weird.", nullptr, "Plain text", false, false},
        {"my.app/README", nullptr, "Plain text", false, false},
    };
    for (const auto& c : cases) {
        const QString path = QString::fromUtf8(c.path);
        // A null id has to come back as nullopt, not as plaintext, even though README and
        // notes.txt share a label.
        EXPECT_EQ(CodeLanguage::of(path), opt(c.id)) << c.path;
        EXPECT_EQ(CodeLanguage::label(path), QString(c.label)) << c.path;
        EXPECT_EQ(CodeLanguage::isSource(path), c.source) << c.path;
        EXPECT_EQ(CodeLanguage::isCode(path), c.code) << c.path;
    }
}

TEST(CodeLanguageTest, OnlyLargeTypeScriptNamesDependOnTheSize) {
    EXPECT_TRUE(CodeLanguage::isSource("clip.ts"));
    // The limit is inclusive: 524,288, which is 512 times 1024, still counts as source and one
    // more does not. With no size given, the name alone decides.
    EXPECT_TRUE(CodeLanguage::isSource("clip.ts", 524'288));
    EXPECT_FALSE(CodeLanguage::isSource("clip.ts", 524'289));
    EXPECT_FALSE(CodeLanguage::isSource("clip.ts", 600'000));
    EXPECT_FALSE(CodeLanguage::isSourceName("clip.ts", 600'000));
    // Still shown as code when opened, whatever its size.
    EXPECT_TRUE(CodeLanguage::isCode("clip.ts"));
    // Other languages have no size limit.
    EXPECT_TRUE(CodeLanguage::isSource("bundle.js", 50'000'000));
    // The limit goes by extension, not by id: .tsx is typescript too and has none.
    EXPECT_TRUE(CodeLanguage::isSource("view.tsx", 600'000));
}

// The id cannot answer this: feed.xml and App.vue share the xml id with HTML pages, yet neither is
// a page.
TEST(CodeLanguageTest, HtmlPagesAreOnlyTheThreePageExtensions) {
    EXPECT_TRUE(CodeLanguage::isHtml("site/Index.HTML"));
    EXPECT_TRUE(CodeLanguage::isHtml("a.htm"));
    EXPECT_TRUE(CodeLanguage::isHtml("a.xhtml"));
    EXPECT_FALSE(CodeLanguage::isHtml("feed.xml"));
    EXPECT_FALSE(CodeLanguage::isHtml("App.vue"));
    EXPECT_FALSE(CodeLanguage::isHtml(".html"));
    // Only the last path segment counts, so the folder's ending is ignored.
    EXPECT_FALSE(CodeLanguage::isHtml("page.html/notes.txt"));
}

TEST(CodeLanguageTest, ModesFollowEmbeddedGrammarsDepthFirstEachOnce) {
    // From xml on, the list equals the end of markdown's below: an embedded grammar brings its
    // whole chain along.
    EXPECT_EQ(CodeLanguage::modes("perl"),
              QStringList({"perl", "mojolicious", "xml", "javascript", "graphql", "css"}));
    EXPECT_EQ(CodeLanguage::modes("markdown"),
              QStringList({"markdown", "xml", "javascript", "graphql", "css"}));
    EXPECT_EQ(CodeLanguage::modes("dockerfile"), QStringList({"dockerfile", "bash"}));
    EXPECT_EQ(CodeLanguage::modes("diff"), QStringList({"diff"}));
    // An unknown id gives an empty list, not a list holding that id.
    EXPECT_TRUE(CodeLanguage::modes("cobol").isEmpty());
    EXPECT_TRUE(CodeLanguage::modes("").isEmpty());
}

TEST(CodeLanguageTest, CommentMarkers) {
    EXPECT_EQ(CodeLanguage::comment("css"), (Markers{std::nullopt, "/*", "*/"}));
    EXPECT_EQ(CodeLanguage::comment("vim"), (Markers{"\"", std::nullopt, std::nullopt}));
    // json is known but has no comments, and cobol is unknown, yet both give the same empty
    // markers. To tell whether an id exists, use modes(), which is empty for cobol and starts with
    // the id for json.
    EXPECT_EQ(CodeLanguage::comment("json"), Markers{});
    EXPECT_EQ(CodeLanguage::comment("mojolicious"), Markers{});
    EXPECT_EQ(CodeLanguage::comment("cobol"), Markers{});
}
