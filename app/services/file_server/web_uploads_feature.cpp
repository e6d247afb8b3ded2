/*
 * Answers the browser's chunked-upload requests over HTTP and leaves the storing of bytes to a
 * shared WebUploads object. A chunk request is read as a multipart form, its numbers, file name
 * and destination are checked in that order, and the chunk then goes to writeChunk. Cleanup
 * resolves the destination the same way and calls cancel with the spellings the file name may have
 * been stored under. Status requests are answered without consulting WebUploads, and a server stop
 * closes it.
 */
#include "app/services/file_server/web_uploads_feature.h"

#include "app/core/async/worker.h"
#include "app/core/fs/config_service.h"
#include "app/core/fs/file_system_exception.h"
#include "app/core/fs/security_utils.h"
#include "app/core/http/http_message.h"
#include "app/core/log/logging_service.h"
#include "app/services/file_server/web_multipart.h"
#include "app/services/file_server/web_reply.h"
#include "app/services/file_server/web_request.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonDocument>

namespace parvolan {

namespace {

const QString kWebUploadsFeatureTag = QStringLiteral("FileServerService");
// Applies to each text field of the chunk form separately, not to their sum.
constexpr qsizetype kUploadFieldLimit = 4096;
constexpr qsizetype kSmallBodyLimit = 65'536;

const QJsonObject kTooLarge{{QStringLiteral("success"), false}, {QStringLiteral("error"), QStringLiteral("Request too large")}};

// Gives nothing for empty text, text that is not a whole decimal number, or a value beyond int,
// and chunk() then answers as if the field were missing. " 12 " gives 12, and "-1" gives -1, which
// the range check there refuses.
std::optional<int> parsedNumber(const QByteArray& text) {
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

} // namespace

// Keeps what follows the last slash of either kind, so "C:\docs\a.txt" becomes "a.txt"; with no
// slash lastIndexOf gives -1 and the whole text stays. An empty result means the name is refused,
// and callers must test for it.
QString webUploadFileName(const QString& raw) {
    const QString slashed = QString(raw).replace(u'\\', u'/');
    const QString last = slashed.mid(slashed.lastIndexOf(u'/') + 1);
    try {
        const std::optional<QString> name = SecurityUtils::validateFileName(last);
        if (!name || name->isEmpty() || *name == u"." || *name == u"..")
            return {};
        return *name;
    } catch (const SecurityException& e) {
        LoggingService::warning(QStringLiteral("Upload file name rejected: ") + e.message(),
                                kWebUploadsFeatureTag);
        return {};
    }
}

namespace {

// A stable id for chunks sent without one: the same name into the same folder, every run.
QString defaultUploadId(const QString& name, const QString& root) {
    // Folds the first 8 of the 32 digest bytes into one number, high byte first. The cast to
    // quint8 matters: a signed char of 0x80 or above would be sign-extended and overwrite the
    // bytes already gathered.
    const QByteArray digest = QCryptographicHash::hash(root.toUtf8(), QCryptographicHash::Sha256);
    quint64 number = 0;
    for (int i = 0; i < 8; ++i)
        number = (number << 8) | static_cast<quint8>(digest[i]);
    return name + u'_' + QString::number(number);
}

// The optionals tell an absent part from a zero or empty one: chunk index 0 and a chunk of no
// bytes are both valid. Without a "path" part the destination stays the base path.
struct ChunkForm {
    QString destination = ConfigService::basePath();
    QString relativePath;
    QString uploadId;
    std::optional<int> index;
    std::optional<int> total;
    std::optional<QByteArray> file;
    QString fileName;
};

// Returned as a value so that chunk() can pick the answer: 413 for the two size troubles, 400 for
// a missing file name.
enum class FormTrouble { none, fieldTooLarge, chunkTooLarge, noFileName };

struct ChunkFormRead {
    ChunkForm form;
    FormTrouble trouble = FormTrouble::none;
};

// Takes the parts in whatever order they arrive, and a repeated field replaces the earlier value.
// The first trouble ends the reading with the rest of the body unread. The request is held by
// reference, so it must outlive this task.
Task<ChunkFormRead> readChunkForm(http::Request& request, QByteArray boundary) {
    WebMultipartReader reader(request, boundary);
    ChunkFormRead out;
    while (true) {
        const std::optional<WebFormPart> part = co_await reader.nextPart();
        if (!part)
            break;
        if (part->name == u"file") {
            if (!part->fileName || part->fileName->isEmpty()) {
                out.trouble = FormTrouble::noFileName;
                co_return out;
            }
            out.form.fileName = *part->fileName;
            // An empty optional here means the part went over the 8 MiB chunk limit; an empty byte
            // array is a valid chunk.
            out.form.file = co_await reader.readAll(WebUploads::kChunkLimit);
            if (!out.form.file) {
                out.trouble = FormTrouble::chunkTooLarge;
                co_return out;
            }
            continue;
        }
        static const QStringList fields{QStringLiteral("path"), QStringLiteral("relativePath"), QStringLiteral("uploadId"),
                                        QStringLiteral("chunkIndex"), QStringLiteral("totalChunks")};
        if (!fields.contains(part->name))
            continue; // "originalSize" and anything else: skipped as it streams by
        const std::optional<QByteArray> value = co_await reader.readAll(kUploadFieldLimit);
        if (!value) {
            out.trouble = FormTrouble::fieldTooLarge;
            co_return out;
        }
        // The final else stands for "totalChunks" because the list above lets just five names
        // through. A name added to that list needs its own branch here, or its value would
        // overwrite the total.
        if (part->name == u"path")
            out.form.destination = QString::fromUtf8(*value);
        else if (part->name == u"relativePath")
            out.form.relativePath = QString::fromUtf8(*value);
        else if (part->name == u"uploadId")
            out.form.uploadId = QString::fromLatin1(*value);
        else if (part->name == u"chunkIndex")
            out.form.index = parsedNumber(*value);
        else
            out.form.total = parsedNumber(*value);
    }
    co_return out;
}

} // namespace

// Cleanup gets the plain file name in JSON, while the upload got it from a multipart header, where
// browsers write a quote as %22 and line breaks as %0D and %0A. This rebuilds the header spelling,
// puts it first and adds the plain one, both cleaned as chunk() cleans them.
QStringList webUploadNamesFor(const QString& name) {
    QString headed = name;
    headed.replace(u'"', QStringLiteral("%22")).replace(u'\r', QStringLiteral("%0D")).replace(u'\n', QStringLiteral("%0A"));
    QString unescaped;
    for (qsizetype i = 0; i < headed.size(); ++i) {
        // Drops a backslash and keeps the character after it, so "a\b.txt" becomes "ab.txt", while
        // the plain spelling is cut to "b.txt". A backslash at the very end has nothing to escape
        // and stays.
        if (headed[i] == u'\\' && i + 1 < headed.size())
            ++i;
        unescaped += headed[i];
    }
    QStringList out;
    // An ordinary name such as "photo.jpg" comes out the same both ways and is listed once; a
    // spelling refused by the cleaning is left out, so the list may be empty.
    for (const QString& spelling : {unescaped, name}) {
        const QString clean = webUploadFileName(spelling);
        if (!clean.isEmpty() && !out.contains(clean))
            out << clean;
    }
    return out;
}

WebUploadsFeature::WebUploadsFeature(std::shared_ptr<WebUploads> uploads, std::function<void()> changed, FolderRoom room)
    : m_uploads(std::move(uploads))
    , m_changed(std::move(changed))
    , m_room(std::move(room)) {}

// The handlers capture this object by plain pointer, so it must outlive the routes built from it.
QList<WebRouteRow> WebUploadsFeature::routes() {
    return {
        {webRule(QStringLiteral("/upload-chunk"), {"POST"}), [this](WebCall call) { return chunk(call); }},
        {webRule(QStringLiteral("/upload-chunk-status"), {"POST"}), [this](WebCall call) { return status(call); }},
        {webRule(QStringLiteral("/cleanup-chunks"), {"POST"}), [this](WebCall call) { return cleanup(call); }},
        {webRule(QStringLiteral("/upload"), {"POST"}), [this](WebCall call) { return formUpload(call); }},
    };
}

Task<void> WebUploadsFeature::serverStopped() {
    co_await m_uploads->close();
}

Task<void> WebUploadsFeature::chunk(WebCall call) {
    http::Response& response = *call.response;
    const std::optional<QByteArray> boundary = WebMultipartReader::boundaryOf(call.request->header("content-type"));
    if (!boundary) {
        co_await sendWebText(response, 400, "Expected multipart/form-data");
        co_return;
    }
    // Answers are sent after the handlers: no await may run inside a catch.
    int status = 0;
    // A filled json wins over text when the answer is sent, so each outcome below sets a status
    // and one of the two.
    QByteArray text;
    QJsonObject json;
    try {
        const ChunkFormRead read = co_await readChunkForm(*call.request, *boundary);
        const ChunkForm& form = read.form;
        if (read.trouble == FormTrouble::fieldTooLarge) {
            status = 413;
            json = kTooLarge;
        } else if (read.trouble == FormTrouble::chunkTooLarge) {
            status = 413;
            text = "Upload chunk too large";
        } else if (read.trouble == FormTrouble::noFileName) {
            status = 400;
            text = "No filename provided";
        } else if (!form.file || !form.index || !form.total) {
            status = 400;
            text = "Missing required chunk data";
        } else if (*form.index < 0 || *form.index >= *form.total || *form.total < 1 ||
                   *form.total > WebUploads::kChunksLimit) {
            // The index counts from 0: with a total of 3, indexes 0 to 2 pass and 3 is refused. A
            // total of 0 fails for every index.
            status = 400;
            text = "Invalid upload chunk";
        } else {
            // The worker's lambda carries its own copy of the path rather than a reference into
            // the form.
            const QString destination = form.destination;
            auto rootWork = [destination] { return SecurityUtils::validateAndSanitizePath(destination, ConfigService::basePath()); };
            const std::optional<QString> root = co_await inWorker(std::move(rootWork));
            const QString name = webUploadFileName(form.fileName);
            if (!root) {
                status = 403;
                text = "Invalid upload path";
            } else if (name.isEmpty()) {
                status = 400;
                text = "Invalid file name";
            } else if (!QDir(*root).exists()) {
                // Just the root is checked here; the relative path goes to writeChunk as sent, and
                // a SecurityException from there becomes the 403 below.
                status = 400;
                text = "Upload directory does not exist: " + root->toUtf8();
            } else {
                // The fallback is built from the cleaned name and the resolved root, so all chunks
                // of one file sent without an id agree on it.
                const QString uploadId = form.uploadId.isEmpty() ? defaultUploadId(name, *root) : form.uploadId;
                // This copy keeps the WebUploads object alive while the call is suspended.
                const std::shared_ptr<WebUploads> uploads = m_uploads;
                json = co_await uploads->writeChunk(*root, *form.file, uploadId, *form.index, name, call.owner,
                                                    form.relativePath, *form.total);
                // Each stored chunk answers 200, but the change callback, if set, runs just for
                // the one that completes its file.
                status = 200;
                if (json.value(u"completed").toBool() && m_changed)
                    m_changed();
            }
        }
    } catch (const SecurityException& e) {
        LoggingService::warning(QStringLiteral("Upload path rejected: ") + e.message(),
                                kWebUploadsFeatureTag);
        status = 403;
        text = "Invalid upload path";
        // The callback may throw after json was filled; unless emptied, json would send the
        // success body with an error status.
        json = {};
    } catch (const WebUploadRefused& e) {
        // WebUploadRefused is a std::runtime_error, so its handler must stay ahead of the
        // std::exception one, or a refused chunk would answer 500.
        status = 400;
        text = e.what();
        json = {};
    } catch (const MalformedMultipart& e) {
        status = 400;
        text = e.what();
        json = {};
    } catch (const http::ConnectionClosed&) {
        // With the connection gone there is nobody to answer, so the exception goes on to the
        // caller and skips the send below.
        throw;
    } catch (const std::exception& e) {
        LoggingService::error(QStringLiteral("Error handling chunked upload"), kWebUploadsFeatureTag, e);
        status = 500;
        json = {{QStringLiteral("success"), false},
                {QStringLiteral("error"), QStringLiteral("Chunked upload failed: ") + QString::fromUtf8(e.what())}};
    }
    if (!json.isEmpty())
        co_await sendWebJson(response, status, json);
    else
        co_await sendWebText(response, status, text);
}

Task<void> WebUploadsFeature::status(WebCall call) {
    const WebJsonRead body = co_await readWebJsonObject(*call.request, kSmallBodyLimit);
    if (body.fault == WebJsonFault::tooLarge) {
        co_await sendWebJson(*call.response, 413, kTooLarge);
        co_return;
    }
    // A missing key reads as undefined, which is not a string, so it gets the same 400 as an empty
    // id or one over 256 characters.
    const QJsonValue id = body.object.value(u"uploadId");
    if (!id.isString() || id.toString().isEmpty() || id.toString().size() > 256) {
        const QJsonObject missing{{QStringLiteral("success"), false}, {QStringLiteral("error"), QStringLiteral("Missing uploadId")}};
        co_await sendWebJson(*call.response, 400, missing);
        co_return;
    }
    // Uploads are not looked up: a browser that asks has lost its upload and starts again.
    const QJsonObject answer{{QStringLiteral("success"), true},
                             {QStringLiteral("completed"), false},
                             {QStringLiteral("saving"), false},
                             {QStringLiteral("failed"), true},
                             {QStringLiteral("error"), QStringLiteral("This upload is not running. Refresh the folder to check it.")}};
    co_await sendWebJson(*call.response, 200, answer);
}

Task<void> WebUploadsFeature::cleanup(WebCall call) {
    const WebJsonRead body = co_await readWebJsonObject(*call.request, kSmallBodyLimit);
    if (body.fault == WebJsonFault::tooLarge) {
        co_await sendWebJson(*call.response, 413, kTooLarge);
        co_return;
    }
    const QJsonObject& object = body.object;
    const QJsonValue fileName = object.value(u"fileName");
    const QJsonValue path = object.value(u"path");
    if (!fileName.isString() || !path.isString()) {
        const QJsonObject missing{{QStringLiteral("success"), false},
                                  {QStringLiteral("error"), QStringLiteral("Missing fileName or path")}};
        co_await sendWebJson(*call.response, 400, missing);
        co_return;
    }
    const QString folder = path.toString();
    auto rootWork = [folder] { return SecurityUtils::validateAndSanitizePath(folder, ConfigService::basePath()); };
    const std::optional<QString> root = co_await inWorker(std::move(rootWork));
    if (!root) {
        co_await sendWebText(*call.response, 403, "Invalid upload path");
        co_return;
    }
    // The id is optional: when absent this is an empty string, and cancel goes by the name
    // instead.
    const QString uploadId = object.value(u"uploadId").toString();
    const std::shared_ptr<WebUploads> uploads = m_uploads;
    const QStringList candidates = webUploadNamesFor(fileName.toString());
    for (const QString& candidate : candidates)
        co_await uploads->cancel(*root, call.owner, uploadId, candidate);
    // cancel returns nothing, so success means the request was carried out, not that an upload was
    // found.
    const QJsonObject done{{QStringLiteral("success"), true}};
    co_await sendWebJson(*call.response, 200, done);
}

} // namespace parvolan
