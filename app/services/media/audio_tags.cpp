#include "app/services/media/audio_tags.h"

#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/log/logging_service.h"
#include "app/services/media/tag_parsing.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parvolan {

namespace tags {

void collect(ByteSource& source, Collector& collector) {
    QByteArray head = source.read(0, 12);
    qint64 start = 0;
    if (head.startsWith("ID3"))
        start = id3v2(source, collector, 0);
    head = source.read(start, 12);
    if (head.startsWith("fLaC")) {
        flac(source, collector, start + 4);
    } else if (head.startsWith("OggS")) {
        ogg(source, collector, start);
    } else if (head.startsWith("RIFF") && startsWith(head, 8, "WAVE")) {
        chunks(source, collector, start + 12, false);
    } else if (head.startsWith("FORM") && (startsWith(head, 8, "AIFF") || startsWith(head, 8, "AIFC"))) {
        chunks(source, collector, start + 12, true);
    } else if (startsWith(head, 4, "ftyp")) {
        mp4(source, collector);
    } else if (head.startsWith("DSD ")) {
        const QByteArray chunk = source.read(start, 28);
        // Unsigned, so a pointer with its top bit set is past the end, not before the start.
        const quint64 pointer = chunk.size() == 28 ? le(chunk, 20, 8) : 0;
        if (pointer > 0 && pointer < quint64(source.size()))
            id3v2(source, collector, qint64(pointer));
    }

    const qint64 size = source.size();
    const bool hasId3v1 = size >= 128 && source.read(size - 128, 3) == "TAG";
    const qint64 end = hasId3v1 ? size - 128 : size;
    if (end >= 32) {
        const QByteArray footer = source.read(end - 32, 32);
        if (footer.startsWith("APETAGEX"))
            ape(source, collector, footer, end);
    }
    if (hasId3v1)
        id3v1(source.read(size - 128, 128), collector);
}

} // namespace tags

namespace {

const QString kAudioTagsTag = QStringLiteral("AudioTags");

// An open file descriptor, closed on every way out.
class OpenFile {
public:
    // Without blocking: a named pipe would otherwise hold a worker until something writes to it.
    explicit OpenFile(const QString& path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY)) {
        if (m_fd < 0)
            throwFileSystemError(errno, path);
    }
    ~OpenFile() { ::close(m_fd); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Runs the parsers over an open file. A file that breaks them (a read error, a structure that
// throws) counts as having no tags: nothing of a half-read file is kept.
std::optional<tags::Collector> collectFile(const QString& path, bool wantPicture) {
    const OpenFile file(path);
    try {
        // Only regular files have tags to read; a pipe or a device counts as none.
        struct stat status {};
        if (::fstat(file.fd(), &status) != 0 || !S_ISREG(status.st_mode))
            return tags::Collector(wantPicture);
        tags::FileSource source(file.fd());
        tags::Collector collector(wantPicture);
        tags::collect(source, collector);
        return collector;
    } catch (const std::exception& e) {
        LoggingService::debug(QStringLiteral("Tags could not be read: ") + QString::fromUtf8(e.what()), kAudioTagsTag);
    } catch (...) {
        LoggingService::debug(QStringLiteral("Tags could not be read: unknown failure"), kAudioTagsTag);
    }
    return std::nullopt;
}

} // namespace

QString AudioTag::toString() const {
    return key + QLatin1Char('=') + value + QStringLiteral(" (") + source + QLatin1Char(')');
}

AudioTags::AudioTags(QStringList formats, QList<AudioTag> tags, QMap<QString, qint64> facts)
    : m_formats(std::move(formats))
    , m_tags(std::move(tags))
    , m_facts(std::move(facts)) {}

const AudioTags& AudioTags::empty() {
    static const AudioTags none;
    return none;
}

std::optional<QString> AudioTags::operator[](const QString& key) const {
    for (const AudioTag& tag : m_tags)
        if (tag.key == key)
            return tag.value;
    return std::nullopt;
}

AudioTags AudioTags::readSync(const QString& path) {
    const std::optional<tags::Collector> collected = collectFile(path, false);
    if (!collected)
        return empty();
    return AudioTags(collected->formats(), collected->tags(), collected->facts());
}

std::optional<QByteArray> AudioTags::pictureSync(const QString& path) {
    const std::optional<tags::Collector> collected = collectFile(path, true);
    return collected ? collected->picture() : std::nullopt;
}

Task<AudioTags> AudioTags::read(QString path) {
    auto work = [path] { return readSync(path); };
    co_return co_await inWorker(std::move(work));
}

Task<std::optional<QByteArray>> AudioTags::picture(QString path) {
    auto work = [path] { return pictureSync(path); };
    co_return co_await inWorker(std::move(work));
}

} // namespace parvolan
