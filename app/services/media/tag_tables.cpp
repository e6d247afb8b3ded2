/*
 * Turns the names that containers use for their tag fields into a stable key and a readable label.
 * Rows of string literals become hash tables on the first call that needs them and are only read
 * from then on. Each container has its own table because one identifier can mean different things
 * in two of them. ID3v2.2 identifiers pass through id3v22To23 first, which gives the longer ones
 * that id3FrameField knows. Free-form names take commonName, the one lookup here that makes up a
 * key and label when its table has no match.
 */
#include "app/services/media/tag_parsing.h"

#include <QHash>

namespace parvolan::tags {

namespace {

// The ID3v1 genre list with the later extensions, by index.
const char* const kGenres[192] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz", "Metal",
    "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno", "Industrial",
    "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno", "Ambient", "Trip-Hop", "Vocal",
    "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental", "Acid", "House", "Game", "Sound Clip",
    "Gospel", "Noise", "Alternative Rock", "Bass", "Soul", "Punk", "Space", "Meditative", "Instrumental Pop",
    "Instrumental Rock", "Ethnic", "Gothic", "Darkwave", "Techno-Industrial", "Electronic", "Pop-Folk",
    "Eurodance", "Dream", "Southern Rock", "Comedy", "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk",
    "Jungle", "Native American", "Cabaret", "New Wave", "Psychedelic", "Rave", "Showtunes", "Trailer", "Lo-Fi",
    "Tribal", "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock", "Folk",
    "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebop", "Latin", "Revival", "Celtic", "Bluegrass",
    "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock", "Symphonic Rock", "Slow Rock",
    "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour", "Speech", "Chanson", "Opera",
    "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus", "Porn Groove", "Satire", "Slow Jam",
    "Club", "Tango", "Samba", "Folklore", "Ballad", "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet",
    "Punk Rock", "Drum Solo", "A Cappella", "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House",
    "Hardcore Techno", "Terror", "Indie", "BritPop", "Afro-Punk", "Polsk Punk", "Beat", "Christian Gangsta Rap",
    "Heavy Metal", "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa",
    "Thrash Metal", "Anime", "Jpop", "Synthpop", "Abstract", "Art Rock", "Baroque", "Bhangra", "Big Beat",
    "Breakbeat", "Chillout", "Downtempo", "Dub", "EBM", "Eclectic", "Electro", "Electroclash", "Emo",
    "Experimental", "Garage", "Global", "IDM", "Illbient", "Industro-Goth", "Jam Band", "Krautrock",
    "Leftfield", "Lounge", "Math Rock", "New Romantic", "Nu-Breakz", "Post-Punk", "Post-Rock", "Psytrance",
    "Shoegaze", "Space Rock", "Trop Rock", "World Music", "Neoclassical", "Audiobook", "Audio Theatre",
    "Neue Deutsche Welle", "Podcast", "Indie Rock", "G-Funk", "Dubstep", "Garage Rock", "Psybient"};

// One field with the identifiers that lead to it. The key is what Collector compares when it drops
// repeated values, so rows in different tables that mean the same field have to use the same key:
// "TIT2", "INAM" and "TITLE" all give "title", and a file that carries the same title in two tag
// formats shows it once. The key "genre" has a further effect, as Collector::addField expands
// values stored under it. The names are split at spaces, so an identifier that itself contains a
// space can't be written in a row.
struct Row {
    const char* key;
    const char* label;
    const char* names; // space-separated lookup keys, identifiers or atoms
};

// Free-form names (ID3 TXXX descriptions, APE keys, Vorbis comments, MP4 "----" names) by their
// lookup key: upper case without spaces, underscores, hyphens, colons and full stops.
const Row kCommonNames[] = {
    {"title", "Title", "TITLE"}, {"artist", "Artist", "ARTIST"}, {"artists", "Artists", "ARTISTS"},
    {"album", "Album", "ALBUM"}, {"albumArtist", "Album artist", "ALBUMARTIST"},
    {"composer", "Composer", "COMPOSER"}, {"lyricist", "Lyricist", "LYRICIST"}, {"writer", "Writer", "WRITER"},
    {"conductor", "Conductor", "CONDUCTOR"}, {"remixer", "Remixed by", "REMIXER MIXARTIST"},
    {"arranger", "Arranger", "ARRANGER"}, {"producer", "Producer", "PRODUCER"},
    {"engineer", "Engineer", "ENGINEER"}, {"mixer", "Mixed by", "MIXER"}, {"djMixer", "DJ mix", "DJMIXER"},
    {"performer", "Performer", "PERFORMER"}, {"ensemble", "Ensemble", "ENSEMBLE"}, {"genre", "Genre", "GENRE"},
    {"style", "Style", "STYLE"}, {"date", "Date", "DATE"}, {"year", "Year", "YEAR"},
    {"releaseDate", "Released", "RELEASEDATE"}, {"originalDate", "Original release", "ORIGINALDATE ORIGINALYEAR"},
    {"track", "Track", "TRACK TRACKNUMBER"}, {"trackTotal", "Tracks on disc", "TRACKTOTAL TOTALTRACKS"},
    {"disc", "Disc", "DISC DISCNUMBER"}, {"discTotal", "Discs", "DISCTOTAL TOTALDISCS"},
    {"discSubtitle", "Disc subtitle", "DISCSUBTITLE"}, {"bpm", "BPM", "BPM"}, {"key", "Initial key", "KEY INITIALKEY"},
    {"language", "Language", "LANGUAGE"}, {"mood", "Mood", "MOOD"}, {"media", "Media", "MEDIA SOURCEMEDIA"},
    {"label", "Label", "LABEL ORGANIZATION"}, {"publisher", "Publisher", "PUBLISHER"},
    {"copyright", "Copyright", "COPYRIGHT"}, {"license", "License", "LICENSE"},
    {"encodedBy", "Encoded by", "ENCODEDBY"}, {"encoder", "Encoder", "ENCODER TOOL"},
    {"encoderSettings", "Encoder settings", "ENCODERSETTINGS"}, {"isrc", "ISRC", "ISRC"},
    {"barcode", "Barcode", "BARCODE UPC EAN"}, {"catalogNumber", "Catalog number", "CATALOGNUMBER CATALOG"},
    {"asin", "Amazon ASIN", "ASIN"}, {"comment", "Comment", "COMMENT DESCRIPTION NOTES"},
    {"lyrics", "Lyrics", "LYRICS UNSYNCEDLYRICS"}, {"grouping", "Grouping", "GROUPING CONTENTGROUP"},
    {"subtitle", "Subtitle", "SUBTITLE"}, {"version", "Version", "VERSION"},
    {"compilation", "Compilation", "COMPILATION"}, {"rating", "Rating", "RATING"},
    {"location", "Recorded at", "LOCATION"}, {"contact", "Contact", "CONTACT"}, {"website", "Web page", "WEBSITE"},
    {"script", "Script", "SCRIPT"}, {"releaseType", "Release type", "RELEASETYPE MUSICBRAINZALBUMTYPE"},
    {"releaseStatus", "Release status", "RELEASESTATUS MUSICBRAINZALBUMSTATUS"},
    {"releaseCountry", "Release country", "RELEASECOUNTRY MUSICBRAINZALBUMRELEASECOUNTRY"},
    {"titleSort", "Title sort", "TITLESORT"}, {"artistSort", "Artist sort", "ARTISTSORT"},
    {"albumSort", "Album sort", "ALBUMSORT"}, {"albumArtistSort", "Album artist sort", "ALBUMARTISTSORT"},
    {"composerSort", "Composer sort", "COMPOSERSORT"}, {"movement", "Movement", "MOVEMENTNAME"},
    {"movementNumber", "Movement number", "MOVEMENT"}, {"work", "Work", "WORK"},
    {"replayGainTrack", "Replay gain (track)", "REPLAYGAINTRACKGAIN"},
    {"replayGainTrackPeak", "Replay gain peak (track)", "REPLAYGAINTRACKPEAK"},
    {"replayGainAlbum", "Replay gain (album)", "REPLAYGAINALBUMGAIN"},
    {"replayGainAlbumPeak", "Replay gain peak (album)", "REPLAYGAINALBUMPEAK"},
    {"replayGainReference", "Replay gain reference", "REPLAYGAINREFERENCELOUDNESS"},
    {"r128Track", "R128 gain (track)", "R128TRACKGAIN"}, {"r128Album", "R128 gain (album)", "R128ALBUMGAIN"},
    {"acoustId", "AcoustID", "ACOUSTIDID"}, {"acoustIdFingerprint", "AcoustID fingerprint", "ACOUSTIDFINGERPRINT"},
    {"mbRecording", "MusicBrainz recording", "MUSICBRAINZTRACKID"},
    {"mbTrack", "MusicBrainz track", "MUSICBRAINZRELEASETRACKID"},
    {"mbRelease", "MusicBrainz release", "MUSICBRAINZALBUMID"},
    {"mbArtist", "MusicBrainz artist", "MUSICBRAINZARTISTID"},
    {"mbAlbumArtist", "MusicBrainz album artist", "MUSICBRAINZALBUMARTISTID"},
    {"mbReleaseGroup", "MusicBrainz release group", "MUSICBRAINZRELEASEGROUPID"},
    {"mbWork", "MusicBrainz work", "MUSICBRAINZWORKID"}, {"iTunesNormalization", "iTunes volume", "ITUNNORM"},
    {"iTunesGapless", "iTunes gapless info", "ITUNSMPB"},
};

// ID3v2 text and URL frames.
const Row kId3Frames[] = {
    {"title", "Title", "TIT2"}, {"artist", "Artist", "TPE1"}, {"album", "Album", "TALB"},
    {"albumArtist", "Album artist", "TPE2"}, {"composer", "Composer", "TCOM"}, {"lyricist", "Lyricist", "TEXT"},
    {"conductor", "Conductor", "TPE3"}, {"remixer", "Remixed by", "TPE4"}, {"grouping", "Grouping", "TIT1 GRP1"},
    {"subtitle", "Subtitle", "TIT3"}, {"genre", "Genre", "TCON"}, {"year", "Year", "TYER"}, {"date", "Date", "TDRC"},
    {"dayMonth", "Day and month", "TDAT"}, {"time", "Time", "TIME"}, {"recordingDates", "Recording dates", "TRDA"},
    {"releaseDate", "Released", "TDRL"}, {"originalDate", "Original release", "TDOR TORY"},
    {"encodingTime", "Encoded on", "TDEN"}, {"taggingTime", "Tagged on", "TDTG"}, {"track", "Track", "TRCK"},
    {"disc", "Disc", "TPOS"}, {"discSubtitle", "Disc subtitle", "TSST"}, {"bpm", "BPM", "TBPM"},
    {"key", "Initial key", "TKEY"}, {"language", "Language", "TLAN"}, {"mood", "Mood", "TMOO"},
    {"media", "Media", "TMED"}, {"publisher", "Publisher", "TPUB"}, {"copyright", "Copyright", "TCOP"},
    {"produced", "Produced", "TPRO"}, {"encodedBy", "Encoded by", "TENC"}, {"encoder", "Encoder", "TSSE"},
    {"isrc", "ISRC", "TSRC"}, {"originalArtist", "Original artist", "TOPE"}, {"originalAlbum", "Original album", "TOAL"},
    {"originalLyricist", "Original lyricist", "TOLY"}, {"originalFilename", "Original file name", "TOFN"},
    {"owner", "Owner", "TOWN"}, {"radioStation", "Radio station", "TRSN"}, {"radioOwner", "Radio station owner", "TRSO"},
    {"fileType", "File type", "TFLT"}, {"lengthMs", "Length (ms)", "TLEN"}, {"sizeBytes", "Size (bytes)", "TSIZ"},
    {"delayMs", "Playlist delay (ms)", "TDLY"}, {"compilation", "Compilation", "TCMP"},
    {"titleSort", "Title sort", "TSOT"}, {"artistSort", "Artist sort", "TSOP"}, {"albumSort", "Album sort", "TSOA"},
    {"albumArtistSort", "Album artist sort", "TSO2"}, {"composerSort", "Composer sort", "TSOC"},
    {"movement", "Movement", "MVNM"}, {"movementNumber", "Movement number", "MVIN"},
    {"involvedPeople", "Involved people", "TIPL IPLS"}, {"musicians", "Musicians", "TMCL"},
    {"artistUrl", "Artist web page", "WOAR"}, {"fileUrl", "File web page", "WOAF"},
    {"sourceUrl", "Source web page", "WOAS"}, {"buyUrl", "Where to buy", "WCOM"},
    {"copyrightUrl", "Copyright web page", "WCOP"}, {"publisherUrl", "Publisher web page", "WPUB"},
    {"radioUrl", "Radio web page", "WORS"}, {"paymentUrl", "Payment page", "WPAY"},
};

// MP4 item atoms; "\xa9" is the copyright sign the atoms begin with, read as Latin-1.
const Row kMp4Atoms[] = {
    {"title", "Title", "\xa9nam"}, {"artist", "Artist", "\xa9""ART"}, {"album", "Album", "\xa9""alb"},
    {"albumArtist", "Album artist", "aART"}, {"composer", "Composer", "\xa9wrt"},
    {"genre", "Genre", "\xa9gen gnre"}, {"date", "Date", "\xa9""day"}, {"track", "Track", "trkn"},
    {"disc", "Disc", "disk"}, {"bpm", "BPM", "tmpo"}, {"compilation", "Compilation", "cpil"},
    {"gapless", "Gapless", "pgap"}, {"lyrics", "Lyrics", "\xa9lyr"}, {"comment", "Comment", "\xa9""cmt"},
    {"grouping", "Grouping", "\xa9grp"}, {"encoder", "Encoder", "\xa9too"}, {"encodedBy", "Encoded by", "\xa9""enc"},
    {"copyright", "Copyright", "cprt \xa9""cpy"}, {"description", "Description", "desc \xa9""des"},
    {"longDescription", "Long description", "ldes"}, {"subtitle", "Subtitle", "\xa9st3"},
    {"titleSort", "Title sort", "sonm"}, {"artistSort", "Artist sort", "soar"}, {"albumSort", "Album sort", "soal"},
    {"albumArtistSort", "Album artist sort", "soaa"}, {"composerSort", "Composer sort", "soco"},
    {"publisher", "Publisher", "\xa9pub"}, {"movement", "Movement", "\xa9mvn"},
    {"movementNumber", "Movement number", "\xa9mvi"}, {"movementCount", "Movements", "\xa9mvc"},
    {"work", "Work", "\xa9wrk"}, {"showMovement", "Show movement", "shwm"}, {"conductor", "Conductor", "\xa9""con"},
    {"producer", "Producer", "\xa9prd"}, {"director", "Director", "\xa9""dir"}, {"location", "Recorded at", "\xa9xyz"},
    {"make", "Recorded with", "\xa9mak"}, {"model", "Recorder model", "\xa9mod"}, {"keywords", "Keywords", "keyw"},
    {"category", "Category", "catg"}, {"purchaseDate", "Purchased", "purd"},
    {"contentRating", "Content rating", "rtng"}, {"mediaKind", "Media kind", "stik"}, {"podcast", "Podcast", "pcst"},
    {"podcastUrl", "Podcast URL", "purl"}, {"episodeId", "Episode id", "egid"}, {"show", "Show", "tvsh"},
    {"season", "Season", "tvsn"}, {"episode", "Episode", "tves"}, {"episodeName", "Episode name", "tven"},
    {"network", "Network", "tvnn"}, {"hdVideo", "HD video", "hdvd"}, {"account", "Account", "apID"},
    {"owner", "Owner", "ownr"}, {"accountKind", "Account kind", "akID"}, {"catalogId", "Catalog id", "cnID"},
    {"artistId", "Artist id", "atID"}, {"albumId", "Album id", "plID"}, {"genreId", "Genre id", "geID"},
    {"storefront", "Store front", "sfID"},
};

// RIFF INFO sub-chunks.
const Row kInfoChunks[] = {
    {"title", "Title", "INAM"}, {"artist", "Artist", "IART"}, {"album", "Album", "IPRD"},
    {"track", "Track", "IPRT ITRK"}, {"date", "Date", "ICRD"}, {"genre", "Genre", "IGNR"},
    {"comment", "Comment", "ICMT"}, {"copyright", "Copyright", "ICOP"}, {"encoder", "Encoder", "ISFT"},
    {"engineer", "Engineer", "IENG"}, {"encodedBy", "Encoded by", "ITCH"}, {"keywords", "Keywords", "IKEY"},
    {"subject", "Subject", "ISBJ"}, {"source", "Source", "ISRC"}, {"sourceForm", "Source form", "ISRF"},
    {"commissioned", "Commissioned by", "ICMS"}, {"media", "Media", "IMED"}, {"language", "Language", "ILNG"},
    {"archivalLocation", "Archival location", "IARL"}, {"writer", "Writer", "IWRI"},
    {"composer", "Composer", "IMUS"}, {"producer", "Producer", "IPRO"}, {"bpm", "BPM", "IBPM"},
    {"sharpness", "Sharpness", "ISHP"}, {"cropped", "Cropped", "ICRP"}, {"dimensions", "Dimensions", "IDIM"},
    {"lightness", "Lightness", "ILGT"}, {"palette", "Palette", "IPLT"},
};

using Table = QHash<QString, FieldLabel>;

// Builds the lookup hash from a row array, whose length N is deduced, so rows can be added without
// keeping a count. A row with several names yields one entry for each: "TRACK TRACKNUMBER" makes
// two entries that both hold the key "track" and the label "Track". QHash::insert replaces an
// existing entry, so if a name stood in two rows of one array, the later row would win without
// notice.
template <std::size_t N> Table tableOf(const Row (&rows)[N]) {
    Table table;
    // Names, keys and labels are decoded as Latin-1, which maps each byte to the code point of the
    // same number. That turns the byte a9 in the MP4 atoms into U+00A9, so the caller must decode
    // atom names as Latin-1 too or they won't match.
    for (const Row& row : rows)
        for (const QString& name : QString::fromLatin1(row.names).split(QLatin1Char(' ')))
            table.insert(name, {QString::fromLatin1(row.key), QString::fromLatin1(row.label)});
    return table;
}

// Exact, case-sensitive match. QHash::value returns a default-made FieldLabel on a miss, which has
// an empty key and an empty label and adds nothing to the table; callers recognise an unknown name
// by that empty key.
FieldLabel lookUp(const Table& table, const QString& name) {
    return table.value(name);
}

} // namespace

