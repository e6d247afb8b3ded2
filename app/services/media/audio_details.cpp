/*
 * Turns the tags and host facts of one audio file into values and labels for display, and loads
 * those facts with a memory of recent results. The getters of AudioDetails pick the first source
 * that has a value and build on each other: codec() decides lossless(), which decides whether a
 * bit depth is given and what summary() shows. A load first stamps the file in a worker, then
 * joins a known read of the same version or starts one. That read settles a completer on which
 * every request for this version waits, and each successful request stores the result for peek().
 */
#include "app/services/media/audio_details.h"

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/host/platform_channels.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

namespace parvolan {

// allTags() puts this in the source field of the rows it adds from the host's map.
const QString AudioDetails::kHostSource = QStringLiteral("Host");

namespace {

const QString kSeparator = QStringLiteral("  ·  ");

// The whole trimmed text has to be a decimal number that fits 64 bits: " 007 " gives 7, while
// "12a", "0x10" and an empty text give none.
std::optional<qint64> parseWhole(const QString& text) {
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok, 10);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// Integers as they are, reals rounded (halves away from zero), decimal text parsed.
std::optional<qint64> coerceInt(const QVariant& value) {
    // A missing value, a boolean or any other type ends in the default branch and gives none.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        // llround has no defined result outside the 64-bit range. The limit of 9.0e18 lies a
        // little below its end, about 9.22e18, and so rules that out.
        if (!std::isfinite(number) || std::fabs(number) > 9.0e18)
            return std::nullopt;
        return qint64(std::llround(number));
    }
    case QMetaType::QString:
        return parseWhole(value.toString());
    default:
        return std::nullopt;
    }
}

// Keeps the first argument that holds a value, going from left to right. Presence is all that
// counts: a zero is a value and hides the sources after it. The arguments are all worked out
// before the call, so the order saves no work.
template <typename... Sources> std::optional<qint64> firstPresent(Sources... sources) {
    std::optional<qint64> found;
    ((found ? void() : void(found = sources)), ...);
    return found;
}

// lossless() looks for the result of codec() here, so the spelling has to match what codec() and
// codecOfMediaType() return.
const QStringList kLossless{QStringLiteral("FLAC"), QStringLiteral("ALAC"), QStringLiteral("PCM"),
                            QStringLiteral("WavPack"), QStringLiteral("APE")};

} // namespace

AudioDetails::AudioDetails(QString path, AudioTags tags, QVariantMap info, std::optional<qint64> size,
                           std::optional<QDateTime> modified)
    : m_path(std::move(path))
    , m_tags(std::move(tags))
    , m_info(std::move(info))
    , m_size(size)
    , m_modified(std::move(modified)) {}

std::optional<QString> AudioDetails::text(const QString& key) const {
    if (auto value = m_tags[key])
        return value;
    // Only text is taken from the host's map; a fact stored as a number is passed over, not
    // converted.
    const QVariant host = m_info.value(key);
    if (host.typeId() != QMetaType::QString)
        return std::nullopt;
    const QString trimmed = host.toString().trimmed();
    return trimmed.isEmpty() ? std::nullopt : std::optional<QString>(trimmed);
}

std::optional<qint64> AudioDetails::infoInt(const QString& key) const {
    return m_info.contains(key) ? coerceInt(m_info.value(key)) : std::nullopt;
}

// Searching with constFind keeps a missing fact apart from one that is stored as zero.
std::optional<qint64> AudioDetails::tagFact(const QString& key) const {
    const auto found = m_tags.facts().constFind(key);
    return found == m_tags.facts().constEnd() ? std::nullopt : std::optional<qint64>(*found);
}

// The order is the preference: the performing artist first, then the album's artist, then those
// who wrote the piece.
std::optional<QString> AudioDetails::byline() const {
    for (const auto& value : {artist(), albumArtist(), composer(), text(QStringLiteral("author")), text(QStringLiteral("writer"))}) {
        if (value)
            return value;
    }
    return std::nullopt;
}

