/*
 * Checks the tag reader against TagLib, a separate implementation, on the same files. Most files
 * are encoded by ffmpeg with known metadata, so a field is compared both with what was written and
 * with what TagLib reads; the ID3 variants are assembled byte by byte. All files live in one
 * temporary folder that the suite creates once, together with the cover picture. The last test
 * turns to the asynchronous calls and to paths that are missing or hold no audio.
 */
#include "app/core/fs/file_system_exception.h"
#include "app/services/media/audio_tags.h"
#include "tests/app/services/media/tag_fixtures.h"
#include "tests/support/test_env.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <attachedpictureframe.h>
#include <fileref.h>
#include <flacfile.h>
#include <id3v2tag.h>
#include <mp4file.h>
#include <mpegfile.h>
#include <tag.h>

namespace parvolan {
namespace {

QString fromTagLib(const TagLib::String& text) {
    return QString::fromStdWString(text.toWString());
}

// Copies by length, so zero bytes inside a picture survive and the result outlives the TagLib file
// it came from.
QByteArray fromTagLib(const TagLib::ByteVector& bytes) {
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

// Returns void because the ASSERT macros need it. A failed ASSERT leaves just this function, so
// the calling test carries on after the failure is recorded.
void runFfmpeg(const QStringList& arguments) {
    QProcess ffmpeg;
    // -nostdin keeps ffmpeg from waiting for input and -y overwrites an existing output without
    // asking.
    ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-hide_banner", "-loglevel", "error", "-y"} + arguments);
    ASSERT_TRUE(ffmpeg.waitForFinished(60'000));
    ASSERT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
}

// The picture TagLib finds in the formats ffmpeg writes one into.
QByteArray tagLibPicture(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    if (path.endsWith(".mp3")) {
        TagLib::MPEG::File file(name.constData());
        // The tag pointer is null when the file has no ID3v2 tag, and the cast passes over an APIC
        // frame that TagLib did not parse as a picture. The first picture found is returned.
        if (TagLib::ID3v2::Tag* tag = file.ID3v2Tag())
            for (TagLib::ID3v2::Frame* frame : tag->frameList("APIC"))
                if (auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame))
                    return fromTagLib(picture->picture());
    } else if (path.endsWith(".flac")) {
        TagLib::FLAC::File file(name.constData());
        for (TagLib::FLAC::Picture* picture : file.pictureList())
            return fromTagLib(picture->data());
    } else if (path.endsWith(".m4a")) {
        TagLib::MP4::File file(name.constData());
        if (file.tag() && file.tag()->contains("covr"))
            for (const TagLib::MP4::CoverArt& cover : file.tag()->item("covr").toCoverArtList())
                return fromTagLib(cover.data());
    }
    // Reached when there is no picture or the extension is another one; the tests ask just for
    // files that were given a cover.
    return {};
}

// Shares one folder among the tests, so the cover is generated once. File names must therefore
// differ between tests unless overwriting is intended.
class AudioTagsFilesTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = new QTemporaryDir;
        // The test with covers reads this file back and expects exactly its bytes from the
        // readers.
        runFfmpeg({"-f", "lavfi", "-i", "color=c=red:s=48x32", "-frames:v", "1", s_dir->filePath("cover.png")});
    }
    static void TearDownTestSuite() {
        // Deleting the object also removes the folder with the files the tests made.
        delete s_dir;
        s_dir = nullptr;
    }
    static QTemporaryDir* s_dir;
};

QTemporaryDir* AudioTagsFilesTest::s_dir = nullptr;

struct FileCase {
    const char* file;
    QStringList encode; // codec and muxer options
    // Decides both whether the cover is put in and whether a picture is expected back.
    bool cover;
    // The expected names in the reader's order; a file can carry two kinds of tag, such as ID3v2.3
    // and ID3v1.
    QStringList formats;
    bool streamFacts; // whether the container states rate and channels
};

// Real files from ffmpeg, each read by our reader and by TagLib: the common fields agree, the
// picture is the cover that went in, and the containers' stream facts match.
TEST_F(AudioTagsFilesTest, AgreesWithTagLibOnFilesFromFfmpeg) {
    const FileCase cases[] = {
        {"v24.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "4"}, true, {"ID3v2.4"}, false},
        {"v23.mp3", {"-c:a", "libmp3lame", "-id3v2_version", "3", "-write_id3v1", "1"}, true, {"ID3v2.3", "ID3v1"}, false},
        {"song.flac", {"-c:a", "flac"}, true, {"FLAC"}, true},
        {"song.m4a", {"-c:a", "aac"}, true, {"MP4"}, false},
        {"song.ogg", {"-c:a", "libvorbis"}, false, {"Ogg Vorbis"}, true},
        {"song.opus", {"-c:a", "libopus"}, false, {"Ogg Opus"}, true},
        {"song.wav", {"-c:a", "pcm_s16le"}, false, {"RIFF", "RIFF INFO"}, true},
        {"song.aiff", {"-c:a", "pcm_s16be", "-write_id3v2", "1"}, false, {"AIFF", "ID3v2.4"}, true},
    };
    const QString cover = s_dir->filePath("cover.png");
    QFile coverFile(cover);
    ASSERT_TRUE(coverFile.open(QIODevice::ReadOnly));
    const QByteArray coverBytes = coverFile.readAll();
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = s_dir->filePath(c.file);
        QStringList arguments{"-f", "lavfi", "-i", "sine=frequency=440:duration=2:sample_rate=44100"};
        if (c.cover)
            arguments += {"-i", cover, "-map", "0:a", "-map", "1", "-c:v", "copy", "-disposition:v", "attached_pic"};
        arguments += c.encode;
        // The title has a letter outside ASCII to test the text encoding, and the file name to
        // make it differ from case to case. The path comes last, since ffmpeg applies the options
        // before it to that output.
        arguments += {"-metadata", QStringLiteral("title=Titel \u00fc %1").arg(c.file), "-metadata", "artist=The Band",
                      "-metadata", "album=Long Album", "-metadata", "genre=Rock", "-metadata", "track=4",
                      "-metadata", "date=2021", path};
        runFfmpeg(arguments);

        const AudioTags ours = AudioTags::readSync(path);
        const TagLib::FileRef theirs(QFile::encodeName(path).constData());
        ASSERT_FALSE(theirs.isNull());
        const TagLib::Tag* tag = theirs.tag();
        EXPECT_EQ(ours.formats(), c.formats);
        // What went in comes out; and where TagLib reads a field (it skips some of the RIFF
        // INFO fields), it reads the same.
        const struct {
            const char* key;
            QString written;
            QString tagLib;
        } fields[] = {
            {"title", QStringLiteral("Titel \u00fc %1").arg(c.file), fromTagLib(tag->title())},
            {"artist", "The Band", fromTagLib(tag->artist())},
            {"album", "Long Album", fromTagLib(tag->album())},
            {"genre", "Rock", fromTagLib(tag->genre())},
        };
        for (const auto& field : fields) {
            SCOPED_TRACE(field.key);
            // A missing field turns into an empty string and so fails against the written text.
            EXPECT_EQ(ours[field.key].value_or("").toStdString(), field.written.toStdString());
            if (!field.tagLib.isEmpty()) {
                EXPECT_EQ(ours[field.key].value_or("").toStdString(), field.tagLib.toStdString());
            }
        }
        // Takes the part before a slash, so "4" and "4/10" both count as 4; a missing track
        // becomes 0 and fails.
        EXPECT_EQ(ours["track"].value_or("").section('/', 0, 0).toUInt(), 4u);
        // TagLib returns 0 for a track it did not find, in which case there is nothing to compare.
        if (tag->track() != 0) {
            EXPECT_EQ(tag->track(), 4u);
        }
        if (c.streamFacts) {
            EXPECT_EQ(ours.facts().value("sampleRate"), theirs.audioProperties()->sampleRate());
            EXPECT_EQ(ours.facts().value("channels"), theirs.audioProperties()->channels());
        }
        const std::optional<QByteArray> picture = AudioTags::pictureSync(path);
        if (c.cover) {
            // An absent picture is unequal to any bytes, so this also fails when no cover is
            // found.
            EXPECT_EQ(picture, coverBytes);
            EXPECT_EQ(picture, tagLibPicture(path));
        } else {
            EXPECT_FALSE(picture);
        }
    }
}

// What no ffmpeg writes, made by hand in files TagLib reads too: a 2.3 tag unsynchronised
// whole, and a 2.4 tag with an extended header, frame unsynchronisation, data length
// indicators and a compressed frame.
TEST_F(AudioTagsFilesTest, HandMadeId3TagsAgreeWithTagLib) {
    using namespace test::tagbytes;
    // Begins with 0xff because that is the byte unsynchronisation has to escape; a reader that
    // does not undo the escaping returns a different picture.
    const QByteArray art = picture('\xff', 80) + picture('q', 40);
    const QByteArray utf16Title = QByteArray("\x01\xff\xfeH\x00\xe9\x00", 7);
    // qCompress puts a four-byte length before the zlib stream; ID3 wants the bare stream, so
    // those bytes are cut off.
    const QByteArray compressedAlbum = qCompress(text("Zipped album")).mid(4);
    const struct {
        const char* file;
        // In the 2.4 tag, 0x40 announces the extended header, whose size of 6 includes its own
        // four bytes. Frame flags 0x03 mean unsynchronised with a data length, 0x09 compressed
        // with a data length. That length is the size before the change: 13 for the album, one
        // encoding byte and 12 letters.
        QByteArray tag;
    } cases[] = {
        {"unsync23.mp3", id3(3, 0x80, unsynchronised(frame("TIT2", utf16Title) + frame("TPE1", text("Band")) +
                                                     frame("TALB", text("Album")) + frame("APIC", apic(3, art))))},
        {"flags24.mp3", id3(4, 0x40, syncsafe(6) + QByteArray("\x01\x00", 2) +
                                         frame("TIT2", be32(7) + unsynchronised(utf16Title), 0x03, true) +
                                         frame("TPE1", text("Band"), 0, true) +
                                         frame("TALB", be32(13) + compressedAlbum, 0x09, true) +
                                         frame("APIC", be32(quint32(apic(3, art).size())) + unsynchronised(apic(3, art)), 0x03, true))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = s_dir->filePath(c.file);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Zeros follow the tag in place of audio, so whatever is read comes from the tag.
        file.write(c.tag + QByteArray(4096, '\0'));
        file.close();
        const AudioTags ours = AudioTags::readSync(path);
        const TagLib::FileRef theirs(QFile::encodeName(path).constData());
        ASSERT_FALSE(theirs.isNull());
        // The title is also checked against a literal, so two readers making the same mistake
        // would not pass.
        EXPECT_EQ(ours["title"], QStringLiteral("H\u00e9"));
        EXPECT_EQ(ours["title"], fromTagLib(theirs.tag()->title()));
        EXPECT_EQ(ours["artist"], fromTagLib(theirs.tag()->artist()));
        EXPECT_EQ(ours["album"], fromTagLib(theirs.tag()->album()));
        EXPECT_EQ(AudioTags::pictureSync(path), art);
        EXPECT_EQ(tagLibPicture(path), art);
    }
}

TEST_F(AudioTagsFilesTest, ReadsInAWorkerAndFailsOnlyToOpen) {
    const QString path = s_dir->filePath("worker.flac");
    runFfmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "flac", "-metadata", "title=Far", path});
    EXPECT_EQ(test::await(AudioTags::read(path))["title"], "Far");
    // A readable file without a cover gives an empty result, whereas a file that cannot be opened
    // throws.
    EXPECT_EQ(test::await(AudioTags::picture(path)), std::nullopt);
    EXPECT_THROW(test::await(AudioTags::read(s_dir->filePath("missing.mp3"))), FileSystemException);
    EXPECT_THROW(AudioTags::pictureSync(s_dir->filePath("missing.mp3")), FileSystemException);
    // A file that is not audio has its tail looked at and gives nothing.
    const QString text = s_dir->filePath("notes.txt");
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Longer than the 128 bytes an ID3v1 tag takes up at the end of a file, so there is a full
    // tail to examine.
    file.write(QByteArray(300, 'n'));
    file.close();
    // Neither does a folder, nor a named pipe nothing writes to (which must not hold the worker).
    const QString pipe = s_dir->filePath("pipe.mp3");
    // Opening a pipe for reading normally blocks until something opens it for writing. The .mp3
    // name keeps the extension from giving it away.
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    for (const QString& path : {text, s_dir->path(), pipe}) {
        SCOPED_TRACE(path.toStdString());
        // The limit of 5000 turns a worker stuck on the pipe into a failed test instead of an
        // endless wait.
        const AudioTags none = test::await(AudioTags::read(path), 5000);
        EXPECT_TRUE(none.formats().isEmpty());
        EXPECT_TRUE(none.tags().isEmpty());
        EXPECT_TRUE(none.facts().isEmpty());
    }
}

} // namespace
} // namespace parvolan
