#pragma once

#include "app/core/async/task.h"
#include "app/services/media/audio_tags.h"
#include "toolkit/completer.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <optional>

namespace parvolan {

// Everything known about one audio file, ready to show: what its own tags say and what the
// host's media layer measured ("audioInfo"), joined by the getters below. Tags written in the
// file win over the host's facts, except for the bit rate, where the host's measure comes first.
// An immutable value; every getter is cheap and computes afresh.
class AudioDetails {
public:
    // The word shown beside tags that came from the host's facts rather than the file's tags.
    static const QString kHostSource;

    AudioDetails() = default;
    AudioDetails(QString path, AudioTags tags, QVariantMap info, std::optional<qint64> size,
                 std::optional<QDateTime> modified);

    const QString& path() const { return m_path; }
    const AudioTags& tags() const { return m_tags; }
    const QVariantMap& info() const { return m_info; }
    std::optional<qint64> size() const { return m_size; }
    std::optional<QDateTime> modified() const { return m_modified; }

    // The first tag of `key`, else the host's fact of that key when it is non-blank text.
    std::optional<QString> text(const QString& key) const;
    // The first tag of `key` only.
    std::optional<QString> tag(const QString& key) const { return m_tags[key]; }

    std::optional<QString> title() const { return text(QStringLiteral("title")); }
    std::optional<QString> artist() const { return text(QStringLiteral("artist")); }
    std::optional<QString> album() const { return text(QStringLiteral("album")); }
    std::optional<QString> albumArtist() const { return text(QStringLiteral("albumArtist")); }
    std::optional<QString> composer() const { return text(QStringLiteral("composer")); }
    std::optional<QString> genre() const { return text(QStringLiteral("genre")); }
    std::optional<QString> comment() const { return tag(QStringLiteral("comment")); }
    std::optional<QString> lyrics() const { return tag(QStringLiteral("lyrics")); }
    std::optional<QString> byline() const;
    std::optional<QString> year() const;
    std::optional<QString> trackLabel() const;
    std::optional<QString> discLabel() const;

    std::optional<std::chrono::milliseconds> duration() const;
    std::optional<qint64> sampleRate() const;
    std::optional<QString> sampleRateLabel() const;
    std::optional<qint64> bitrate() const;
    std::optional<QString> bitrateLabel() const;
    std::optional<qint64> bitsPerSample() const;
    std::optional<QString> bitDepthLabel() const;
    std::optional<qint64> channels() const;
    std::optional<QString> channelsLabel() const;
    QString codec() const;
    QString extension() const;
    bool lossless() const;
    bool hiRes() const;
    QStringList summary() const;
    QList<AudioTag> allTags() const;

    // "3" / "3 of 12" / the text itself when it is no number; none for no text or a zero.
    static std::optional<QString> positionLabel(const std::optional<QString>& main, const std::optional<QString>& total);
    static std::optional<QString> rateLabel(qint64 hertz);
    static std::optional<QString> codecOfMediaType(const QString& mediaType);

private:
    std::optional<qint64> infoInt(const QString& key) const;
    std::optional<qint64> tagFact(const QString& key) const;

    QString m_path;
    AudioTags m_tags;
    QVariantMap m_info;
    std::optional<qint64> m_size;
    std::optional<QDateTime> m_modified;
};

// Loads and remembers the details of audio files: the tag reader and the host's "audioInfo"
// run together; a load is kept per file version (path, size and modification time), so a file
// changed on disk is read again, and the newest result per path can be looked up without
// loading. Both memories keep the 48 most recent entries. Interface thread only.
class AudioDetailsLoader {
public:
    // The host's "audioInfo" for a path: a map, or anything else when it had none.
    using HostInfo = std::function<Task<QVariant>(QString path)>;
    using ReadTags = std::function<Task<AudioTags>(QString path)>;

    static constexpr int kCapacity = 48;

    explicit AudioDetailsLoader(HostInfo hostInfo, ReadTags readTags = AudioTags::read);
    // The host's media tools channel.
    static HostInfo overHostChannel();

    // The details of `path`; fails as the tag reader fails when the file cannot be opened.
    Task<AudioDetails> load(QString path);
    std::optional<AudioDetails> peek(const QString& path) const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
