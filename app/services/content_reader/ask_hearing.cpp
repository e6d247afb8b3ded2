/*
 * Walks through a recording window by window and gathers the transcripts as timed chunks. `hear`
 * asks the host once for the facts, then for each window fetches samples, chooses the cut, tests
 * for sound, wraps the kept part as WAV and cleans what the transcriber returns. The next window
 * starts at the cut, so the sound behind it is fetched again and heard whole. When the host stops
 * answering, the chunks so far are returned; a pause or a failed transcription throws and drops
 * them.
 */
#include "app/services/content_reader/ask_hearing.h"

#include "app/services/content_reader/content_reader.h"
#include "app/services/content_search/ask_roman.h"

#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <limits>
#include <vector>

namespace parvolan {
namespace {

constexpr int hearingRate = 16'000;

// The mean of the squares, without a root, so it compares directly with kLoudnessFloor: samples of
// a steady 180 or -180 give 32,400, which is not above the floor. The sum is a double because
// 1,600 squares can exceed 32 bits.
double meanSquare(std::span<const qint16> block) {
    double sum = 0;
    for (const qint16 sample : block)
        sum += static_cast<double>(sample) * sample;
    return block.empty() ? 0.0 : sum / static_cast<double>(block.size());
}

// Multiplies before dividing, so 448,000 samples give exactly 28,000 ms; parts of a millisecond
// are cut off.
qint64 millisecondsOf(qsizetype samples) {
    return static_cast<qint64>(samples) * 1000 / hearingRate;
}

void putLittle32(QByteArray& out, quint32 value) {
    char bytes[4];
    qToLittleEndian(value, bytes);
    // The length is given because the bytes may hold zeros, at which append would otherwise stop.
    out.append(bytes, 4);
}

void putLittle16(QByteArray& out, quint16 value) {
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

} // namespace

AskHearing::AskHearing(Host host, Transcribe transcribe, ContentReading::KeepGoing keepGoing)
    : m_host(std::move(host))
    , m_transcribe(std::move(transcribe))
    , m_keepGoing(std::move(keepGoing)) {}

std::optional<QVariant> AskHearing::callHost(const QString& method, const QVariantMap& arguments) {
    return ContentReader::callChannel(QStringLiteral("parvolan/hearing"), method, arguments, ContentReader::kHostWait);
}

QList<ContentChunk> AskHearing::hear(const QString& path) const {
    QList<ContentChunk> chunks;
    const std::optional<QVariant> info = m_host(QStringLiteral("info"), {{QStringLiteral("path"), path}});
    // A null answer and an answered error are not maps either, so both give no chunks.
    if (!info || info->typeId() != QMetaType::QVariantMap)
        return chunks;
    const QVariantMap facts = info->toMap();
    if (facts.value(QStringLiteral("audio")) != QVariant(true))
        return chunks;
    // A missing duration reads as 0, and the loop below then does not run.
    const qint64 span = std::min(static_cast<qint64>(facts.value(QStringLiteral("durationMs")).toDouble()), kLongestHeardMs);
    qint64 start = 0;
    QString previous;
    while (start < span - kTailLeftMs) {
        // The first window is heard without asking; after it, an empty keepGoing counts as a no.
        if (start > 0 && !(m_keepGoing && m_keepGoing()))
            throw ReaderPaused();
        const std::optional<QVariant> answer =
            m_host(QStringLiteral("pcm"), {{QStringLiteral("path"), path},
                                           {QStringLiteral("startMs"), start},
                                           {QStringLiteral("lengthMs"), kWindowMs}});
        if (!answer || answer->typeId() != QMetaType::QByteArray)
            break;
        const QByteArray bytes = answer->toByteArray();
        // 32,000 bytes are 16,000 samples, one second; a shorter rest is not heard.
        if (bytes.size() < kShortestAnswerBytes)
            break;
        std::vector<qint16> samples(static_cast<size_t>(bytes.size() / 2));
        for (size_t i = 0; i < samples.size(); ++i)
            samples[i] = qFromLittleEndian<qint16>(bytes.constData() + i * 2);
        const qint64 length = millisecondsOf(static_cast<qsizetype>(samples.size()));
        // With a span of 60,000 ms, a full window from 35,000 reaches 63,000, past 59,500, and is
        // the last. An answer under 27 seconds means the sound ended before the stated duration.
        // The last window is kept whole, as no later one would hear what a cut leaves.
        const bool last = start + length >= span - kTailLeftMs || length < kSoundEndedMs;
        const qsizetype cut = last ? static_cast<qsizetype>(samples.size()) : quietCut(samples);
        const std::span<const qint16> window(samples.data(), static_cast<size_t>(cut));
        if (holdsSound(window)) {
            const std::optional<QString> said = m_transcribe ? m_transcribe(wav(window)) : std::nullopt;
            // Nothing from the transcriber is a failure; an empty text is not, and is passed over
            // below.
            if (!said)
                throw AskHearingFailed();
            const QString cleaned = clean(*said);
            // A text equal to the last one kept is not stored again, even when silent windows lie
            // between them.
            if (!cleaned.isEmpty() && cleaned != previous) {
                chunks.append({ContentSource::speech, cleaned, start, std::nullopt});
                // Speech written in another script is found by a search typed in Latin letters too.
                const QString folded = AskRoman::folded(cleaned);
                // Text whose folded form equals its plain form is not stored twice.
                if (!folded.isEmpty() && folded != plain(cleaned))
                    chunks.append({ContentSource::speech, folded, start, std::nullopt});
                previous = cleaned;
            }
        }
        if (last)
            break;
        // A window that is not the last has at least 432,000 samples, so its cut lies at 336,800
        // or later and each round moves on by 21,050 ms or more.
        start += millisecondsOf(cut);
    }
    return chunks;
}

QByteArray AskHearing::wav(std::span<const qint16> samples) {
    const auto dataBytes = static_cast<quint32>(samples.size() * 2);
    QByteArray out;
    out.reserve(44 + static_cast<qsizetype>(dataBytes));
    out.append("RIFF", 4);
    // The size counts what follows this field: the other 36 header bytes and the data. One second
    // of sound gives 32,036 in a file of 32,044 bytes.
    putLittle32(out, 36 + dataBytes);
    out.append("WAVEfmt ", 8);
    putLittle32(out, 16);
    putLittle16(out, 1);
    putLittle16(out, 1);
    putLittle32(out, hearingRate);
    putLittle32(out, hearingRate * 2);
    putLittle16(out, 2);
    putLittle16(out, 16);
    out.append("data", 4);
    putLittle32(out, dataBytes);
    for (const qint16 sample : samples)
        putLittle16(out, static_cast<quint16>(sample));
    return out;
}

qsizetype AskHearing::quietCut(std::span<const qint16> samples) {
    const auto count = static_cast<qsizetype>(samples.size());
    qsizetype cut = count;
    double quietest = std::numeric_limits<double>::infinity();
    // Blocks start every 800 samples and so overlap by half. For 448,000 samples the search starts
    // at 352,000, and the cut falls between 352,800 and 447,200. When no block fits, the cut stays
    // at the end.
    for (qsizetype from = std::max(kQuietEarliest, count - kQuietLook); from + kBlock <= count; from += kQuietStep) {
        const double loudness = meanSquare(samples.subspan(static_cast<size_t>(from), kBlock));
        // Strictly quieter, so the earliest of equally quiet blocks wins.
        if (loudness < quietest) {
            quietest = loudness;
            cut = from + kBlock / 2;
        }
    }
    return cut;
}

bool AskHearing::holdsSound(std::span<const qint16> samples) {
    // A rest shorter than one block is not measured, so fewer than 1,600 samples never count as
    // sound.
    for (size_t from = 0; from + kBlock <= samples.size(); from += kBlock) {
        if (meanSquare(samples.subspan(from, kBlock)) > kLoudnessFloor)
            return true;
    }
    return false;
}

QString AskHearing::clean(const QString& text) {
    static const QRegularExpression asides(QStringLiteral("\\[[^\\]]*\\]|\\([^)]*\\)"));
    static const QRegularExpression headings(QStringLiteral("\\b(?:english|roman urdu|urdu|hindi|transcription|transcript)\\s*:"),
                                             QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression space(QStringLiteral("\\s+"));
    static const QRegularExpression word(QStringLiteral("[\\p{L}\\p{M}\\p{N}]+"));
    static const QRegularExpression letter(QStringLiteral("\\p{L}"));
    QString cleaned = text;
    // Replaced by a blank and not by nothing, so the words on both sides stay apart: "[music]
    // English: hello there" ends as "hello there".
    cleaned.replace(asides, QStringLiteral(" "));
    cleaned.replace(headings, QStringLiteral(" "));
    cleaned = cleaned.replace(space, QStringLiteral(" ")).trimmed();
    int words = 0;
    for (auto found = word.globalMatch(cleaned); found.hasNext() && words < 2; found.next())
        ++words;
    // "Hello" has too few words and "1 2 3" has no letter; both give an empty text.
    if (words < 2 || !cleaned.contains(letter))
        return {};
    return cleaned;
}

// "Don't stop" gives "don t stop"; text without any Latin letters or digits gives an empty one.
QString AskHearing::plain(const QString& text) {
    static const QRegularExpression runs(QStringLiteral("[a-z0-9]+"));
    QStringList pieces;
    for (auto found = runs.globalMatch(text.toLower()); found.hasNext();)
        pieces.append(found.next().captured());
    return pieces.join(u' ');
}

} // namespace parvolan
