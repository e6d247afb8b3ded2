/*
 * Builds a table that pairs path rules with handlers and answers many of the rows with a JSON
 * value fixed when the table is built. A route that takes a file first has the query's "file"
 * resolved against the storage root on a worker; the file actions then check its ending, its
 * existence and its size, and the first check that fails supplies the error. A request that passes
 * them still gets success false, with the sentence of its action. Nothing is kept between
 * requests: a chosen screen quality is only echoed back.
 */
#include "app/services/file_server/web_phone_feature.h"

#include "app/core/async/worker.h"
#include "app/core/fs/config_service.h"
#include "app/core/fs/security_utils.h"
#include "app/core/http/http_message.h"
#include "app/core/log/logging_service.h"
#include "app/services/file_server/web_reply.h"
#include "app/services/file_server/web_request.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace parvolan {

namespace {

const QString kWebPhoneTag = QStringLiteral("FileServerService");
// Counted in characters of decoded text, not bytes: readWebJsonObject lets up to four times as
// many bytes arrive, here 262,144, before it gives up.
constexpr qint64 kQualityBodyLimit = 65'536;

// The failure is told in the body, because the callers send it with status 200 as well as with 400
// and 413.
QJsonObject phoneFailure(const QString& error) {
    return {{QStringLiteral("success"), false}, {QStringLiteral("error"), error}};
}

// Status and body are captured by value, so the one answer built in routes() serves each later
// call. The request itself is not looked at.
WebRoute phoneFixed(int status, QJsonValue body) {
    return [status, body](WebCall call) -> Task<void> { return sendWebJson(*call.response, status, body); };
}

// Only the path is lowered, so the extensions must be given in lower case with their dot.
// "Clip.MP4" matches ".mp4". An empty list matches nothing, which is why phoneRunFileAction tests
// for an empty list before it calls this.
bool phoneEndsWithAny(const QString& path, const QStringList& extensions) {
    const QString lower = path.toLower();
    for (const QString& extension : extensions) {
        if (lower.endsWith(extension))
            return true;
    }
    return false;
}

const QStringList& phoneImageExtensions() {
    static const QStringList list{QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".png"),
                                  QStringLiteral(".webp"), QStringLiteral(".bmp"), QStringLiteral(".heic"),
                                  QStringLiteral(".heif")};
    return list;
}

// Video and audio endings together. ".mp3" is left out, so asking to convert an .mp3 gets the
// wrong-kind answer.
const QStringList& phoneConvertibleExtensions() {
    static const QStringList list{
        QStringLiteral(".mp4"), QStringLiteral(".mkv"), QStringLiteral(".webm"), QStringLiteral(".avi"),
        QStringLiteral(".mov"), QStringLiteral(".wmv"), QStringLiteral(".flv"), QStringLiteral(".3gp"),
        QStringLiteral(".m4v"), QStringLiteral(".mpg"), QStringLiteral(".mpeg"), QStringLiteral(".ts"),
        QStringLiteral(".m4a"), QStringLiteral(".aac"), QStringLiteral(".wav"), QStringLiteral(".flac"),
        QStringLiteral(".ogg"), QStringLiteral(".oga"), QStringLiteral(".opus")};
    return list;
}

const QStringList& phoneRingtoneExtensions() {
    static const QStringList list{QStringLiteral(".mp3"), QStringLiteral(".m4a"), QStringLiteral(".aac"),
                                  QStringLiteral(".wav"), QStringLiteral(".flac"), QStringLiteral(".ogg"),
                                  QStringLiteral(".oga"), QStringLiteral(".opus")};
    return list;
}

// The "file" of a request as a checked path inside the storage root; nothing when it names no
// path. A private or outside path throws SecurityException, which the server answers 403.
Task<std::optional<QString>> phoneFileOf(WebCall call) {
    // Fully decoded, so that the check sees the real characters: "%2E%2E%2F" reaches it as "../".
    const QString asked = call.request->query().queryItemValue(QStringLiteral("file"), QUrl::FullyDecoded);
    // Holds its own copy of the text, as it runs on a worker while this coroutine is suspended.
    std::function<std::optional<QString>()> check = [asked] {
        return SecurityUtils::validateAndSanitizePath(asked, ConfigService::basePath());
    };
    std::optional<QString> path = co_await inWorker(std::move(check));
    co_return path;
}

// What the disk says of a path. A folder counts as not existing, and the size stays 0 unless the
// path is a regular file.
struct PhoneFileFacts {
    bool exists = false;
    qint64 size = 0;
};

Task<PhoneFileFacts> phoneFactsOf(QString path) {
    std::function<PhoneFileFacts()> work = [path] {
        const QFileInfo info(path);
        return PhoneFileFacts{info.isFile(), info.isFile() ? info.size() : 0};
    };
    PhoneFileFacts facts = co_await inWorker(std::move(work));
    co_return facts;
}

