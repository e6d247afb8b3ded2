// The media facts route of the browser thumbnails: durations and sizes from the host, page
// counts of PDFs read as a stream.

#include "app/core/async/detached.h"
#include "app/core/async/worker.h"
#include "app/core/fs/config_service.h"
#include "app/core/fs/security_utils.h"
#include "app/core/host/platform_channels.h"
#include "app/core/http/http_message.h"
#include "app/core/http/percent_decoding.h"
#include "app/core/log/logging_service.h"
#include "app/services/file_server/web_reply.h"
#include "app/services/file_server/web_thumbnails_feature.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include <cmath>

namespace parvolan {

namespace {

const QString kWebMediaFactsTag = QStringLiteral("FileServerService");
// The piece size also ends the scan: a read shorter than this is taken as the last one.
constexpr qint64 kScanPiece = 1024 * 1024;
// A marker that starts in the last bytes of a piece is matched again with the next piece; a
// marker longer than this (spaces without end) may be missed, which only lowers the count.
constexpr qsizetype kScanOverlap = 4096;

// The entries are compared with what extensionOf returns, so each must be lower case and start
// with its dot.
const QStringList kImages{".jpg", ".jpeg", ".png", ".gif", ".bmp", ".heic", ".heif", ".webp"};
const QStringList kVideos{".mp4", ".avi", ".mkv", ".mov", ".wmv", ".flv", ".webm", ".m4v", ".3gp", ".ogv", ".mpg", ".mpeg"};
const QStringList kAudios{".mp3", ".wav", ".m4a", ".flac", ".aac", ".ogg", ".opus"};

// The extension runs from the last dot of the lower-cased file name: "Clip.MP4" gives ".mp4" and
// "a.tar.gz" gives ".gz". A name without a dot gives an empty string, which is in none of the
// lists above, so factsOf reports the kind "none".
QString extensionOf(const QString& path) {
    const QString name = QFileInfo(path).fileName().toLower();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot);
}

// Facts of one path, checked in a worker: the resolved path, or none.
struct CheckedPath {
    // Empty when the path check refused the path; `exists` can only be true when this is set and
    // names a regular file.
    std::optional<QString> path;
    bool exists = false;
};

} // namespace