// The bounds are tested before the array is touched, so a negative index or one from 192 up gives
// an empty string. Index 17 gives "Rock", 191 gives "Psybient" and 255 gives nothing. The limit is
// tied to the size of kGenres and is repeated as 191 in genre(), so extending the list means
// changing all of these places.
QString genreName(int index) {
    return index >= 0 && index < 192 ? QString::fromLatin1(kGenres[index]) : QString();
}

// Finds the field for a free-form name in whatever spelling a tagger used. "replaygain_track_gain"
// and "REPLAYGAIN TRACK GAIN" both shrink to "REPLAYGAINTRACKGAIN" and give the key
// "replayGainTrack". A name with no match still gets a usable answer, with known set to false:
// "MY_CUSTOM_TAG" keeps itself as the key and gets the label "My custom tag".
CommonName commonName(const QString& name) {
    // A local static is initialised once, on the first call, even when several threads arrive
    // together. After that the table is const and each call only reads it.
    static const Table table = tableOf(kCommonNames);
    // Trimmed once up front, because both the lookup and the fallback key are made from it;
    // otherwise stray spaces at the ends would make two different keys out of one unknown name.
    const QString trimmed = name.trimmed();
    QString lookup;
    // This must strip the same characters that the table's names leave out. A row whose name held
    // an underscore, a hyphen or a lower-case letter could never be reached, since no lookup text
    // contains one. "MusicBrainz Album Id" becomes "MUSICBRAINZALBUMID" and finds "mbRelease".
    for (QChar c : trimmed.toUpper())
        if (!c.isSpace() && c != QLatin1Char('_') && c != QLatin1Char('-') && c != QLatin1Char(':') &&
            c != QLatin1Char('.'))
            lookup.append(c);
    // Searched with constFind instead of lookUp, because a miss has to go on to the fallback below
    // and the caller is told through the flag which of the two happened.
    const auto hit = table.constFind(lookup);
    if (hit != table.constEnd())
        return {hit->key, hit->label, true};
    // The label for an unknown name starts from the trimmed name, not from the squeezed lookup
    // text, so its word breaks survive. Underscores become spaces; hyphens, colons and full stops
    // stay as they are.
    QString label = QString(trimmed).replace(QLatin1Char('_'), QLatin1Char(' ')).trimmed();
    // A name made only of underscores, such as "___", is blank after the replacement. The name as
    // it came in is then used, so the row still has something to show. An empty name gives an
    // empty label.
    if (label.isEmpty())
        label = name;
    // Only names written wholly in capitals are softened: "MY TAG" becomes "My tag", while "myTag"
    // has mixed case that may carry meaning and is left alone. The test for an empty label comes
    // first because an empty string equals its own upper case.
    if (!label.isEmpty() && label == label.toUpper())
        label = label.left(1) + label.mid(1).toLower();
    // The key keeps the file's own spelling, so "Foo_Bar" and "FOO_BAR" remain two separate
    // fields, although known names ignore such differences.
    return {trimmed, label, false};
}