std::optional<QString> AudioDetails::year() const {
    // Matches a free-standing year from 1000 to 2099. "2019-05-01" gives "2019"; "20190501" gives
    // nothing, as no word boundary follows its fourth digit.
    static const QRegularExpression pattern(QStringLiteral("\\b(1[0-9]|20)[0-9]{2}\\b"));
    for (const char* key : {"year", "date", "originalDate", "releaseDate"}) {
        const std::optional<QString> value = text(QLatin1String(key));
        // A key without text, or whose text holds no such year, leaves the search to the next key.
        if (!value)
            continue;
        const QRegularExpressionMatch match = pattern.match(*value);
        if (match.hasMatch())
            return match.captured(0);
    }
    return std::nullopt;
}

// A slash in the main text takes precedence over the separate total: "3/12" gives "3 of 12"
// whatever `total` says. With "3" and a total of "12" the result is the same, and "3/0" or "3/"
// gives just "3".
std::optional<QString> AudioDetails::positionLabel(const std::optional<QString>& main, const std::optional<QString>& total) {
    if (!main)
        return std::nullopt;
    const QStringList parts = main->split(QLatin1Char('/'));
    const std::optional<qint64> number = parseWhole(parts.value(0));
    std::optional<qint64> count;
    if (parts.size() > 1)
        count = parseWhole(parts.value(1));
    else if (total)
        count = parseWhole(*total);
    // Text such as "A1" is a position on a vinyl side; it is shown whole, including any part after
    // a slash.
    if (!number)
        return main;
    if (*number == 0)
        return std::nullopt;
    if (count && *count > 0)
        return QStringLiteral("%1 of %2").arg(*number).arg(*count);
    return QString::number(*number);
}

// The total is taken from the file's tags only, while the position may also come from the host,
// whose text can carry its own total as in "3/12".
std::optional<QString> AudioDetails::trackLabel() const {
    return positionLabel(text(QStringLiteral("track")), tag(QStringLiteral("trackTotal")));
}

std::optional<QString> AudioDetails::discLabel() const {
    return positionLabel(text(QStringLiteral("disc")), tag(QStringLiteral("discTotal")));
}

std::optional<std::chrono::milliseconds> AudioDetails::duration() const {
    std::optional<qint64> ms = firstPresent(tagFact(QStringLiteral("durationMs")), infoInt(QStringLiteral("durationMs")));
    if (!ms) {
        // The stream's length is in microseconds, so 2500000 becomes 2500 ms. It is asked for only
        // when neither millisecond value is present.
        if (const auto us = infoInt(QStringLiteral("streamDurationUs")))
            ms = *us / 1000;
    }
    // Zero or less counts as unknown, which also keeps bitrate() from dividing by it.
    if (!ms || *ms <= 0)
        return std::nullopt;
    return std::chrono::milliseconds(*ms);
}

std::optional<qint64> AudioDetails::sampleRate() const {
    return firstPresent(tagFact(QStringLiteral("sampleRate")), infoInt(QStringLiteral("streamSampleRate")),
                        infoInt(QStringLiteral("sampleRate")));
}

std::optional<QString> AudioDetails::rateLabel(qint64 hertz) {
    if (hertz <= 0)
        return std::nullopt;
    // Shows just the decimals the rate needs, up to two: 48000 gives "48 kHz", 44100 gives "44.1
    // kHz" and 22050 gives "22.05 kHz".
    const int digits = hertz % 1000 == 0 ? 0 : hertz % 100 == 0 ? 1 : 2;
    return QString::number(double(hertz) / 1000.0, 'f', digits) + QStringLiteral(" kHz");
}

std::optional<QString> AudioDetails::sampleRateLabel() const {
    const auto rate = sampleRate();
    return rate ? rateLabel(*rate) : std::nullopt;
}

std::optional<qint64> AudioDetails::bitrate() const {
    const auto given = firstPresent(infoInt(QStringLiteral("bitrate")), infoInt(QStringLiteral("streamBitrate")),
                                    tagFact(QStringLiteral("bitrate")));
    // A rate of zero or less is no answer, so the average below is tried instead.
    if (given && *given > 0)
        return given;
    const auto length = duration();
    // Average over the whole file: bytes times 8 are bits, and times 1000 turns milliseconds into
    // seconds. 4000000 bytes over 200000 ms give 160000 bits a second. Tags and embedded pictures
    // count in the size, so the result can lie above the rate of the sound itself.
    if (m_size && length && length->count() > 0)
        return *m_size * 8000 / length->count();
    return std::nullopt;
}

