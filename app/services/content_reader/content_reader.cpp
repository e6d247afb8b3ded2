#include "app/services/content_reader/content_reader.h"

#include "app/core/async/worker.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/host/platform_channels.h"
#include "app/core/log/logging_service.h"
#include "app/services/content_reader/office_text.h"
#include "app/services/content_reader/text_pieces.h"
#include "app/services/files/text_doc.h"
#include "toolkit/completer.h"

#include <QAbstractEventDispatcher>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>

namespace parvolan {

namespace {

const QString kChannel = QStringLiteral("parvolan/reader");

// Extensions of files read as text whatever kind the index gave them.
bool isPlainExtension(const QString& suffix) {
    static const QSet<QString> plain = {
        QStringLiteral("txt"), QStringLiteral("md"),  QStringLiteral("markdown"), QStringLiteral("csv"),
        QStringLiteral("tsv"), QStringLiteral("rtf"), QStringLiteral("srt"),      QStringLiteral("vtt"),
    };
    return plain.contains(suffix);
}

// Opens a regular file for reading. A pipe or a device under an indexed name would hold the
// reader for ever, so the open never waits and anything but a regular file is refused.
int openRegular(const QString& path, struct stat& info) {
    const QByteArray local = QFile::encodeName(path);
    const int fd = ::open(local.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        throwFileSystemError(errno, path);
    if (::fstat(fd, &info) != 0) {
        const int error = errno;
        ::close(fd);
        throwFileSystemError(error, path);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw FileSystemException(QStringLiteral("Not a file"), path);
    }
    return fd;
}

QByteArray readUpTo(const QString& path, qint64 limit, bool* longer) {
    struct stat info {};
    const int fd = openRegular(path, info);
    QByteArray bytes(qsizetype(std::min<qint64>(limit, std::max<qint64>(info.st_size, 0))), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throwFileSystemError(error, path);
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    bytes.truncate(got);
    if (longer)
        *longer = info.st_size > got;
    return bytes;
}

QString text(const QVariant& value) {
    return value.typeId() == QMetaType::QString ? value.toString() : QString();
}

QStringList strings(const QVariant& value) {
    QStringList out;
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
        return out;
    for (const QVariant& item : value.toList()) {
        if (item.typeId() == QMetaType::QString)
            out.append(item.toString());
    }
    return out;
}

qint64 wholeNumber(const QVariant& value) {
    bool ok = false;
    const double number = value.toDouble(&ok);
    if (!ok || !std::isfinite(number) || std::abs(number) > 9e15)
        return 0;
    return qint64(std::trunc(number));
}

bool later(const QVariantMap& answer) {
    return answer.value(QStringLiteral("later")).toBool();
}

Task<std::optional<ReaderChunks>> none(std::optional<ReaderChunks> answer) {
    co_return answer;
}

Task<std::optional<ReaderChunks>> readPhoto(ContentReader::HostCall host, QString path) {
    QVariantMap arguments{{QStringLiteral("path"), path}};
    Task<std::optional<QVariantMap>> asking = host(QStringLiteral("photo"), std::move(arguments));
    const std::optional<QVariantMap> answer = co_await std::move(asking);
    if (!answer)
        co_return std::nullopt;
    if (later(*answer))
        throw ReaderNotReady();
    ReaderChunks chunks;
    const QString words = text(answer->value(QStringLiteral("text"))).trimmed();
    if (!words.isEmpty())
        chunks.append(ReaderChunk{words, ReaderSource::ocr, std::nullopt, std::nullopt});
    const QStringList labels = strings(answer->value(QStringLiteral("labels")));
    if (!labels.isEmpty())
        chunks.append(ReaderChunk{labels.join(QLatin1Char(' ')), ReaderSource::label, std::nullopt, std::nullopt});
    co_return chunks;
}

Task<std::optional<ReaderChunks>> readPdf(ContentReader::HostCall host, QString path) {
    QVariantMap arguments{{QStringLiteral("path"), path}, {QStringLiteral("pages"), ContentReader::kPdfPages}};
    Task<std::optional<QVariantMap>> asking = host(QStringLiteral("pdf"), std::move(arguments));
    const std::optional<QVariantMap> answer = co_await std::move(asking);
    if (!answer)
        co_return std::nullopt;
    if (later(*answer))
        throw ReaderNotReady();
    ReaderChunks chunks;
    const QVariantList pages = answer->value(QStringLiteral("pages")).toList();
    for (qsizetype i = 0; i < pages.size() && i < ContentReader::kPdfPages; ++i)
        chunks.append(TextPieces::chunks(text(pages[i]), ReaderSource::page, int(i + 1)));
    co_return chunks;
}

// What one video remembers between its frames: a caption that stays on screen, or a label
// that stays true, is stored once, at the first frame that shows it.
struct FrameMemory {
    QSet<QString> lines;
    QSet<QString> labels;
};

void readFrame(const QVariantMap& frame, FrameMemory& memory, ReaderChunks& chunks) {
    const qint64 at = wholeNumber(frame.value(QStringLiteral("at")));
    QStringList kept;
    for (const QString& raw : text(frame.value(QStringLiteral("text"))).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const QString folded = line.toLower();
        if (memory.lines.contains(folded))
            continue;
        memory.lines.insert(folded);
        kept.append(line);
    }
    if (!kept.isEmpty())
        chunks.append(ReaderChunk{kept.join(QLatin1Char('\n')), ReaderSource::ocr, at, std::nullopt});
    const QStringList labels = strings(frame.value(QStringLiteral("labels")));
    const QSet<QString> shown(labels.begin(), labels.end());
    QStringList fresh;
    for (const QString& label : labels) {
        if (!memory.labels.contains(label) && !fresh.contains(label))
            fresh.append(label);
    }
    if (!fresh.isEmpty())
        chunks.append(ReaderChunk{fresh.join(QLatin1Char(' ')), ReaderSource::label, at, std::nullopt});
    memory.labels = shown;
}

Task<std::optional<ReaderChunks>> readVideo(ContentReader::HostCall host, QString path,
                                            ContentReader::KeepGoing keepGoing) {
    ReaderChunks chunks;
    FrameMemory memory;
    qint64 next = 0;
    for (;;) {
        QVariantMap arguments{{QStringLiteral("path"), path},
                              {QStringLiteral("from"), next},
                              {QStringLiteral("count"), ContentReader::kFramesPerBatch},
                              {QStringLiteral("every"), ContentReader::kFrameEveryMs},
                              {QStringLiteral("limit"), ContentReader::kMaxFrames}};
        Task<std::optional<QVariantMap>> asking = host(QStringLiteral("video"), std::move(arguments));
        const std::optional<QVariantMap> answer = co_await std::move(asking);
        if (!answer)
            co_return std::nullopt;
        if (later(*answer))
            throw ReaderNotReady();
        const QVariantList frames = answer->value(QStringLiteral("frames")).toList();
        for (const QVariant& frame : frames) {
            if (frame.typeId() == QMetaType::QVariantMap)
                readFrame(frame.toMap(), memory, chunks);
        }
        next += frames.size();
        // The host says how many frames it divides the video into; a host that keeps sending
        // frames past the sampling limit is not followed further.
        const qint64 total = std::min<qint64>(wholeNumber(answer->value(QStringLiteral("total"))), ContentReader::kMaxFrames);
        if (frames.isEmpty() || next >= total)
            co_return chunks;
        bool going = true;
        if (keepGoing) {
            Task<bool> asked = keepGoing();
            going = co_await std::move(asked);
        }
        if (!going)
            throw ReaderPaused();
    }
}

// The parts of reading that touch the disk, run in a worker so that a slow mount holds a
// worker, never the indexer's loop.
ReaderChunks plainNow(const QString& path) {
    const ContentReader::Head head = ContentReader::head(path);
    return ContentReader::plain(head.bytes, head.truncated);
}

ReaderChunks officeNow(const QString& path, const QString& suffix) {
    const QByteArray bytes = ContentReader::whole(path);
    ReaderChunks chunks = suffix == QLatin1String("docx")   ? OfficeText::docx(bytes)
                          : suffix == QLatin1String("xlsx") ? OfficeText::xlsx(bytes)
                                                            : OfficeText::pptx(bytes);
    return TextPieces::cap(std::move(chunks));
}

Task<std::optional<ReaderChunks>> readPlain(QString path) {
    Task<ReaderChunks> reading = inWorker(std::bind(&plainNow, std::move(path)));
    co_return co_await std::move(reading);
}

Task<std::optional<ReaderChunks>> readOffice(QString path, QString suffix) {
    Task<ReaderChunks> reading = inWorker(std::bind(&officeNow, std::move(path), std::move(suffix)));
    co_return co_await std::move(reading);
}

// The one reading a file gets, by its kind and extension.
Task<std::optional<ReaderChunks>> dispatch(const ContentReader::HostCall& host, const QString& path, ReaderKind kind,
                                           qint64 size, const ContentReader::KeepGoing& keepGoing) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    switch (kind) {
    case ReaderKind::photo:
        if (size > ContentReader::kMaxPhotoBytes)
            return none(ReaderChunks());
        return readPhoto(host, path);
    case ReaderKind::video: return readVideo(host, path, keepGoing);
    case ReaderKind::pdf: return readPdf(host, path);
    case ReaderKind::document:
        if (suffix == QLatin1String("docx") || suffix == QLatin1String("xlsx") || suffix == QLatin1String("pptx")) {
            if (size > ContentReader::kMaxOfficeBytes)
                return none(ReaderChunks());
            return readOffice(path, suffix);
        }
        [[fallthrough]];
    case ReaderKind::any:
        if (isPlainExtension(suffix))
            return readPlain(path);
        return none(std::nullopt);
    case ReaderKind::audio:
    case ReaderKind::code:
    case ReaderKind::archive: break;
    }
    return none(std::nullopt);
}

} // namespace

ContentReader::ContentReader()
    : ContentReader(&ContentReader::callHost) {}

ContentReader::ContentReader(HostCall host)
    : m_host(std::move(host)) {}

Task<std::optional<ReaderChunks>> ContentReader::read(QString path, ReaderKind kind, qint64 size,
                                                      KeepGoing keepGoing) const {
    // Each coroutine holds its own copies of the host call and the path: the reader may go
    // before the reading ends.
    return dispatch(m_host, path, kind, size, keepGoing);
}

ReaderChunks ContentReader::plain(const QByteArray& bytes, bool truncated) {
    const std::optional<TextDoc::Decoded> decoded = TextDoc::decode(bytes, truncated);
    // A file named as text that holds binary data is read and holds no text.
    if (!decoded)
        return {};
    return TextPieces::chunks(decoded->text);
}

ContentReader::Head ContentReader::head(const QString& path) {
    Head head;
    head.bytes = readUpTo(path, kPlainHeadBytes, &head.truncated);
    return head;
}

QByteArray ContentReader::whole(const QString& path) {
    bool longer = false;
    QByteArray bytes = readUpTo(path, kMaxOfficeBytes, &longer);
    // The file grew past the bound since the index measured it: it is not read, as if it had
    // been that large then.
    if (longer)
        return {};
    return bytes;
}

Task<std::optional<QVariantMap>> ContentReader::callHost(QString method, QVariantMap arguments) {
    // The channel answers on the interface thread; the indexer waits on its own, so the answer
    // is carried back to the thread that asked before the caller resumes.
    toolkit::Completer<toolkit::MethodOutcome> answered;
    QAbstractEventDispatcher* const home = QAbstractEventDispatcher::instance(QThread::currentThread());
    PlatformChannels::method(kChannel).invokeMethod(
        method, arguments, [answered, home](toolkit::MethodOutcome outcome) mutable {
            if (!home || home->thread() == QThread::currentThread()) {
                answered.complete(std::move(outcome));
                return;
            }
            QMetaObject::invokeMethod(
                home, [answered, outcome = std::move(outcome)]() mutable { answered.complete(std::move(outcome)); },
                Qt::QueuedConnection);
        });
    const toolkit::MethodOutcome outcome = co_await answered;
    if (const auto* value = std::get_if<QVariant>(&outcome)) {
        if (value->typeId() == QMetaType::QVariantMap)
            co_return value->toMap();
        co_return std::nullopt;
    }
    if (const auto* error = std::get_if<toolkit::PlatformError>(&outcome)) {
        LoggingService::debug(QStringLiteral("%1 failed: %2").arg(method, error->code), QStringLiteral("ContentReader"));
        co_return QVariantMap();
    }
    co_return std::nullopt;
}

} // namespace parvolan
