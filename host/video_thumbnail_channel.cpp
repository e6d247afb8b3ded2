/*
 * Answers two channel methods with JPEG bytes: a frame of a video, or the artwork embedded in an
 * audio file. `handle` picks the method, `readRequest` turns the untyped arguments into a checked
 * Request, and the work goes to `velkAnswer` as a function that returns either the bytes or a
 * platform error. Both kinds share the same size box and quality, and differ in the key of the
 * path and in their error codes.
 */
#include "host/video_thumbnail_channel.h"

#include "host/media/media_decoder.h"
#include "host/velk_answer.h"

#include <QVariantMap>

#include <cmath>
#include <optional>

namespace parvolan {

namespace {

const QString kFailed = QStringLiteral("THUMBNAIL_GENERATION_FAILED");

// An integer argument: a whole number of any width; a real number counts only when it is whole.
std::optional<int> integer(const QVariant& value) {
    // The type is tested first because QVariant would also convert text and Booleans to numbers;
    // those end in the default case and are refused.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong: {
        const qlonglong number = value.toLongLong();
        // Checked before narrowing: 3000000000 is refused instead of wrapping to a negative int.
        if (number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
            return std::nullopt;
        return int(number);
    }
    case QMetaType::Double: {
        const double number = value.toDouble();
        // 320.0 passes as 320 and 320.5 is refused. The 1e9 limit lies below the largest int,
        // 2147483647, so the cast cannot overflow.
        if (!std::isfinite(number) || std::trunc(number) != number || std::abs(number) > 1e9)
            return std::nullopt;
        return int(number);
    }
    default: return std::nullopt;
    }
}

struct Request {
    QString path;
    QSize box;
    int quality = 0;
};

std::optional<Request> readRequest(const toolkit::MethodCall& call, const QString& pathKey) {
    if (call.arguments.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap arguments = call.arguments.toMap();
    const QVariant path = arguments.value(pathKey);
    const auto width = integer(arguments.value(QStringLiteral("maxWidth")));
    const auto height = integer(arguments.value(QStringLiteral("maxHeight")));
    const auto quality = integer(arguments.value(QStringLiteral("quality")));
    // A missing key gives an invalid QVariant, which fails here like a wrong type; no argument has
    // a default.
    if (path.typeId() != QMetaType::QString || !width || !height || !quality)
        return std::nullopt;
    // A box is at least one pixel and at most what the decoders accept; quality is a percentage.
    const auto side = [](int value) { return std::clamp(value, 1, media::kDimensionLimit); };
    // Out-of-range numbers are pulled in, not refused: a width of 0 becomes 1 and a quality of 150
    // becomes 100.
    return Request{path.toString(), QSize(side(*width), side(*height)), std::clamp(*quality, 0, 100)};
}

toolkit::MethodOutcome videoThumbnail(const Request& request) {
    const media::FrameOutcome frame = media::videoFrame(request.path, request.box);
    // A null image marks failure, and the decoder's own error text becomes the message.
    if (frame.image.isNull())
        return toolkit::PlatformError{kFailed, frame.error, {}};
    const QByteArray bytes = media::jpeg(frame.image, request.quality);
    if (bytes.isEmpty())
        return toolkit::PlatformError{kFailed, QStringLiteral("Failed to create JPEG data"), {}};
    return QVariant(bytes);
}

toolkit::MethodOutcome albumArt(const Request& request) {
    // The first picture that decodes is used, and one that does not is skipped. With no pictures,
    // or none that decodes, the loop falls through to NO_ALBUM_ART.
    for (const QByteArray& picture : media::embeddedPictures(request.path)) {
        const std::optional<QImage> art = media::decodePicture(picture, request.box);
        if (!art)
            continue;
        const QByteArray bytes = media::jpeg(*art, request.quality);
        // A failure to encode ends the search; later pictures are not tried.
        if (bytes.isEmpty())
            return toolkit::PlatformError{QStringLiteral("ALBUM_ART_PROCESSING_FAILED"),
                                          QStringLiteral("Failed to process album artwork"), {}};
        return QVariant(bytes);
    }
    return toolkit::PlatformError{QStringLiteral("NO_ALBUM_ART"), QStringLiteral("No album artwork found in audio file"),
                                  {}};
}

} // namespace

VideoThumbnailChannel::VideoThumbnailChannel(toolkit::BinaryMessenger& messenger)
    : m_channel(messenger, QStringLiteral("native_video_thumbnail"))
    , m_self(std::make_shared<VideoThumbnailChannel*>(this)) {
    // The weak pointer keeps a call that arrives after this object is gone from reaching it.
    m_channel.setMethodCallHandler(
        [self = std::weak_ptr<VideoThumbnailChannel*>(m_self)](const toolkit::MethodCall& call,
                                                                toolkit::MethodResult result) {
            if (const auto alive = self.lock())
                (*alive)->handle(call, result);
        });
}

void VideoThumbnailChannel::handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result) {
    const bool video = call.method == QLatin1String("generateVideoThumbnail");
    // Unknown methods are turned away before their arguments are looked at, so they never give
    // INVALID_ARGUMENTS.
    if (!video && call.method != QLatin1String("generateAudioAlbumArt")) {
        result.notImplemented();
        return;
    }
    const auto request = readRequest(call, video ? QStringLiteral("videoPath") : QStringLiteral("audioPath"));
    if (!request) {
        result.error(QStringLiteral("INVALID_ARGUMENTS"), QStringLiteral("Invalid arguments"));
        return;
    }
    // The lambda owns copies of the flag and the request and does not use `this`, so it depends on
    // neither this call's locals nor the channel object.
    velkAnswer(result, [video, request = *request] { return video ? videoThumbnail(request) : albumArt(request); });
}

} // namespace parvolan