std::optional<QString> AudioDetails::bitrateLabel() const {
    const auto rate = bitrate();
    if (!rate || *rate <= 0)
        return std::nullopt;
    // A kilobit is 1000 bits here, not 1024; 127600 is shown as "128 kbps".
    return QString::number(std::llround(double(*rate) / 1000.0)) + QStringLiteral(" kbps");
}

// Lossy formats store no fixed sample width, so they get no depth even when the host reports one.
std::optional<qint64> AudioDetails::bitsPerSample() const {
    if (!lossless())
        return std::nullopt;
    if (const auto bits = firstPresent(tagFact(QStringLiteral("bitsPerSample")), infoInt(QStringLiteral("bitsPerSample"))))
        return bits;
    // The host's encoding code is the last resort. The -1 for a missing code matches no case and
    // ends in the default.
    switch (infoInt(QStringLiteral("pcmEncoding")).value_or(-1)) {
    case 2: return 16;
    case 3: return 8;
    case 4: return 32;
    case 21: return 24;
    case 22: return 32;
    default: return std::nullopt;
    }
}

std::optional<QString> AudioDetails::bitDepthLabel() const {
    const auto bits = bitsPerSample();
    if (!bits || *bits <= 0)
        return std::nullopt;
    return QString::number(*bits) + QStringLiteral("-bit");
}

std::optional<qint64> AudioDetails::channels() const {
    return firstPresent(tagFact(QStringLiteral("channels")), infoInt(QStringLiteral("channels")));
}

std::optional<QString> AudioDetails::channelsLabel() const {
    const auto count = channels();
    if (!count || *count <= 0)
        return std::nullopt;
    // Only the number of channels is known, so 3, 6 and 8 are labelled with a customary speaker
    // layout. Other counts are spelled out: 4 gives "4 channels".
    switch (*count) {
    case 1: return QStringLiteral("Mono");
    case 2: return QStringLiteral("Stereo");
    case 3: return QStringLiteral("2.1");
    case 6: return QStringLiteral("5.1 surround");
    case 8: return QStringLiteral("7.1 surround");
    default: return QStringLiteral("%1 channels").arg(*count);
    }
}

// The lookup is exact, so a type in capitals or with parameters after it finds nothing, and
// codec() then goes on to the extension.
std::optional<QString> AudioDetails::codecOfMediaType(const QString& mediaType) {
    static const QHash<QString, QString> table{
        {QStringLiteral("audio/mpeg"), QStringLiteral("MP3")},
        {QStringLiteral("audio/mpeg-l1"), QStringLiteral("MP1")},
        {QStringLiteral("audio/mpeg-l2"), QStringLiteral("MP2")},
        {QStringLiteral("audio/mp4a-latm"), QStringLiteral("AAC")},
        {QStringLiteral("audio/aac"), QStringLiteral("AAC")},
        {QStringLiteral("audio/aac-adts"), QStringLiteral("AAC")},
        {QStringLiteral("audio/flac"), QStringLiteral("FLAC")},
        {QStringLiteral("audio/alac"), QStringLiteral("ALAC")},
        {QStringLiteral("audio/opus"), QStringLiteral("Opus")},
        {QStringLiteral("audio/vorbis"), QStringLiteral("Vorbis")},
        {QStringLiteral("audio/raw"), QStringLiteral("PCM")},
        {QStringLiteral("audio/3gpp"), QStringLiteral("AMR")},
        {QStringLiteral("audio/amr-wb"), QStringLiteral("AMR-WB")},
        {QStringLiteral("audio/ac3"), QStringLiteral("AC-3")},
        {QStringLiteral("audio/eac3"), QStringLiteral("E-AC-3")},
        {QStringLiteral("audio/eac3-joc"), QStringLiteral("Dolby Atmos")},
        {QStringLiteral("audio/ac4"), QStringLiteral("AC-4")},
        {QStringLiteral("audio/g711-alaw"), QStringLiteral("A-law")},
        {QStringLiteral("audio/g711-mlaw"), QStringLiteral("μ-law")},
        {QStringLiteral("audio/gsm"), QStringLiteral("GSM")},
        {QStringLiteral("audio/x-ms-wma"), QStringLiteral("WMA")},
        {QStringLiteral("audio/vnd.dts"), QStringLiteral("DTS")},
        {QStringLiteral("audio/vnd.dts.hd"), QStringLiteral("DTS-HD")},
        {QStringLiteral("audio/mha1"), QStringLiteral("MPEG-H")},
        {QStringLiteral("audio/mhm1"), QStringLiteral("MPEG-H")},
        {QStringLiteral("audio/midi"), QStringLiteral("MIDI")},
        {QStringLiteral("audio/sp-midi"), QStringLiteral("MIDI")},
    };
    const auto found = table.constFind(mediaType);
    return found == table.constEnd() ? std::nullopt : std::optional<QString>(*found);
}

