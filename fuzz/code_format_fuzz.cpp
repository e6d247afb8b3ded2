// The code formatter on any text in each of its languages, whole or cut off. It must never
// throw or crash, and it may only move whitespace: the text without its whitespace is the same
// before and after.

#include "app/services/viewers/code_format.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace parvolan;

namespace {

QString withoutSpace(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u != ' ' && u != '\t' && u != '\n' && u != '\r' && u != '\f' && u != '\v')
            out += c;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static const char* const languages[] = {"json", "html", "xml", "css", "scss", "less", "javascript", "typescript"};
    const QString language = QString::fromLatin1(languages[data[0] % 8]);
    const bool partial = data[0] & 8;
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const std::optional<QString> formatted = CodeFormat::format(text, language, partial);
    if (formatted && withoutSpace(*formatted) != withoutSpace(text))
        std::abort();
    (void)CodeFormat::looksMinified(text);
    return 0;
}
