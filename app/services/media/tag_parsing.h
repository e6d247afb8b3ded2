#pragma once

// The pieces the audio tag reader is made of: byte sources, the collector every container
// parser feeds, the shared text and number routines, and the parsers themselves. Only the
// reader, its tests and its fuzz targets include this.

#include "app/services/media/audio_tags.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <functional>
#include <optional>

namespace parvolan::tags {

constexpr qint64 kMiB = 1024 * 1024;

// Random-access bytes: `read` answers at most `length` bytes from `offset`, fewer near the end,
// none for a negative offset, an offset at or past the end or a length of zero or less. A short
// answer is normal; a failing device throws.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual QByteArray read(qint64 offset, qint64 length) = 0;
    virtual qint64 size() const = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(QByteArray bytes)
        : m_bytes(std::move(bytes)) {}
    QByteArray read(qint64 offset, qint64 length) override;
    qint64 size() const override { return m_bytes.size(); }

private:
    QByteArray m_bytes;
};

// An open file, its length taken once when it is made.
class FileSource final : public ByteSource {
public:
    explicit FileSource(int fd);
    QByteArray read(qint64 offset, qint64 length) override;
    qint64 size() const override { return m_size; }

private:
    int m_fd;
    qint64 m_size = 0;
};

using PictureLoader = std::function<std::optional<QByteArray>()>;

// What one read gathers; made per read and dropped with it.
class Collector {
public:
    explicit Collector(bool wantPicture = false)
        : m_wantPicture(wantPicture) {}

    bool wantPicture() const { return m_wantPicture; }
    void format(const QString& label) { m_formats.append(label); }
    void fact(const QString& key, qint64 value) { m_facts.insert(key, value); }
    bool hasFact(const QString& key) const { return m_facts.contains(key); }
    // Cleans the value (NUL and U+FEFF removed, trimmed); drops it when empty or when the same
    // key already holds the same value.
    void add(const QString& key, const QString& label, const QString& value, const QString& source);
    // Entries whose field is the genre go through the genre expansion first.
    void addField(const QString& key, const QString& label, const QString& value, const QString& source);
    // Picture types rank front cover (3), then "other" (0), then the rest; the loader runs only
    // when the offer beats the picture chosen so far, and its bytes count from 64 on.
    void offerPicture(quint32 type, const PictureLoader& loader);

    const QStringList& formats() const { return m_formats; }
    const QList<AudioTag>& tags() const { return m_tags; }
    const QMap<QString, qint64>& facts() const { return m_facts; }
    const std::optional<QByteArray>& picture() const { return m_picture; }

private:
    bool m_wantPicture;
    QStringList m_formats;
    QList<AudioTag> m_tags;
    QMap<QString, qint64> m_facts;
    QSet<QString> m_seen;
    std::optional<QByteArray> m_picture;
    int m_pictureRank = 3;
};

// Numbers; a range that does not fit the bytes gives 0 (callers check lengths first).
quint64 be(QByteArrayView bytes, qsizetype offset, int count);
quint64 le(QByteArrayView bytes, qsizetype offset, int count);
quint32 syncsafe(QByteArrayView bytes, qsizetype offset);
bool startsWith(QByteArrayView bytes, qsizetype offset, QByteArrayView text);

// Texts.
QString latin1(QByteArrayView bytes);
QString utf8(QByteArrayView bytes);
// UTF-8 when the bytes are valid UTF-8, else Latin-1: for texts whose encoding is not stated.
QString utf8OrLatin1(QByteArrayView bytes);
QString utf16(QByteArrayView bytes, qsizetype start, qsizetype end, bool bigEndianByDefault);
QString clean(const QString& value);
QString kb(qint64 bytes);
QString pictureTypeName(quint32 type);
QString pictureNote(quint32 type, const QString& mime, qint64 size, const QString& text);
QString genre(const QString& text);
QString genreName(int index); // empty outside 0..191

struct CommonName {
    QString key;
    QString label;
    bool known = false;
};
CommonName commonName(const QString& name);

// Field and label tables of the containers; empty key when the name is not in the table.
struct FieldLabel {
    QString key;
    QString label;
};
FieldLabel id3FrameField(const QString& id);
QString id3v22To23(const QString& id);
FieldLabel mp4AtomField(const QString& atom);
FieldLabel riffInfoField(const QString& id);

// Parsers.
void collect(ByteSource& source, Collector& collector);
qint64 id3v2(ByteSource& source, Collector& collector, qint64 offset);
void id3v1(QByteArrayView tail, Collector& collector);
void ape(ByteSource& source, Collector& collector, QByteArrayView footer, qint64 end);
void mp4(ByteSource& source, Collector& collector);
void ogg(ByteSource& source, Collector& collector, qint64 start);
void flac(ByteSource& source, Collector& collector, qint64 start);
void chunks(ByteSource& source, Collector& collector, qint64 start, bool bigEndian);
void vorbisComments(Collector& collector, QByteArrayView block, qsizetype offset, const QString& source);
struct FlacPicture {
    quint32 type = 0;
    qsizetype dataOffset = 0;
    qint64 dataLength = 0;
};
std::optional<FlacPicture> flacPicture(Collector& collector, QByteArrayView block, const QString& source);

// Inflates a zlib stream; none when it is broken or would grow past `limit` bytes.
std::optional<QByteArray> inflateCapped(QByteArrayView compressed, qint64 limit);

} // namespace parvolan::tags