// What a file action checks before it says that it needs a phone: a path, then its kind, then
// that it exists and, for a wallpaper, its size.
struct PhoneFileAction {
    QStringList extensions; // empty: any kind
    // The error for a path whose ending is not in the list; unused when the list is empty.
    QString wrongKind;
    // Without it the disk facts are not read, so a path that names nothing still gets the action's
    // answer.
    bool needsFile = false;
    // Looked at only when needsFile is set and the file exists. The limit itself still passes:
    // with 26,214,400 (25 x 1024 x 1024) a picture of that size is accepted and one byte more is
    // refused.
    qint64 sizeLimit = 0; // 0: no limit
    // Sent with success false when no check failed.
    QString answer;
};

// Runs the checks in a fixed order and stops at the first failure: a missing "notes.txt" sent to
// /set-wallpaper is told that it is no image, not that it is missing. A SecurityException from
// phoneFileOf passes through here uncaught, so that the server can answer it.
Task<void> phoneRunFileAction(PhoneFileAction action, WebCall call) {
    const std::optional<QString> path = co_await phoneFileOf(call);
    QString error;
    if (!path) {
        error = QStringLiteral("Invalid file path");
    } else if (!action.extensions.isEmpty() && !phoneEndsWithAny(*path, action.extensions)) {
        error = action.wrongKind;
    } else if (action.needsFile) {
        // A second trip to the worker, made only once the ending has passed.
        const PhoneFileFacts facts = co_await phoneFactsOf(*path);
        if (!facts.exists)
            error = QStringLiteral("File not found");
        else if (action.sizeLimit > 0 && facts.size > action.sizeLimit)
            error = QStringLiteral("Wallpaper too large (max 25MB)");
    }
    // An empty error means that each check passed. Status 200 goes out in both cases, and the body
    // tells the difference.
    const QJsonObject body = phoneFailure(error.isEmpty() ? action.answer : error);
    co_await sendWebJson(*call.response, 200, body);
}

// The route keeps one copy of the action and hands another to each call, so a suspended call never
// depends on the route's copy.
WebRoute PhoneFileAction(PhoneFileAction action) {
    return [action](WebCall call) { return phoneRunFileAction(action, call); };
}

// Answers in plain text with real error statuses, unlike the JSON actions. The ending of the path
// is not checked, and a file that exists still ends in 500, because nothing here can read its
// icon.
Task<void> phoneApkIcon(WebCall call) {
    const std::optional<QString> path = co_await phoneFileOf(call);
    if (!path) {
        LoggingService::warning(QStringLiteral("Invalid file path in APK icon request"), kWebPhoneTag);
        co_await sendWebText(*call.response, 400, "Invalid file path");
        co_return;
    }
    const PhoneFileFacts facts = co_await phoneFactsOf(*path);
    if (!facts.exists) {
        co_await sendWebText(*call.response, 404, "APK file not found");
        co_return;
    }
    // Only a phone's package installer reads a package's icon.
    LoggingService::error(QStringLiteral("Error serving APK icon: no package installer on this computer"), kWebPhoneTag);
    co_await sendWebText(*call.response, 500, "Error extracting APK icon");
}

// Checks the path and its ending but not whether the file exists. Bad arguments get 400 with
// "error"; a good .apk gets 200 with success false, a "message" and the resolved path.
Task<void> phoneInstallApk(WebCall call) {
    const std::optional<QString> path = co_await phoneFileOf(call);
    if (!path) {
        const QJsonObject invalid = phoneFailure(QStringLiteral("Invalid file path"));
        co_await sendWebJson(*call.response, 400, invalid);
        co_return;
    }
    if (!path->toLower().endsWith(u".apk")) {
        const QJsonObject wrong = phoneFailure(QStringLiteral("File is not an APK"));
        co_await sendWebJson(*call.response, 400, wrong);
        co_return;
    }
    const QJsonObject body{{QStringLiteral("success"), false},
                           {QStringLiteral("message"), QStringLiteral("Failed to trigger installation")},
                           {QStringLiteral("path"), *path}};
    co_await sendWebJson(*call.response, 200, body);
}

// The level a page asks for, between 0 and 3; 1 when it names none.
Task<void> phoneSetScreenQuality(WebCall call) {
    const WebJsonRead read = co_await readWebJsonObject(*call.request, kQualityBodyLimit);
    // Taken first because this fault has a status of its own and comes without a detail text. The
    // other faults are answered with 200 further down.
    if (read.fault == WebJsonFault::tooLarge) {
        const QJsonObject large = phoneFailure(QStringLiteral("Request too large"));
        co_await sendWebJson(*call.response, 413, large);
        co_return;
    }
    // Only undecodable bytes are logged; a body that is not a JSON object is just told to the
    // page.
    if (read.fault == WebJsonFault::unreadable)
        LoggingService::warning(QStringLiteral("Screen quality body: ") + read.detail, kWebPhoneTag);
    QJsonObject body;
    const QJsonValue level = read.object.value(u"level");
    // Must come before the look at level: after a fault the object is empty, level is undefined,
    // and a broken body would pass as a request for the default level.
    if (read.fault) {
        body = phoneFailure(read.detail);
    } else if (!level.isUndefined() && !level.isDouble()) {
        body = phoneFailure(QStringLiteral("level is not a number"));
    } else {
        // Clamped while still a double, because casting a double that does not fit an int is
        // undefined. 2.9 gives 2, -5 gives 0 and 1e300 gives 3.
        const int chosen = level.isUndefined() ? 1 : static_cast<int>(std::clamp(std::trunc(level.toDouble()), 0.0, 3.0));
        body = QJsonObject{{QStringLiteral("success"), true}, {QStringLiteral("level"), chosen}};
    }
    co_await sendWebJson(*call.response, 200, body);
}