// Only the file name is searched, so a dot in a folder's name does not count. "song.flac" gives
// "FLAC"; a name with no dot, or with nothing after its last one, gives an empty text.
QString AudioDetails::extension() const {
    const QString name = QFileInfo(m_path).fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot + 1).toUpper();
}

// Goes from the strongest evidence to the weakest: the format found by the tag reader, the host's
// media type, a container that usually holds PCM, and last the extension. The order matters,
// because lossless() and everything built on it follow the result.
QString AudioDetails::codec() const {
    const QStringList& formats = m_tags.formats();
    if (formats.contains(QStringLiteral("FLAC")) || formats.contains(QStringLiteral("Ogg FLAC")))
        return QStringLiteral("FLAC");
    if (formats.contains(QStringLiteral("Ogg Opus")))
        return QStringLiteral("Opus");
    if (formats.contains(QStringLiteral("Ogg Vorbis")))
        return QStringLiteral("Vorbis");
    const QString ext = extension();
    const bool pcmLike = formats.contains(QStringLiteral("RIFF")) || formats.contains(QStringLiteral("AIFF")) ||
                         ext == QLatin1String("WAV") || ext == QLatin1String("AIF") || ext == QLatin1String("AIFF");
    const QVariant hostCodec = m_info.value(QStringLiteral("codec"));
    // The host is asked before the PCM containers are settled, since a WAV file can hold
    // compressed sound such as MP3. Its answer "PCM" is not taken by itself: a WAV file still gets
    // it from the next test, and an APE file goes on to its extension.
    if (hostCodec.typeId() == QMetaType::QString) {
        if (const auto named = codecOfMediaType(hostCodec.toString()); named && *named != QLatin1String("PCM"))
            return *named;
    }
    if (pcmLike)
        return QStringLiteral("PCM");
    if (ext == QLatin1String("FLAC"))
        return QStringLiteral("FLAC");
    if (ext == QLatin1String("WV"))
        return QStringLiteral("WavPack");
    if (ext == QLatin1String("APE"))
        return QStringLiteral("APE");
    // An M4A file can also hold ALAC, which only the host's media type reveals; without it the
    // file counts as AAC and so as lossy.
    if (ext == QLatin1String("M4A") || ext == QLatin1String("AAC"))
        return QStringLiteral("AAC");
    if (ext == QLatin1String("OGG") || ext == QLatin1String("OGA"))
        return QStringLiteral("Vorbis");
    if (ext == QLatin1String("OPUS"))
        return QStringLiteral("Opus");
    // Other extensions serve as the name themselves, so an "MP3" file without a host answer is
    // still called "MP3".
    return ext.isEmpty() ? QStringLiteral("Audio") : ext;
}

bool AudioDetails::lossless() const { return kLossless.contains(codec()); }

// Either measure is enough for a lossless file: 96000 Hz at 16 bits and 44100 Hz at 24 bits both
// qualify, 48000 Hz at 16 bits does not. The depth is read from the stored facts directly, so one
// known only through "pcmEncoding" does not count.
bool AudioDetails::hiRes() const {
    if (!lossless())
        return false;
    if (sampleRate().value_or(0) > 48000)
        return true;
    return firstPresent(tagFact(QStringLiteral("bitsPerSample")), infoInt(QStringLiteral("bitsPerSample"))).value_or(0) > 16;
}

