#pragma once

// Small byte builders for tag blocks, so a test shows exactly the bytes that make its case.

#include <QByteArray>
#include <QString>

namespace parvolan::test::tagbytes {

inline QByteArray syncsafe(quint32 n) {
    QByteArray b(4, '\0');
    for (int i = 3; i >= 0; --i, n >>= 7)
        b[i] = char(n & 0x7f);
    return b;
}

inline QByteArray be32(quint32 n) {
    QByteArray b(4, '\0');
    for (int i = 3; i >= 0; --i, n >>= 8)
        b[i] = char(n & 0xff);
    return b;
}

inline QByteArray le32(quint32 n) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i, n >>= 8)
        b[i] = char(n & 0xff);
    return b;
}

inline QByteArray id3(int major, quint8 flags, const QByteArray& body) {
    return QByteArray("ID3") + char(major) + char(0) + char(flags) + syncsafe(quint32(body.size())) + body;
}

// A version 2.3 frame (plain 32-bit size) or, with `syncsafeSize`, a version 2.4 one.
inline QByteArray frame(const char* id, const QByteArray& body, quint8 formatFlags = 0, bool syncsafeSize = false) {
    return QByteArray(id) + (syncsafeSize ? syncsafe(quint32(body.size())) : be32(quint32(body.size()))) + char(0) +
           char(formatFlags) + body;
}

inline QByteArray frame22(const char* id, const QByteArray& body) {
    const quint32 n = quint32(body.size());
    return QByteArray(id) + char(n >> 16) + char(n >> 8) + char(n) + body;
}

// A Latin-1 text frame body.
inline QByteArray text(const QByteArray& latin1) {
    return char(0) + latin1;
}

// Inserts the 0x00 after every 0xFF that unsynchronisation adds.
inline QByteArray unsynchronised(const QByteArray& bytes) {
    QByteArray out;
    for (char c : bytes) {
        out.append(c);
        if (quint8(c) == 0xff)
            out.append('\0');
    }
    return out;
}

inline QByteArray id3v1(const QByteArray& title, const QByteArray& artist, int track, int genre) {
    QByteArray tag("TAG");
    tag += title.leftJustified(30, '\0', true) + artist.leftJustified(30, '\0', true) + QByteArray(30, '\0') +
           QByteArray("1999") + QByteArray(28, '\0');
    tag += char(0);
    tag += char(track);
    tag += char(genre);
    return tag;
}

// Bytes that pass for a picture (loaders refuse fewer than 64).
inline QByteArray picture(char fill, int size = 100) {
    return QByteArray(size, fill);
}

inline QByteArray apic(quint8 type, const QByteArray& data) {
    return char(0) + QByteArray("image/png") + char(0) + char(type) + QByteArray("d") + char(0) + data;
}

} // namespace parvolan::test::tagbytes