// Counts page objects by searching the raw bytes for their type marker, without parsing the PDF,
// and holds about one piece plus the overlap at a time. Throws when the file cannot be opened;
// otherwise the answer is at least 1.
int WebThumbnailsFeature::pdfPageCount(const QString& path) {
    // The character after "Page" must not be an "s", so the "/Type /Pages" nodes of the page tree
    // are not counted as pages.
    static const QRegularExpression page(QStringLiteral("/Type\\s*/Page[^s]"));
    static const QRegularExpression count(QStringLiteral("/Count\\s+(\\d+)"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(file.errorString().toStdString());
    int pages = 0;
    qint64 largestCount = 0;
    QString window;
    while (true) {
        const QByteArray piece = file.read(kScanPiece);
        // A file of exactly 1 MiB fills the first read, so a second, empty read becomes the last
        // pass and counts what was left in the overlap.
        const bool last = piece.size() < kScanPiece;
        // Latin-1 maps each byte to one character, so binary data cannot break the decoding and
        // window offsets stay byte offsets.
        window += QString::fromLatin1(piece);
        // Matches starting in the overlap are left for the next pass, which sees them whole.
        const qsizetype countedBefore = last ? window.size() : std::max<qsizetype>(0, window.size() - kScanOverlap);
        // With a first full window of 1048576 characters, matches starting before 1044480 count
        // now. The final 4096 characters are carried over and matched again from index 0, so a
        // marker is counted in one pass only.
        for (auto it = page.globalMatch(window); it.hasNext();) {
            if (it.next().capturedStart() < countedBefore)
                ++pages;
        }
        for (auto it = count.globalMatch(window); it.hasNext();) {
            const QRegularExpressionMatch match = it.next();
            // Nine digits are at most 999999999, which keeps the later cast to int in range.
            if (match.capturedStart() < countedBefore)
                largestCount = std::max(largestCount, match.captured(1).left(9).toLongLong());
        }
        if (last)
            break;
        // This must cut at the same offset the two loops used as their limit: cutting earlier
        // would count markers twice, cutting later would lose some.
        window = window.mid(countedBefore);
    }
    // Page objects inside compressed object streams do not show up in the raw bytes. The largest
    // /Count seen then stands in, since the root of a page tree carries the total of the nodes
    // below it.
    if (pages == 0)
        pages = int(largestCount);
    return pages == 0 ? 1 : pages;
}

// Takes a JSON array when the text starts with "[", otherwise a comma-separated list. The outcomes
// differ for the caller: broken JSON throws, a non-string element such as in ["a.jpg", 1] gives
// nothing, and a list of blanks gives an empty list.
std::optional<QStringList> WebThumbnailsFeature::metadataPaths(const QString& files) {
    QStringList out;
    if (files.startsWith(u'[')) {
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(files.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError)
            throw std::runtime_error(error.errorString().toStdString());
        if (!document.isArray())
            return std::nullopt;
        for (const QJsonValue& value : document.array()) {
            if (!value.isString())
                return std::nullopt;
            out << value.toString();
        }
        return out;
    }
    // Splitting comes before decoding, so a comma still written as %2C here stays part of its
    // path: "a%2Cb.jpg, c.pdf" gives "a,b.jpg" and "c.pdf".
    for (const QString& raw : files.split(u',')) {
        const QString piece = raw.trimmed();
        if (piece.isEmpty())
            continue;
        // A piece that does not decode stays as it came.
        const QString decoded = http::percentDecoded(piece).value_or(piece);
        if (!decoded.isEmpty())
            out << decoded;
    }
    return out;
}

// Asks the function from the options when one is set, and the platform channel otherwise. An
// answer from the channel that is not a map counts as no facts.
Task<std::optional<QJsonObject>> WebThumbnailsFeature::hostFacts(QString method, QString key, QString path) {
    if (m_options.hostFacts) {
        auto asking = m_options.hostFacts(method, key, path);
        co_return co_await std::move(asking);
    }
    const QVariantMap arguments{{key, path}};
    auto asking = callOrUnavailable(QStringLiteral("native_video_thumbnail"), method, QVariant(arguments));
    const QVariant answer = co_await std::move(asking);
    if (answer.typeId() != QMetaType::QVariantMap)
        co_return std::nullopt;
    co_return QJsonObject::fromVariantMap(answer.toMap());
}

// One detached job per path. The arguments are taken by value because the job can outlive the
// request that started it once the time limit has passed. `result` and `left` are plain shared
// objects without a lock, so they are touched only outside the worker lambdas, and the code after
// each co_await must stay on one thread.
Task<void> WebThumbnailsFeature::factsOf(QString asked, std::shared_ptr<QJsonObject> result, toolkit::Completer<void> done,
                                         std::shared_ptr<int> left) {
    try {
        auto checking = inWorker([asked] {
            CheckedPath out;
            out.path = SecurityUtils::validateAndSanitizePath(asked, ConfigService::basePath());
            out.exists = out.path && QFileInfo(*out.path).isFile();
            return out;
        });
        const CheckedPath checked = co_await std::move(checking);
        // A refused or missing path is logged and gets no member in the answer, unlike a failure,
        // which gets one of type "error".
        if (!checked.path) {
            LoggingService::warning(QStringLiteral("Invalid file path in metadata request: ") + asked,
                                    kWebMediaFactsTag);
        } else if (!checked.exists) {
            LoggingService::warning(QStringLiteral("File not found for metadata: ") + *checked.path,
                                    kWebMediaFactsTag);
        } else {
            const QString path = *checked.path;
            const QString ext = extensionOf(path);
            QString kind = QStringLiteral("none");
            QJsonValue facts = QJsonValue::Null;
            if (ext == u".pdf") {
                kind = QStringLiteral("pdf");
                auto counting = inWorker([path] {
                    // The failure is caught inside the worker, so an unreadable PDF is reported as
                    // one page with success true and does not reach the outer handler.
                    try {
                        return pdfPageCount(path);
                    } catch (const std::exception& e) {
                        LoggingService::error(QStringLiteral("Error getting PDF metadata for ") + path, QStringLiteral("FileServerService"), e);
                        return 1;
                    }
                });
                const int pages = co_await std::move(counting);
                facts = QJsonObject{{QStringLiteral("pages"), pages}};
            } else if (kImages.contains(ext) || kVideos.contains(ext) || kAudios.contains(ext)) {
                kind = kImages.contains(ext) ? QStringLiteral("image") : kVideos.contains(ext) ? QStringLiteral("video") : QStringLiteral("audio");
                const QString method = kind == u"image" ? QStringLiteral("getImageMetadata")
                                       : kind == u"video" ? QStringLiteral("getVideoMetadata")
                                                          : QStringLiteral("getAudioMetadata");
                const QString key = kind == u"image" ? QStringLiteral("imagePath")
                                    : kind == u"video" ? QStringLiteral("videoPath")
                                                       : QStringLiteral("audioPath");
                auto asking = hostFacts(method, key, path);
                std::optional<QJsonObject> map = co_await std::move(asking);
                // An audio file the host has no audio facts for is asked about once more through
                // the video method; its kind stays "audio".
                if (!map && kind == u"audio") {
                    auto second = hostFacts(QStringLiteral("getVideoMetadata"), QStringLiteral("videoPath"), path);
                    map = co_await std::move(second);
                }
                if (map) {
                    const QJsonValue duration = map->value(u"duration");
                    // Only whole, non-negative numbers are turned into text: 125 goes through
                    // formatDuration, while 12.5, -1 or a string is passed on as the host gave it.
                    if (duration.isDouble() && duration.toDouble() == std::floor(duration.toDouble()) && duration.toDouble() >= 0)
                        map->insert(QStringLiteral("duration"), formatDuration(qint64(duration.toDouble())));
                    facts = *map;
                }
            }
            // The member is keyed by the path as the browser sent it, not the resolved one, so the
            // browser can match it to its request. The metadata stays null for an unlisted
            // extension or when the host had no facts.
            result->insert(asked, QJsonObject{{QStringLiteral("type"), kind}, {QStringLiteral("metadata"), facts},
                                              {QStringLiteral("success"), true}});
        }
    } catch (const std::exception& e) {
        LoggingService::error(QStringLiteral("Error getting metadata for ") + asked, kWebMediaFactsTag, e);
        result->insert(asked, QJsonObject{{QStringLiteral("type"), QStringLiteral("error")},
                                          {QStringLiteral("metadata"), QJsonValue::Null},
                                          {QStringLiteral("success"), false},
                                          {QStringLiteral("error"), QString::fromUtf8(e.what())}});
    }
    // Reached after success, refusal and a caught failure alike. A way out that skipped it would
    // leave the batch waiting for the time limit.
    if (--*left == 0)
        done.complete();
}

Task<void> WebThumbnailsFeature::metadata(WebCall call) {
    const QString files = call.request->query().queryItemValue(QStringLiteral("files"), QUrl::FullyDecoded);
    http::Response& response = *call.response;
    if (files.isEmpty()) {
        co_await sendWebText(response, 400, "Missing files parameter");
        co_return;
    }
    LoggingService::info(QStringLiteral("Batch metadata request for files parameter"), kWebMediaFactsTag);
    std::optional<QStringList> paths;
    // The message is carried out of the handler because co_await is not allowed inside a catch
    // block.
    QString failure;
    try {
        paths = metadataPaths(files);
    } catch (const std::exception& e) {
        LoggingService::error(QStringLiteral("Error in batch metadata processing"), kWebMediaFactsTag, e);
        failure = QString::fromUtf8(e.what());
    }
    if (!failure.isEmpty()) {
        const QJsonObject failed{{QStringLiteral("error"), QStringLiteral("Failed to process metadata")},
                                 {QStringLiteral("message"), failure}};
        response.setStatus(500);
        co_await response.end(QJsonDocument(failed).toJson(QJsonDocument::Compact));
        co_return;
    }
    if (!paths) {
        co_await sendWebText(response, 400, "Invalid file paths");
        co_return;
    }
    // An empty batch must not get further: no job would run, so nothing but the timer would
    // complete `done`.
    if (paths->isEmpty()) {
        co_await sendWebText(response, 400, "No valid file paths provided");
        co_return;
    }
    // A path listed twice is one member of the answer.
    QStringList kept = paths->mid(0, kMetadataPaths);
    // The cut comes first, so repeated paths use up places within the limit.
    kept.removeDuplicates();
    LoggingService::info(QStringLiteral("Processing metadata for %1 files").arg(kept.size()),
                         kWebMediaFactsTag);
    auto result = std::make_shared<QJsonObject>();
    // Set to the full number before the first job starts; counting up as jobs start could let an
    // early one reach zero while others are still to come.
    auto left = std::make_shared<int>(int(kept.size()));
    toolkit::Completer<void> done;
    for (const QString& path : kept)
        startDetached(factsOf(path, result, done, left), kWebMediaFactsTag);
    // The timer is not cancelled when the batch finishes in time, so the result of complete()
    // decides whether there was a timeout to log.
    QTimer::singleShot(m_options.metadataLimit, [done]() mutable {
        if (done.complete())
            LoggingService::warning(QStringLiteral("Metadata batch operation timed out"), QStringLiteral("FileServerService"));
    });
    auto waiting = done.future();
    co_await std::move(waiting);
    // Late members land in the shared object after this copy and are not sent.
    const QJsonObject answered = *result;
    LoggingService::info(QStringLiteral("Completed metadata processing for %1 files").arg(answered.size()),
                         kWebMediaFactsTag);
    const WebHeaders cached{{"Cache-Control", "public, max-age=300"}};
    co_await sendWebJson(response, 200, answered, cached);
}

} // namespace parvolan