// A stereo AAC file "song.m4a" might give "M4A", "AAC", "256 kbps", "44.1 kHz"; a FLAC file
// "FLAC", "24-bit", "96 kHz". The extension is left out when it equals the codec, and stereo is
// left out as the usual case. Unknown values drop out without leaving a gap.
QStringList AudioDetails::summary() const {
    QStringList parts;
    const QString name = codec();
    const QString ext = extension();
    if (!ext.isEmpty() && ext != name)
        parts.append(ext);
    parts.append(name);
    if (const auto rate = lossless() ? bitDepthLabel() : bitrateLabel())
        parts.append(*rate);
    if (const auto rate = sampleRateLabel())
        parts.append(*rate);
    if (const auto count = channels(); count && *count != 2) {
        if (const auto label = channelsLabel())
            parts.append(*label);
    }
    return parts;
}

QList<AudioTag> AudioDetails::allTags() const {
    static const QList<std::pair<QString, QString>> hostRows{
        {QStringLiteral("title"), QStringLiteral("Title")},          {QStringLiteral("artist"), QStringLiteral("Artist")},
        {QStringLiteral("album"), QStringLiteral("Album")},          {QStringLiteral("albumArtist"), QStringLiteral("Album artist")},
        {QStringLiteral("composer"), QStringLiteral("Composer")},    {QStringLiteral("author"), QStringLiteral("Author")},
        {QStringLiteral("writer"), QStringLiteral("Writer")},        {QStringLiteral("genre"), QStringLiteral("Genre")},
        {QStringLiteral("year"), QStringLiteral("Year")},            {QStringLiteral("date"), QStringLiteral("Date")},
        {QStringLiteral("track"), QStringLiteral("Track")},          {QStringLiteral("disc"), QStringLiteral("Disc")},
        {QStringLiteral("compilation"), QStringLiteral("Compilation")}, {QStringLiteral("location"), QStringLiteral("Recorded at")},
    };
    // This is a copy, so the rows added below leave m_tags as it was.
    QList<AudioTag> all = m_tags.tags();
    QSet<QString> keys;
    for (const AudioTag& tag : all)
        keys.insert(tag.key);
    // The host only fills gaps: a key the file has a tag for is skipped, however the two texts
    // differ. The added rows follow the file's own tags, in the order of this table.
    for (const auto& [key, label] : hostRows) {
        if (keys.contains(key))
            continue;
        const QVariant value = m_info.value(key);
        if (value.typeId() != QMetaType::QString || value.toString().trimmed().isEmpty())
            continue;
        all.append(AudioTag{key, label, value.toString().trimmed(), kHostSource});
    }
    return all;
}

// ---- the loader ----

struct AudioDetailsLoader::State {
    // Running loads hold this state through a shared pointer, so one that finishes after the
    // loader is gone still has valid lists to write to.
    HostInfo hostInfo;
    ReadTags readTags;
    // Oldest first.
    QList<std::pair<QString, toolkit::Completer<AudioDetails>>> known;
    // At most one entry for each path, oldest first.
    QList<std::pair<QString, AudioDetails>> latest;
};

namespace {

// The size and time mean something only when `exists` is true.
struct FileStamp {
    bool exists = false;
    qint64 size = 0;
    QDateTime modified;
};

// The arguments are taken by value because the coroutine keeps using them after its caller has
// moved on.
Task<AudioDetails> readDetails(std::shared_ptr<AudioDetailsLoader::State> s, QString path, FileStamp stamp) {
    // Both at once: the tag reader in a worker, the host in the host.
    auto tags = s->readTags(path);
    auto host = s->hostInfo(path);
    QVariantMap info;
    try {
        const QVariant answer = co_await std::move(host);
        // An answer that is not a map leaves `info` empty, and the details then rest on the tags
        // and the file's stamp.
        if (answer.typeId() == QMetaType::QVariantMap)
            info = answer.toMap();
    } catch (const std::exception&) {
        // A host that fails only leaves its facts out.
    }
    // Not caught here: without readable tags the whole load fails. Such a failure surfaces only
    // after the host has answered or failed.
    AudioTags read = co_await std::move(tags);
    co_return AudioDetails(path, std::move(read), std::move(info),
                           stamp.exists ? std::optional<qint64>(stamp.size) : std::nullopt,
                           stamp.exists ? std::optional<QDateTime>(stamp.modified) : std::nullopt);
}

// Carries the outcome of a read into the completer, be it a value or an exception. Without the
// catch, a failed read would leave its waiters without an answer.
Task<void> runRead(std::shared_ptr<AudioDetailsLoader::State> s, QString path, FileStamp stamp,
                   toolkit::Completer<AudioDetails> done) {
    try {
        auto reading = readDetails(s, path, stamp);
        done.complete(co_await std::move(reading));
    } catch (...) {
        done.completeError(std::current_exception());
    }
}

} // namespace

