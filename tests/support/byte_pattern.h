#pragma once
// Test bodies whose bytes differ at every offset, so a dropped, repeated, reordered or misplaced
// stretch shows when the received bytes are compared with the sent ones.

#include <QByteArray>

namespace parvolan::test {

inline QByteArray distinctBytes(qint64 size, quint32 seed = 0x9e3779b9u) {
    QByteArray out(size, Qt::Uninitialized);
    // Through the raw pointer: indexing the array asks whether it must detach at every byte, which
    // in the unoptimised sanitizer build made a 256 MiB body cost seconds before a test began.
    char* const bytes = out.data();
    quint32 state = seed;
    for (qint64 i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return out;
}

} // namespace parvolan::test