// Expects the four-character identifiers, so a v2.2 one has to go through id3v22To23 first. Frames
// that hold more than a plain text or URL, such as COMM, APIC or TXXX, are not in the table and
// give an empty key, so that answer alone doesn't mean the frame is unknown to ID3.
FieldLabel id3FrameField(const QString& id) {
    static const Table table = tableOf(kId3Frames);
    return lookUp(table, id);
}

// The atom must come in with all four of its characters, spaces included. In the rows behind this
// table, literals such as "\xa9""alb" are cut in two because a hex escape takes in every hex digit
// that follows; joined up, the "a" and "b" would become part of the escape.
FieldLabel mp4AtomField(const QString& atom) {
    static const Table table = [] {
        Table t = tableOf(kMp4Atoms);
        // This atom ends in a space, which tableOf would take as a separator, leaving "xid" and an
        // empty name. It is therefore inserted by hand, with its space kept.
        t.insert(QStringLiteral("xid "), {QStringLiteral("vendorId"), QStringLiteral("Vendor id")});
        return t;
    }();
    return lookUp(table, atom);
}

// Needs a table of its own because RIFF reuses names: "ISRC" is the source here, while commonName
// reads the same four letters as the recording code. "IPRT" and "ITRK" both give the track.
FieldLabel riffInfoField(const QString& id) {
    static const Table table = tableOf(kInfoChunks);
    return lookUp(table, id);
}