AudioDetailsLoader::AudioDetailsLoader(HostInfo hostInfo, ReadTags readTags)
    : m_state(std::make_shared<State>()) {
    m_state->hostInfo = std::move(hostInfo);
    m_state->readTags = std::move(readTags);
}

AudioDetailsLoader::HostInfo AudioDetailsLoader::overHostChannel() {
    // The lambda captures nothing and takes the path by value, so the coroutine depends on no
    // object that could be gone when it resumes.
    return [](QString path) -> Task<QVariant> {
        auto call = callOrUnavailable(QStringLiteral("parvolan/media_tools"), QStringLiteral("audioInfo"),
                                      QVariantMap{{QStringLiteral("path"), path}});
        co_return co_await std::move(call);
    };
}

Task<AudioDetails> AudioDetailsLoader::load(QString path) {
    // From here on only this copy is used, not the loader itself, which may be destroyed while the
    // coroutine waits.
    const std::shared_ptr<State> s = m_state;
    // Reading size and time can block on a slow disk, so it runs in a worker with its own copy of
    // the path.
    auto stating = inWorker([path] {
        const QFileInfo info(path);
        FileStamp stamp;
        stamp.exists = info.exists();
        if (stamp.exists) {
            stamp.size = info.size();
            stamp.modified = info.lastModified();
        }
        return stamp;
    });
    const FileStamp stamp = co_await std::move(stating);
    // The size and time in the key make a changed file a new entry; the old version's entry stays
    // until it ages out. A missing file is known by its path alone.
    const QString key = stamp.exists ? QStringLiteral("%1|%2|%3").arg(path).arg(stamp.size).arg(stamp.modified.toMSecsSinceEpoch())
                                     : path;
    std::optional<toolkit::Completer<AudioDetails>> load;
    for (qsizetype i = 0; i < s->known.size(); ++i) {
        if (s->known[i].first == key) {
            load = s->known[i].second;
            // Moving the entry to the end marks it as the most recently used, since entries are
            // dropped from the front.
            s->known.move(i, s->known.size() - 1);
            break;
        }
    }
    if (!load) {
        load = toolkit::Completer<AudioDetails>();
        // The load is listed before it starts, and nothing is awaited between the search and this
        // line. A second request for the same version therefore finds the entry and shares the
        // read.
        s->known.append({key, *load});
        // Dropping an entry does not disturb requests already waiting on it, as each holds its own
        // completer copy. The entry just added is last and so stays.
        while (s->known.size() > kCapacity)
            s->known.removeFirst();
        startDetached(runRead(s, path, stamp, *load), QStringLiteral("AudioDetails"));
    }
    try {
        const toolkit::Completer<AudioDetails> waiting = *load;
        AudioDetails details = co_await waiting;
        // Removing the path's earlier result first keeps one entry for each path and makes this
        // one the newest.
        s->latest.removeIf([&path](const auto& entry) { return entry.first == path; });
        s->latest.append({path, details});
        while (s->latest.size() > kCapacity)
            s->latest.removeFirst();
        co_return details;
    } catch (...) {
        // A failed read is not kept: the next request for the file tries again.
        const void* failed = load->id();
        // Entries are compared by completer, not by key: another waiter may already have begun a
        // new read under the same key, and that one has to stay.
        s->known.removeIf([failed](const auto& entry) { return entry.second.id() == failed; });
        throw;
    }
}

// Compares the path only and does not look at the disk, so the result may be older than the file.
// A lookup does not renew the entry's place in the list.
std::optional<AudioDetails> AudioDetailsLoader::peek(const QString& path) const {
    for (const auto& [key, details] : m_state->latest) {
        if (key == path)
            return details;
    }
    return std::nullopt;
}

} // namespace parvolan
