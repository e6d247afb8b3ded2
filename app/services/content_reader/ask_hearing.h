#pragma once

#include "app/services/content_search/content_reading.h"
#include "app/services/content_search/content_results.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <span>

namespace parvolan {

// Turns the sound of an audio file, or of a video's sound track, into chunks of speech for the
// content index. It asks the host's decoder on "parvolan/hearing" for the file's length and for
// 28-second windows of 16 kHz mono samples, passes over windows without speech, ends each window
// at its quietest moment so that words are not cut in two, and hands each window as a WAV file
// to the transcriber. Runs on the index worker's thread and blocks there.
class AskHearing {
public:
    static constexpr qint64 kLongestHeardMs = 1'800'000;
    static constexpr qint64 kWindowMs = 28'000;
    static constexpr qint64 kTailLeftMs = 500;
    static constexpr qsizetype kShortestAnswerBytes = 32'000;
    static constexpr qint64 kSoundEndedMs = 27'000;
    static constexpr double kLoudnessFloor = 32'400.0;
    static constexpr qsizetype kBlock = 1'600;
    static constexpr qsizetype kQuietLook = 96'000;
    static constexpr qsizetype kQuietEarliest = 16'000;
    static constexpr qsizetype kQuietStep = 800;

    // One call on the host's hearing channel: its answer (null included), or nothing when no
    // host answers. Blocks.
    using Host = std::function<std::optional<QVariant>(const QString& method, const QVariantMap& arguments)>;
    // The words of one WAV recording, or nothing when the transcriber gave none. Blocks.
    using Transcribe = std::function<std::optional<QString>(const QByteArray& wav)>;

    AskHearing(Host host, Transcribe transcribe, ContentReading::KeepGoing keepGoing);

    // The file's speech, in time order. Throws ReaderPaused when the worker stops wanting it
    // between windows, AskHearingFailed when the transcriber gives nothing for a window.
    QList<ContentChunk> hear(const QString& path) const;

    // The samples as a WAV file: 16 kHz, one channel, 16-bit.
    static QByteArray wav(std::span<const qint16> samples);
    // Where to end a window: the middle of its quietest 100 milliseconds in its last 6 seconds.
    static qsizetype quietCut(std::span<const qint16> samples);
    // Whether some 100 milliseconds of the samples are louder than the floor.
    static bool holdsSound(std::span<const qint16> samples);
    // The transcript without sound descriptions, heading labels and extra blanks; empty when
    // fewer than two words or no letter are left.
    static QString clean(const QString& text);
    // The text in lower case as its runs of a-z and 0-9, joined by single blanks.
    static QString plain(const QString& text);

    // The host's hearing channel, waited for on the calling thread.
    static std::optional<QVariant> callHost(const QString& method, const QVariantMap& arguments);

private:
    Host m_host;
    Transcribe m_transcribe;
    ContentReading::KeepGoing m_keepGoing;
};

} // namespace parvolan
