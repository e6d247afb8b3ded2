#pragma once

#include <QString>

#include <optional>

namespace parvolan::http {

// The value of one hexadecimal digit, -1 for any other character.
int hexDigitValue(char c);

// What a "+" stands for: itself (paths, URI components) or a blank (form-encoded text).
enum class PlusSign { kept, blank };

// One round of percent-decoding, or nullopt when an escape is malformed ("%zz", a "%" without
// two hexadecimal digits after it) or the bytes it gives are not UTF-8. Qt's own decoders pass
// such escapes through or put replacement characters in, which would hide that the input is
// not what it claims to be. A byte-order mark is kept: it is part of the text.
std::optional<QString> percentDecoded(const QString& text, PlusSign plus = PlusSign::kept);

} // namespace parvolan::http
