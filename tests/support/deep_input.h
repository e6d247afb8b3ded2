#pragma once
// Inputs nested far deeper than any real document, the shape a hostile sender uses to run a
// recursive reader out of stack. 200,000 levels overflow an 8 MiB stack even with small frames.

#include <QByteArray>

namespace parvolan::test {

inline constexpr int kHostileDepth = 200'000;

// `open` `depth` times, then `middle`, then `close` as often.
inline QByteArray nestedText(const QByteArray& open, const QByteArray& close, int depth = kHostileDepth,
                             const QByteArray& middle = {}) {
    QByteArray text;
    text.reserve(qsizetype(depth) * (open.size() + close.size()) + middle.size());
    for (int i = 0; i < depth; ++i)
        text += open;
    text += middle;
    for (int i = 0; i < depth; ++i)
        text += close;
    return text;
}

} // namespace parvolan::test
