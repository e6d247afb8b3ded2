/*
 * Turns a path and optional audio details into strings and lists ready to display. `of` takes a
 * title from the file name first and stops there without details; otherwise it adds badges, then
 * sections, then lyrics and tags. A missing value travels as an empty optional that `joined` and
 * `section` skip, so the tables in `of` can list every row without testing each one. `tagGroup`
 * stands apart and sorts a tag key into an icon group.
 */
#include "app/presentation/music/track_facts.h"

#include "app/presentation/theme/velk_date.h"
#include "app/services/files/local_files_service.h"
#include "app/services/media/media_time.h"

#include <QDir>
#include <QFileInfo>

namespace parvolan {

namespace {

const QString kSeparator = QStringLiteral("  ·  ");

// Missing and empty parts leave no stray separator: nothing, "48 kHz" and "Lossless" give "48 kHz
// ·  Lossless". With no part present the result is an empty string, which `orNone` turns back into
// a missing value.
QString joined(const QList<std::optional<QString>>& parts, const QString& separator = kSeparator) {
    QStringList present;
    for (const auto& part : parts) {
        if (part && !part->isEmpty())
            present.append(*part);
    }
    return present.join(separator);
}

// The prefix appears only with a value, so a missing gain does not leave a bare "Track " in the
// loudness row.
std::optional<QString> prefixed(const char* prefix, const std::optional<QString>& value) {
    return value ? std::optional<QString>(QLatin1String(prefix) + *value) : std::nullopt;
}

std::optional<QString> orNone(const QString& text) { return text.isEmpty() ? std::nullopt : std::optional<QString>(text); }

// Rows keep the order of the list. A value of nothing but spaces loses its row, while a kept value
// is stored untrimmed.
TrackFacts::Section section(QString title, QList<std::pair<const char*, std::optional<QString>>> lines,
                            QString emptyText = {}, bool tabular = false) {
    TrackFacts::Section made{std::move(title), {}, std::move(emptyText), tabular};
    for (const auto& [label, value] : lines) {
        if (value && !value->trimmed().isEmpty())
            made.lines.append({QString::fromUtf8(label), *value});
    }
    return made;
}

} // namespace

// The first match wins, so the order of the tests matters: "albumArtist" contains both "artist"
// and "album" and lands in "people" because that test comes first. The key is lowered beforehand,
// so names added here must be lower case to match.
QString TrackFacts::tagGroup(const QString& key) {
    const QString k = key.toLower();
    const auto is = [&k](std::initializer_list<const char*> names) {
        for (const char* name : names) {
            if (k == QLatin1String(name))
                return true;
        }
        return false;
    };
    if (k == QLatin1String("title") || k.startsWith(QLatin1String("titlesort")))
        return QStringLiteral("title");
    if (k.contains(QLatin1String("artist")) || is({"performer", "musicians"}))
        return QStringLiteral("people");
    if (k.contains(QLatin1String("album")) || is({"disc", "disctotal"}))
        return QStringLiteral("album");
    if (is({"genre", "mood", "style"}))
        return QStringLiteral("genre");
    if (k == QLatin1String("picture"))
        return QStringLiteral("picture");
    if (k == QLatin1String("lyrics"))
        return QStringLiteral("lyrics");
    if (k.contains(QLatin1String("gain")) || k.contains(QLatin1String("r128")) || k == QLatin1String("itunesnormalization"))
        return QStringLiteral("loudness");
    if (k.startsWith(QLatin1String("mb")) || k.contains(QLatin1String("acoustid")) || k == QLatin1String("isrc"))
        return QStringLiteral("identifiers");
    if (k.contains(QLatin1String("url")) || k == QLatin1String("website"))
        return QStringLiteral("links");
    // Standing before the encoder test, this sends a key such as "encodingTime" to "dates" rather
    // than "encoder".
    if (k.contains(QLatin1String("date")) || k.contains(QLatin1String("year")) || k.endsWith(QLatin1String("time")))
        return QStringLiteral("dates");
    if (is({"comment", "description"}))
        return QStringLiteral("comments");
    if (is({"composer", "lyricist", "writer"}))
        return QStringLiteral("writers");
    if (is({"track", "tracktotal"}))
        return QStringLiteral("track");
    if (k.contains(QLatin1String("encod")) || k == QLatin1String("vendor"))
        return QStringLiteral("encoder");
    return QStringLiteral("other");
}

// `showHeader` only decides whether the Track section repeats the title, and `showFile` whether
// there is a File section; title, subtitle and badges are filled in either way.
TrackFacts TrackFacts::of(const QString& path, const std::optional<AudioDetails>& details, bool showHeader, bool showFile) {
    TrackFacts facts;
    const QFileInfo file(path);
    // Only the last suffix is cut: "01_Night_Drive.live.flac" becomes "01 Night Drive.live".
    const QString fallbackTitle = file.completeBaseName().replace(QLatin1Char('_'), QLatin1Char(' ')).trimmed();
    facts.title = fallbackTitle;
    if (!details)
        return facts;
    const AudioDetails& d = *details;
    facts.known = true;
    facts.title = d.title().value_or(fallbackTitle);
    facts.subtitle = joined({d.byline(), d.album()});

    const QString codec = d.codec();
    facts.badges.append({codec.toUpper(), QStringLiteral("accent"), {}});
    // Hi-Res is tested first, so a file that is both hi-res and lossless gets one quality badge,
    // not two.
    if (d.hiRes())
        facts.badges.append({QStringLiteral("HI-RES"), QStringLiteral("accent2"), QStringLiteral("hires")});
    else if (d.lossless())
        facts.badges.append({QStringLiteral("LOSSLESS"), QStringLiteral("success"), QStringLiteral("lossless")});
    // Lossless files show their sample rate and others their bit rate; without that label there is
    // no badge.
    if (const auto rate = d.lossless() ? d.sampleRateLabel() : d.bitrateLabel())
        facts.badges.append({rate->toUpper(), QStringLiteral("secondary"), {}});
    const auto length = d.duration();
    if (length)
        facts.badges.append({mediaTime(*length), QStringLiteral("secondary"), QStringLiteral("length")});

    const auto artist = d.artist();
    const auto albumArtist = d.albumArtist();
    // The album artist gets a row only when it differs from the artist; as optionals are compared,
    // it also shows when the artist is missing. The closing text keeps this section in place when
    // it has no rows.
    facts.sections.append(section(
        QStringLiteral("Track"),
        {{"Title", showHeader ? std::nullopt : d.title()},
         {"Artist", artist},
         {"Album", d.album()},
         {"Album artist", albumArtist != artist ? albumArtist : std::nullopt},
         {"Composer", d.composer()},
         {"Lyricist", d.tag(QStringLiteral("lyricist"))},
         {"Conductor", d.tag(QStringLiteral("conductor"))},
         {"Genre", d.genre()},
         {"Year", d.year()},
         {"Track", d.trackLabel()},
         {"Disc", d.discLabel()},
         {"BPM", d.tag(QStringLiteral("bpm"))},
         {"Key", d.tag(QStringLiteral("key"))},
         {"Mood", d.tag(QStringLiteral("mood"))},
         {"Label", d.tag(QStringLiteral("label")) ? d.tag(QStringLiteral("label")) : d.tag(QStringLiteral("publisher"))},
         {"Copyright", d.tag(QStringLiteral("copyright"))},
         {"ISRC", d.tag(QStringLiteral("isrc"))},
         {"Comment", d.comment()}},
        QStringLiteral("This file names no title, artist or album.")));

    const QString ext = d.extension();
    // Codec "AAC" with extension "M4A" reads "AAC in M4A"; an equal or empty extension leaves the
    // codec alone. The comparison minds case.
    const QString format = !ext.isEmpty() && ext != codec ? QStringLiteral("%1 in %2").arg(codec, ext) : codec;
    std::optional<QString> grade;
    if (d.hiRes())
        grade = QStringLiteral("Hi-Res");
    else if (d.lossless())
        grade = QStringLiteral("Lossless");
    std::optional<QString> encoder = d.tag(QStringLiteral("encoder"));
    if (!encoder)
        encoder = d.tag(QStringLiteral("vendor"));
    if (!encoder)
        encoder = d.tag(QStringLiteral("encodedBy"));
    // An empty list still yields the row "None found", so the Sound section always has at least
    // one line.
    const QStringList formats = d.tags().formats();
    facts.sections.append(section(
        QStringLiteral("Sound"),
        {{"Format", format},
         {"Quality", orNone(joined({d.bitDepthLabel(), d.sampleRateLabel(), grade}))},
         {"Bit rate", d.bitrateLabel()},
         {"Channels", d.channelsLabel()},
         {"Length", length ? std::optional<QString>(mediaTime(*length)) : std::nullopt},
         {"Loudness", orNone(joined({prefixed("Track ", d.tag(QStringLiteral("replayGainTrack"))),
                                     prefixed("Album ", d.tag(QStringLiteral("replayGainAlbum"))),
                                     prefixed("R128 ", d.tag(QStringLiteral("r128Track")))}))},
         {"Encoder", encoder},
         {"Tags", formats.isEmpty() ? QStringLiteral("None found") : formats.join(QStringLiteral(" + "))}},
        {}, true));

    if (showFile) {
        facts.sections.append(section(
            QStringLiteral("File"),
            {{"Name", file.fileName()},
             {"Size", d.size() ? std::optional<QString>(LocalFilesService::formatSize(*d.size())) : std::nullopt},
             {"Modified", d.modified() ? std::optional<QString>(VelkDate::dayTime(*d.modified())) : std::nullopt},
             {"Folder", QDir::toNativeSeparators(file.absolutePath())}},
            {}, true));
    }
    // Runs after all sections are added, so each one is judged by the rows that survived
    // `section`.
    facts.sections.removeIf([](const Section& s) { return s.lines.isEmpty() && s.emptyText.isEmpty(); });

    facts.lyrics = d.lyrics();
    // Counts breaks, not lines: eight breaks without a trailing one are nine lines of text.
    facts.longLyrics = facts.lyrics && facts.lyrics->count(QLatin1Char('\n')) >= 8;
    facts.tags = d.allTags();
    // Twelve tags give "All tags  ·  12"; without tags the count is left off.
    facts.tagHeading = facts.tags.isEmpty() ? QStringLiteral("All tags")
                                            : QStringLiteral("All tags") + kSeparator + QString::number(facts.tags.size());
    return facts;
}

} // namespace parvolan