// Maps a three-character ID3v2.2 identifier to its four-character successor, so that the later
// steps need to know only one set of names. "TT2" becomes "TIT2", which id3FrameField then
// resolves to the title. Frames missing from id3FrameField are translated as well, for instance
// "PIC" to "APIC".
QString id3v22To23(const QString& id) {
    static const QHash<QString, QString> table = [] {
        const char* const pairs =
            "TT1 TIT1 TT2 TIT2 TT3 TIT3 TP1 TPE1 TP2 TPE2 TP3 TPE3 TP4 TPE4 TCM TCOM TXT TEXT TLA TLAN TCO TCON "
            "TAL TALB TPA TPOS TRK TRCK TRC TSRC TYE TYER TDA TDAT TIM TIME TRD TRDA TMT TMED TFT TFLT TBP TBPM "
            "TCR TCOP TPB TPUB TEN TENC TSS TSSE TOF TOFN TLE TLEN TSI TSIZ TDY TDLY TKE TKEY TOT TOAL TOA TOPE "
            "TOL TOLY TOR TORY TXX TXXX WAF WOAF WAR WOAR WAS WOAS WCM WCOM WCP WCOP WPB WPUB WXX WXXX COM COMM "
            "ULT USLT SLT SYLT PIC APIC POP POPM CNT PCNT UFI UFID TCP TCMP TST TSOT TSP TSOP TSA TSOA TS2 TSO2 "
            "TSC TSOC GP1 GRP1 MVN MVNM MVI MVIN IPL IPLS";
        // Old and new names alternate in this list. Each literal but the last must end in a space,
        // or two names would run together at the seam and every pair after it would be shifted by
        // one.
        const QStringList words = QString::fromLatin1(pairs).split(QLatin1Char(' '));
        QHash<QString, QString> t;
        // Steps over two words at a time and needs both to exist, so an odd word left at the end
        // is ignored and never read past.
        for (qsizetype i = 0; i + 1 < words.size(); i += 2)
            t.insert(words[i], words[i + 1]);
        return t;
    }();
    // An identifier without a successor comes back unchanged, so four-character names can pass
    // through here as well.
    return table.value(id, id);
}

} // namespace parvolan::tags
