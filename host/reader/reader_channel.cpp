/*
 * Turns a file path into text for three kinds of request: a photo, a slice of a video's frames, or
 * a PDF. `handle` checks the arguments on the calling thread and passes the work to a small pool,
 * where one static reader per kind runs. Photos and video frames both end in `look`, while PDFs go
 * through `PdfPages` and use recognition only as its fallback. The readers touch no member of the
 * channel, so requests can run side by side.
 */
#include "host/reader/reader_channel.h"

#include "host/media/media_decoder.h"
#include "host/reader/pdf_pages.h"
#include "host/reader/text_recognition.h"
#include "host/velk_answer.h"

#include <QFileInfo>

#include <chrono>
#include <cmath>
#include <optional>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace parvolan {

namespace {

const QString kEnglish = QStringLiteral("en-US");

std::optional<qint64> wholeArgument(const QVariant& value) {
    // Checked by type because `toLongLong` would also convert strings, doubles and booleans; those
    // count as absent here, and the caller's fallback applies.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong: return value.toLongLong();
    default: return std::nullopt;
    }
}

qint64 integerOr(const QVariantMap& arguments, const QString& key, qint64 fallback) {
    return wholeArgument(arguments.value(key)).value_or(fallback);
}

// The reader's threads give way to what the person does: nice 10, set once per
// thread. Not the idle class: that starves a read outright on a busy machine, and quitting
// waits for the read under way.
void readAtLowPriority() {
    thread_local const bool lowered = [] {
        // On Linux a thread id given to PRIO_PROCESS changes the nice value of that thread alone,
        // so the rest of the process keeps its priority.
        const auto thread = static_cast<id_t>(::syscall(SYS_gettid));
        return ::setpriority(PRIO_PROCESS, thread, 10) == 0;
    }();
    (void)lowered;
}

} // namespace

ReaderChannel::ReaderChannel(toolkit::BinaryMessenger& messenger)
    : m_readers(std::make_unique<QThreadPool>()), m_channel(messenger, QStringLiteral("parvolan/reader")) {
    // Half the cores, but at least one: a single core gives 1 / 2 = 0, which the lower bound
    // raises to 1.
    m_readers->setMaxThreadCount(std::max(1, QThread::idealThreadCount() / 2));
    m_channel.setMethodCallHandler([this](const toolkit::MethodCall& call, const toolkit::MethodResult& result) {
        handle(call, result);
    });
}

ReaderChannel::~ReaderChannel() {
    // Answers still queued are dropped; the one being read finishes before the pool goes.
    m_readers->clear();
    m_readers->waitForDone();
}

void ReaderChannel::handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result) {
    const bool known = call.method == QLatin1String("photo") || call.method == QLatin1String("video") ||
                       call.method == QLatin1String("pdf");
    if (!known) {
        result.notImplemented();
        return;
    }
    const QVariantMap arguments = call.arguments.typeId() == QMetaType::QVariantMap ? call.arguments.toMap() : QVariantMap();
    const QVariant path = arguments.value(QStringLiteral("path"));
    // A missing or non-string path is answered as a success without a value, not as an error.
    if (path.typeId() != QMetaType::QString) {
        result.success();
        return;
    }
    const QString file = path.toString();
    const QString method = call.method;
    // The arguments are captured by value, since the worker may start after `handle` has returned.
    velkAnswer(*m_readers, result, [method, file, arguments]() -> toolkit::MethodOutcome {
        readAtLowPriority();
        if (method == QLatin1String("photo"))
            return photo(file);
        if (method == QLatin1String("pdf"))
            return pdf(file, integerOr(arguments, QStringLiteral("pages"), 400));
        return video(file, integerOr(arguments, QStringLiteral("from"), 0), integerOr(arguments, QStringLiteral("count"), 6),
                     integerOr(arguments, QStringLiteral("every"), 4000), integerOr(arguments, QStringLiteral("limit"), 40));
    });
}

QVariantMap ReaderChannel::look(const QImage& picture) {
    QString text = TextRecognition::words(picture, {kEnglish});
    // Script the English pass cannot see at all gets a second look with Arabic first, where
    // that language's data is installed.
    const QStringList arabic{QStringLiteral("ar-SA"), kEnglish};
    // The second pass runs only when the first found nothing, so a picture with some English text
    // never pays for two.
    if (text.isEmpty() && TextRecognition::available(arabic))
        text = TextRecognition::words(picture, arabic);
    return QVariantMap{{QStringLiteral("text"), text}, {QStringLiteral("labels"), QStringList()}};
}

QVariantMap ReaderChannel::photo(const QString& path) {
    if (!QFileInfo(path).isFile())
        return {};
    const std::optional<QImage> picture = media::readImage(path, QSize(kPhotoSide, kPhotoSide));
    if (!picture)
        return {};
    return look(*picture);
}

QVariantMap ReaderChannel::video(const QString& path, qint64 from, qint64 count, qint64 every, qint64 limit) {
    const QVariantMap failed{{QStringLiteral("frames"), QVariantList()}, {QStringLiteral("total"), 0}};
    if (!QFileInfo(path).isFile())
        return failed;
    const std::optional<qint64> duration = media::durationMs(path);
    if (!duration || *duration <= 0)
        return failed;
    // The video is divided into `total` equal slices and each frame is taken from the middle of
    // its slice; the caller walks through them `count` at a time.
    const qint64 total = std::max<qint64>(1, std::min(*duration / std::max<qint64>(every, 1), std::max<qint64>(limit, 0)));
    // Of 15 slices, `from` 12 and `count` 6 stop at 15, not 18; a `from` past the end gives no
    // frames but still reports the total.
    const qint64 end = std::min(total, std::max<qint64>(from, 0) + std::max<qint64>(count, 0));
    QVariantList frames;
    for (qint64 i = std::max<qint64>(from, 0); i < end; ++i) {
        // For 60000 ms in 15 slices, the first frame is at 60000 * 1 / 30 = 2000 and the last at
        // 60000 * 29 / 30 = 58000.
        const qint64 at = *duration * (2 * i + 1) / (2 * total);
        const media::FrameOutcome frame =
            media::videoFrame(path, QSize(kFrameSide, kFrameSide), std::chrono::milliseconds(at));
        // A frame that does not decode is left out, so the list can be shorter than `count`; `at`
        // tells which moment each reading belongs to.
        if (frame.image.isNull())
            continue;
        QVariantMap reading = look(frame.image);
        reading.insert(QStringLiteral("at"), at);
        frames.append(reading);
    }
    return QVariantMap{{QStringLiteral("frames"), frames}, {QStringLiteral("total"), total}, {QStringLiteral("duration"), *duration}};
}

QVariantMap ReaderChannel::pdf(const QString& path, qint64 pages) {
    if (!QFileInfo(path).isFile())
        return {};
    PdfPages::Limits limits;
    // Clamped before narrowing to int, so a huge request cannot wrap around. Zero pages gives an
    // empty list, whereas a file that cannot be opened gives an empty map.
    limits.pages = int(std::clamp<qint64>(pages, 0, 400));
    const std::optional<QStringList> texts =
        PdfPages::read(path, limits, [](const QImage& page) { return TextRecognition::words(page, {kEnglish}); });
    if (!texts)
        return {};
    return QVariantMap{{QStringLiteral("pages"), *texts}};
}

} // namespace parvolan