// Bucket and limit are set together: a rule's rateLimit is 0 by default, so a bucket alone would
// carry no number.
WebRouteRule phoneLimited(QString path, QString bucket, int limit) {
    WebRouteRule rule = webRule(std::move(path), {"POST"});
    rule.rateBucket = std::move(bucket);
    rule.rateLimit = limit;
    return rule;
}

} // namespace

// "/screen-quality" has two rows that differ only in method, so both must name theirs. Rows with
// the key "file" are skipped when the query lacks it, so such a request never gets "Invalid file
// path"; a "file=" without a value does reach the handler.
QList<WebRouteRow> WebPhoneFeature::routes() {
    const QString onlyAndroid = QStringLiteral("Only supported on Android");
    const QString androidOnly = QStringLiteral("Android only");
    const QString file = QStringLiteral("file");
    return {
        {webRule(QStringLiteral("/apk-icon"), {}, true, file), &phoneApkIcon},
        {webRule(QStringLiteral("/installed-apps"), {"GET"}), phoneFixed(200, QJsonArray())},
        {phoneLimited(QStringLiteral("/launch-app"), QStringLiteral("launch"), 10), phoneFixed(200, phoneFailure(onlyAndroid))},
        {phoneLimited(QStringLiteral("/uninstall-app"), QStringLiteral("uninstall"), 5), phoneFixed(200, phoneFailure(onlyAndroid))},
        {webRule(QStringLiteral("/request-overlay-permission"), {"POST"}), phoneFixed(200, QJsonObject{{QStringLiteral("ok"), true}})},
        {webRule(QStringLiteral("/screen-start"), {"POST"}), phoneFixed(200, phoneFailure(androidOnly))},
        // Nothing mirrors the screen here, so there is nothing to stop.
        {webRule(QStringLiteral("/screen-stop"), {"POST"}), phoneFixed(200, QJsonObject{{QStringLiteral("success"), true}})},
        {webRule(QStringLiteral("/screen-stream"), {"GET"}),
         [](WebCall call) { return sendWebText(*call.response, 404, "Screen mirror only available on Android"); }},
        {phoneLimited(QStringLiteral("/screen-touch"), QStringLiteral("touch"), 60),
         phoneFixed(200, QJsonObject{{QStringLiteral("success"), false}})},
        {webRule(QStringLiteral("/screen-info"), {"GET"}), phoneFixed(200, QJsonObject{{QStringLiteral("isCapturing"), false}})},
        {webRule(QStringLiteral("/check-accessibility"), {"GET"}), phoneFixed(200, QJsonObject{{QStringLiteral("enabled"), false}})},
        {webRule(QStringLiteral("/screen-quality"), {"GET"}), phoneFixed(200, QJsonObject{{QStringLiteral("level"), 1}})},
        {webRule(QStringLiteral("/screen-quality"), {"POST"}), &phoneSetScreenQuality},
        {webRule(QStringLiteral("/screen-rotate"), {"POST"}), phoneFixed(200, phoneFailure(androidOnly))},
        {webRule(QStringLiteral("/request-write-settings"), {"POST"}), phoneFixed(200, QJsonObject{{QStringLiteral("success"), true}})},
        {webRule(QStringLiteral("/install-apk"), {"GET", "POST"}, false, file), &phoneInstallApk},
        {webRule(QStringLiteral("/set-wallpaper"), {"POST"}, false, file),
         PhoneFileAction({phoneImageExtensions(), QStringLiteral("Wallpaper must be an image file"), true, kWallpaperLimit,
                     QStringLiteral("Set wallpaper only supported on Android")})},
        {webRule(QStringLiteral("/convert-to-mp3"), {"POST"}, false, file),
         PhoneFileAction({phoneConvertibleExtensions(), QStringLiteral("Not a convertible media file"), true, 0, onlyAndroid})},
        {webRule(QStringLiteral("/set-ringtone"), {"POST"}, false, file),
         PhoneFileAction({phoneRingtoneExtensions(), QStringLiteral("Ringtone must be an audio file"), true, 0, onlyAndroid})},
        {webRule(QStringLiteral("/copy-image-to-device"), {"POST"}, false, file),
         PhoneFileAction({{}, {}, false, 0, QStringLiteral("Copy image only supported on Android")})},
        {webRule(QStringLiteral("/view-on-device"), {"POST"}, false, file),
         PhoneFileAction({{}, {}, false, 0, QStringLiteral("View on device only supported on Android")})},
        {webRule(QStringLiteral("/share-on-device"), {"POST"}, false, file),
         PhoneFileAction({{}, {}, false, 0, QStringLiteral("Share on device only supported on Android")})},
    };
}

} // namespace parvolan
