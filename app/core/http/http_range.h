#pragma once

#include <QByteArray>

#include <optional>

namespace parvolan::http {

// One byte range of a file, inclusive at both ends.
struct ByteRange {
    qint64 first = 0;
    qint64 last = 0;
    qint64 length() const { return last - first + 1; }
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

// The answer a "Range" header asks of a file of `size` bytes: no header (or one we do not
// serve, such as several ranges) means the whole file; an unsatisfiable range is refused.
struct RangeRequest {
    enum class Kind { Whole, Partial, Unsatisfiable } kind = Kind::Whole;
    ByteRange range;
};

// What a range whose last byte lies before its first asks for. A browser's is refused; another
// device of ours sends exactly one range it means, so for it such a header is one it cannot
// have meant and is ignored like any other it cannot read: the whole file answers.
enum class InvertedRange { refused, whole };

// Reads "bytes=A-B", "bytes=A-" and "bytes=-N" (blanks around the parts allowed).
RangeRequest parseRange(const QByteArray& header, qint64 size,
                        InvertedRange inverted = InvertedRange::refused);

// The bytes an answer's "Content-Range: bytes <first>-<last>/<total>" says it holds.
struct ContentRange {
    qint64 first = 0;
    qint64 last = 0;
    qint64 total = 0;
    friend bool operator==(const ContentRange&, const ContentRange&) = default;
};

// None when there is no header or it is not of that form ("bytes */<total>", another unit).
std::optional<ContentRange> parseContentRange(const std::optional<QByteArray>& header);

} // namespace parvolan::http
