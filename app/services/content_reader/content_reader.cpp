/*
 * Reads one file into chunks of searchable text, by a way chosen from its kind and extension.
 * Photos, PDFs and videos are sent to the host through the HostCall, by default callHost on top of
 * callChannel, which blocks the worker until the interface thread delivers an answer. Text and
 * office files are opened here, within a size bound. The results differ in meaning: an empty list
 * says the file was read and holds nothing, no value says it was not read. ReaderNotReady and
 * ReaderPaused leave by exception, and the chunks gathered so far are lost.
 */
#include "app/services/content_reader/content_reader.h"

#include "app/core/fs/file_system_exception.h"
#include "app/core/host/platform_channels.h"
#include "app/core/log/logging_service.h"
#include "app/services/content_reader/office_text.h"
#include "app/services/content_reader/text_pieces.h"
#include "app/services/files/text_doc.h"
#include "toolkit/method_channel.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <future>
#include <memory>

namespace parvolan {

namespace {

const QString kChannel = QStringLiteral("parvolan/reader");

// Extensions of files read as text whatever kind the index gave them.
bool isPlainExtension(const QString& suffix) {
    static const QSet<QString> plain = {
        QStringLiteral("txt"), QStringLiteral("md"),  QStringLiteral("markdown"), QStringLiteral("csv"),
        QStringLiteral("tsv"), QStringLiteral("rtf"), QStringLiteral("srt"),      QStringLiteral("vtt"),
    };
    // The comparison is case-sensitive, so the suffix must arrive in lower case; `read` sees to
    // that.
    return plain.contains(suffix);
}

// Opens a regular file for reading. A pipe or a device under an indexed name would hold the
// reader for ever, so the open never waits and anything but a regular file is refused.
int openRegular(const QString& path, struct stat& info) {
    const QByteArray local = QFile::encodeName(path);
    // O_NONBLOCK lets the open of a pipe without a writer return at once, O_NOCTTY keeps a
    // terminal from becoming the controlling one, and O_CLOEXEC keeps the descriptor out of
    // started programs.
    const int fd = ::open(local.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        throwFileSystemError(errno, path);
    // Asks the open descriptor and not the path, so the answer is about the very file that will be
    // read, even if the name now points elsewhere.
    if (::fstat(fd, &info) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        throwFileSystemError(error, path);
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        throw FileSystemException(QStringLiteral("Not a file"), path);
    }
    // The caller now owns the descriptor and must close it; the failing paths above have closed it
    // themselves.
    return fd;
}

QByteArray readUpTo(const QString& path, qint64 limit, bool* longer) {
    struct stat info {};
    const int fd = openRegular(path, info);
    // As large as the file was when opened, but at most `limit`. The bytes are uninitialized, so
    // only the first `got` of them may be used.
    QByteArray bytes(qsizetype(std::min<qint64>(limit, std::max<qint64>(info.st_size, 0))), Qt::Uninitialized);
    qsizetype got = 0;
    // One read may give fewer bytes than asked, so it repeats until the buffer is full.
    while (got < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + got, size_t(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            ::close(fd);
            throwFileSystemError(error, path);
        }
        // The file became shorter after it was measured; what was read so far is kept.
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    bytes.truncate(got);
    // With a limit of 100 and a file of 250 bytes, `got` is 100 and this is true. The size is the
    // one taken at opening, so later growth is not seen.
    if (longer)
        *longer = info.st_size > got;
    return bytes;
}

// Takes strings only; toString alone would also turn a number or a bool from the host into words
// for the index.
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

// Takes whole numbers and doubles alike, since the host may send either. 9e15 lies below 2^53,
// where a double still holds each whole number exactly and the cast cannot overflow. -2.7 gives
// -2; a missing value, NaN or anything larger gives 0.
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

// The text seen in the picture and the labels become separate chunks with different sources. A
// photo with neither gives an empty list, which counts as read.
std::optional<ReaderChunks> readPhoto(const ContentReader::HostCall& host, const QString& path) {
    const std::optional<QVariantMap> answer = host(QStringLiteral("photo"), QVariantMap{{QStringLiteral("path"), path}});
    if (!answer)
        return std::nullopt;
    if (later(*answer))
        throw ReaderNotReady();
    ReaderChunks chunks;
    const QString words = text(answer->value(QStringLiteral("text"))).trimmed();
    if (!words.isEmpty())
        chunks.append(ReaderChunk{words, ReaderSource::ocr, std::nullopt, std::nullopt});
    const QStringList labels = strings(answer->value(QStringLiteral("labels")));
    if (!labels.isEmpty())
        chunks.append(ReaderChunk{labels.join(QLatin1Char(' ')), ReaderSource::label, std::nullopt, std::nullopt});
    return chunks;
}

std::optional<ReaderChunks> readPdf(const ContentReader::HostCall& host, const QString& path) {
    const std::optional<QVariantMap> answer = host(
        QStringLiteral("pdf"), QVariantMap{{QStringLiteral("path"), path}, {QStringLiteral("pages"), ContentReader::kPdfPages}});
    if (!answer)
        return std::nullopt;
    if (later(*answer))
        throw ReaderNotReady();
    ReaderChunks chunks;
    const QVariantList pages = answer->value(QStringLiteral("pages")).toList();
    // The page limit is kept here as well, in case the host sends more than it was asked for. An
    // entry that is not a string still takes its place, so the third entry is always page 3.
    for (qsizetype i = 0; i < pages.size() && i < ContentReader::kPdfPages; ++i)
        chunks.append(TextPieces::chunks(text(pages[i]), ReaderSource::page, int(i + 1)));
    return chunks;
}

// What one video remembers between its frames: a caption that stays on screen, or a label
// that stays true, is stored once, at the first frame that shows it.
struct FrameMemory {
    // Lower-cased lines of all frames so far; it only grows, so a caption that returns later is
    // not stored again.
    QSet<QString> lines;
    // Labels of the previous frame only, so a label that went away is stored again when it
    // returns: dog, nothing, dog gives chunks at the first and third frames.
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
        // "SALE" and a later "Sale" fold to the same line and are stored once, in the spelling
        // seen first. A repeat within one frame is dropped too.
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
        // The second test drops a label that the host lists twice for the same frame.
        if (!memory.labels.contains(label) && !fresh.contains(label))
            fresh.append(label);
    }
    if (!fresh.isEmpty())
        chunks.append(ReaderChunk{fresh.join(QLatin1Char(' ')), ReaderSource::label, at, std::nullopt});
    // Replaced and not merged, and also when the frame has no labels, so that a returning label
    // counts as new.
    memory.labels = shown;
}

// Asks for frames in batches, so that the worker can pause between them. No answer to any batch
// gives up the whole video, along with the chunks of earlier batches.
std::optional<ReaderChunks> readVideo(const ContentReader::HostCall& host, const QString& path,
                                      const ContentReader::KeepGoing& keepGoing) {
    ReaderChunks chunks;
    FrameMemory memory;
    qint64 next = 0;
    for (;;) {
        const QVariantMap arguments{{QStringLiteral("path"), path},
                                    {QStringLiteral("from"), next},
                                    {QStringLiteral("count"), ContentReader::kFramesPerBatch},
                                    {QStringLiteral("every"), ContentReader::kFrameEveryMs},
                                    {QStringLiteral("limit"), ContentReader::kMaxFrames}};
        const std::optional<QVariantMap> answer = host(QStringLiteral("video"), arguments);
        if (!answer)
            return std::nullopt;
        if (later(*answer))
            throw ReaderNotReady();
        const QVariantList frames = answer->value(QStringLiteral("frames")).toList();
        for (const QVariant& frame : frames) {
            if (frame.typeId() == QMetaType::QVariantMap)
                readFrame(frame.toMap(), memory, chunks);
        }
        // Counts entries that were not maps too, because `from` is a position in the host's
        // division of the video, not a number of usable frames.
        next += frames.size();
        // The host says how many frames it divides the video into; a host that keeps sending
        // frames past the sampling limit is not followed further.
        const qint64 total = std::min<qint64>(wholeNumber(answer->value(QStringLiteral("total"))), ContentReader::kMaxFrames);
        // An empty batch ends the video whatever total the host states, or the same request would
        // repeat for ever. A missing total reads as 0, which ends after the first batch.
        if (frames.isEmpty() || next >= total)
            return chunks;
        // Asked only when more frames are due, so a finished video is never thrown away. An empty
        // function means go on.
        if (keepGoing && !keepGoing())
            throw ReaderPaused();
    }
}

ReaderChunks readPlain(const QString& path) {
    const ContentReader::Head head = ContentReader::head(path);
    // The flag goes along because a head cut from a longer file may end in the middle of a
    // character.
    return ContentReader::plain(head.bytes, head.truncated);
}

ReaderChunks readOffice(const QString& path, const QString& suffix) {
    const QByteArray bytes = ContentReader::whole(path);
    // Anything but docx and xlsx is taken for pptx, so the caller must let only these three
    // through. A file that outgrew its bound arrives as empty bytes.
    ReaderChunks chunks = suffix == QLatin1String("docx")   ? OfficeText::docx(bytes)
                          : suffix == QLatin1String("xlsx") ? OfficeText::xlsx(bytes)
                                                            : OfficeText::pptx(bytes);
    return TextPieces::cap(std::move(chunks));
}

} // namespace

// A lambda and not callHost itself, because a HostCall takes two arguments and callHost has a
// third, the wait.
ContentReader::ContentReader()
    : ContentReader([](const QString& method, const QVariantMap& arguments) { return callHost(method, arguments); }) {}

ContentReader::ContentReader(HostCall host)
    : m_host(std::move(host)) {}

std::optional<ReaderChunks> ContentReader::read(const QString& path, ReaderKind kind, qint64 size,
                                                const KeepGoing& keepGoing) const {
    // Only the part after the last dot, in lower case: "Report.DOCX" gives "docx".
    const QString suffix = QFileInfo(path).suffix().toLower();
    switch (kind) {
    case ReaderKind::photo:
        // The size is the caller's figure, tested before the host is asked. A photo above the
        // bound counts as read with nothing in it, not as unread.
        if (size > kMaxPhotoBytes)
            return ReaderChunks();
        return readPhoto(m_host, path);
    case ReaderKind::video: return readVideo(m_host, path, keepGoing);
    case ReaderKind::pdf: return readPdf(m_host, path);
    case ReaderKind::document:
        if (suffix == QLatin1String("docx") || suffix == QLatin1String("xlsx") || suffix == QLatin1String("pptx")) {
            if (size > kMaxOfficeBytes)
                return ReaderChunks();
            return readOffice(path, suffix);
        }
        // A document that is no office file may still be plain text: "notes.md" is read below,
        // while an extension outside the plain set gives no value.
        [[fallthrough]];
    case ReaderKind::any:
        if (isPlainExtension(suffix))
            return readPlain(path);
        return std::nullopt;
    // These kinds have no reader here, even under a plain extension such as "txt".
    case ReaderKind::audio:
    case ReaderKind::code:
    case ReaderKind::archive: break;
    }
    return std::nullopt;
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

// All or nothing, unlike `head`: a file above the bound gives no bytes instead of its first part.
QByteArray ContentReader::whole(const QString& path) {
    bool longer = false;
    QByteArray bytes = readUpTo(path, kMaxOfficeBytes, &longer);
    // The file grew past the bound since the index measured it: it is not read, as if it had
    // been that large then.
    if (longer)
        return {};
    return bytes;
}

// Tells four ends apart: a value, a null answer as a valid QVariant holding nullptr, an error as
// an invalid QVariant, and no answer as no value. `callHost` relies on the difference between the
// last two.
std::optional<QVariant> ContentReader::callChannel(const QString& channelName, const QString& method,
                                                  const QVariantMap& arguments, std::chrono::milliseconds wait) {
    // The channel answers on the interface thread, so waiting there would wait for ever.
    const QCoreApplication* const app = QCoreApplication::instance();
    if (!app || app->thread() == QThread::currentThread()) {
        LoggingService::warning(QStringLiteral("%1 asked on the interface thread").arg(method), QStringLiteral("ContentReader"));
        return std::nullopt;
    }
    // Shared with the answer, which may come after this call stopped waiting for it.
    auto answered = std::make_shared<std::promise<toolkit::MethodOutcome>>();
    std::future<toolkit::MethodOutcome> outcome = answered->get_future();
    const toolkit::MethodChannel channel = PlatformChannels::method(channelName);
    // Queued to the application object, so the lambda runs in the interface thread's event loop.
    // It captures copies, because this call may have returned before it runs.
    QMetaObject::invokeMethod(
        const_cast<QCoreApplication*>(app),
        [channel, method, arguments, answered] {
            // This function holds the promise as well as the callback does, so a callback dropped
            // without an answer shows as a timeout and not as a broken promise.
            channel.invokeMethod(method, arguments,
                                 [answered](toolkit::MethodOutcome result) { answered->set_value(std::move(result)); });
        },
        Qt::QueuedConnection);
    // Waited for in short slices, so that a worker asked to stop (the program quits) does not
    // sit out the whole wait: the file is then left for another time, as a paused one is.
    constexpr std::chrono::milliseconds kSlice{200};
    // `waited` is still 0 after the first slice, so a wait of 1,000 ms gives up after six slices,
    // about 1,200 ms.
    for (std::chrono::milliseconds waited{0}; outcome.wait_for(kSlice) != std::future_status::ready; waited += kSlice) {
        if (QThread::currentThread()->isInterruptionRequested() || QCoreApplication::closingDown())
            throw ReaderPaused();
        if (waited >= wait) {
            LoggingService::warning(QStringLiteral("%1 had no answer in time").arg(method), QStringLiteral("ContentReader"));
            return std::nullopt;
        }
    }
    const toolkit::MethodOutcome result = outcome.get();
    // A null from the host comes as an invalid QVariant and is turned into a valid one here, since
    // an invalid one stands for an error below.
    if (const auto* value = std::get_if<QVariant>(&result))
        return value->isValid() ? *value : QVariant::fromValue(nullptr);
    if (const auto* error = std::get_if<toolkit::PlatformError>(&result)) {
        LoggingService::debug(QStringLiteral("%1 failed: %2").arg(method, error->code), QStringLiteral("ContentReader"));
        return QVariant();
    }
    // An outcome that is neither a value nor an error counts as no host.
    return std::nullopt;
}

std::optional<QVariantMap> ContentReader::callHost(const QString& method, const QVariantMap& arguments,
                                                  std::chrono::milliseconds wait) {
    const std::optional<QVariant> answer = callChannel(kChannel, method, arguments, wait);
    if (!answer)
        return std::nullopt;
    // The readers find no text, labels, pages or frames in an empty map, so a file the host failed
    // on counts as read and is not reported as unread.
    if (!answer->isValid())
        return QVariantMap(); // the host answered an error
    if (answer->typeId() == QMetaType::QVariantMap)
        return answer->toMap();
    // A null answer, or one of another type, is treated as if no host had answered.
    return std::nullopt;
}

} // namespace parvolan
