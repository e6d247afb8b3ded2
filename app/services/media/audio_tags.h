#pragma once

#include "app/core/async/task.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>

namespace parvolan {

// One labelled entry of an audio file's embedded metadata.
struct AudioTag {
    // A common field name ("title", "albumArtist") or a raw name with its prefix ("TXXX:Mood",
    // "id3:GEOB", "----:com.apple.iTunes:MYFIELD").
    QString key;
    // What the user reads ("Title", "Album artist").
    QString label;
    QString value;
    // The tag block it came from: "ID3v1", "ID3v2.3", "APEv2", "MP4", "Vorbis comment", …
    QString source;

    // "key=value (source)", for logs and test failures.
    QString toString() const;
    bool operator==(const AudioTag&) const = default;
};

// Everything an audio file's tags say, as a flat list, plus a few stream facts. Reading never
// loads the whole file: every container is walked through random-access reads with hard caps
// on every length the file declares, so a truncated or hostile file only ends its parser early.
class AudioTags {
public:
    AudioTags() = default;
    AudioTags(QStringList formats, QList<AudioTag> tags, QMap<QString, qint64> facts);

    // No formats, no tags, no facts.
    static const AudioTags& empty();

    // A label per tag block found, in the order found ("ID3v2.4", "FLAC", "ID3v1", …).
    const QStringList& formats() const { return m_formats; }
    // Every entry, in the order the parsers produced them: a leading ID3v2 tag, the
    // container's own tags, APEv2, ID3v1; so the first entry of a key is the one that wins.
    const QList<AudioTag>& tags() const { return m_tags; }
    // "durationMs", "channels", "sampleRate", "bitrate" (bits per second), "bitsPerSample";
    // only the keys some parser set.
    const QMap<QString, qint64>& facts() const { return m_facts; }

    // The value of the first entry with `key`.
    std::optional<QString> operator[](const QString& key) const;

    // Reads the tags of the file at `path` in a worker. A file that cannot be opened fails
    // with FileSystemException; once open, any failure gives the empty result.
    static Task<AudioTags> read(QString path);
    static AudioTags readSync(const QString& path);

    // The best embedded picture (front cover, then "other", then any), read in a worker;
    // none when there is none. Opening fails as `read` does.
    static Task<std::optional<QByteArray>> picture(QString path);
    static std::optional<QByteArray> pictureSync(const QString& path);

private:
    QStringList m_formats;
    QList<AudioTag> m_tags;
    QMap<QString, qint64> m_facts;
};

} // namespace parvolan
