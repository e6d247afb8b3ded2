/*
 * Dispatches the library's calls by method name to the view they name, and carries results and
 * events back. Slow work such as feeding, snapshots, recording and disk writes answers through
 * callbacks, which post to m_context so that results and the event sink are used on its thread. A
 * view is shared between m_views, its byte channel's handler and pending callbacks, so it can
 * outlive its removal from the map. Handlers reach the channel itself through the weak side of
 * m_self and do nothing once it is gone.
 */
#include "host/camera/camera_channel.h"

#include "host/camera/camera_files.h"
#include "host/camera/channel_values.h"
#include "host/camera/dlib_face_finder.h"

#include <QDateTime>
#include <QImage>
#include <QPointer>
#include <QSaveFile>
#include <QThreadPool>

namespace parvolan::camera {

namespace {

const QString kClosed = QStringLiteral("This picture is closed");

// The view id of a call's arguments; nothing when they are not a map with a number "view".
std::optional<qint64> viewOf(const toolkit::MethodCall& call) {
    // The type is checked first, since the arguments may be any value or none; the result is then
    // simply no view, not an error.
    if (call.arguments.typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariant view = call.arguments.toMap().value(QStringLiteral("view"));
    if (!isChannelNumber(view))
        return std::nullopt;
    return view.toLongLong();
}

// Only a real boolean true counts as on: a missing value, the number 1 or the text "true" all mean
// off.
bool onOf(const toolkit::MethodCall& call) {
    const QVariant on = call.argumentMap().value(QStringLiteral("on"));
    return on.typeId() == QMetaType::Bool && on.toBool();
}

// A JPEG that decodes: the start-of-image marker and a picture behind it.
bool isJpeg(const QByteArray& bytes) {
    // The size test comes first so that the three bytes can be indexed, and the cheap marker test
    // spares a full decode of anything that is plainly not a JPEG.
    return bytes.size() > 3 && quint8(bytes[0]) == 0xFF && quint8(bytes[1]) == 0xD8 && quint8(bytes[2]) == 0xFF &&
           !QImage::fromData(bytes, "JPEG").isNull();
}

} // namespace

// Held by shared pointer apart from the channel, because the stream handlers and queued reports
// use it and may run after the channel has been destroyed. The sink is empty while nobody listens.
struct CameraChannel::Listener {
    std::optional<toolkit::EventSink> sink;
};

CameraChannel::CameraChannel(toolkit::BinaryMessenger& messenger) : CameraChannel(messenger, Options()) {}

// Fills the gaps in the options once, so that openView can copy m_options.view as it stands for
// each new view. A value already set for the views wins over the channel's general one.
CameraChannel::CameraChannel(toolkit::BinaryMessenger& messenger, Options options)
    : m_messenger(messenger), m_options(std::move(options)), m_channel(messenger, QStringLiteral("parvolan/camera")),
      m_events(messenger, QStringLiteral("parvolan/camera/events")), m_listener(std::make_shared<Listener>()),
      m_self(std::make_shared<CameraChannel*>(this)), m_context(std::make_unique<QObject>()) {
    if (!m_options.apps)
        m_options.apps = std::make_shared<VirtualCamera>();
    if (!m_options.view.effects.faces)
        m_options.view.effects.faces = std::make_shared<DlibFaceFinder>();
    // One store of drawn scenes, stickers and tags for every view: each is painted once.
    if (!m_options.view.effects.art)
        m_options.view.effects.art = std::make_shared<CameraArt>();
    if (m_options.view.effects.log == nullptr)
        m_options.view.effects.log = m_options.log;
    if (!m_options.backgrounds.isEmpty() && m_options.view.effects.backgrounds.isEmpty())
        m_options.view.effects.backgrounds = m_options.backgrounds;
    // Views get a plain pointer, so this must follow the default above; the shared pointer in
    // m_options is what keeps the camera alive.
    m_options.view.apps = m_options.apps.get();
    m_options.view.textures = m_options.textures;
    // If no downloads folder was given either, the recording folder stays empty here.
    if (m_options.view.recording.folder.isEmpty())
        m_options.view.recording.folder = m_options.downloads;
    if (!m_options.view.recording.log)
        m_options.view.recording.log = m_options.log;

    // The handler holds a weak pointer, not `this`: m_self dies with the channel, lock() then
    // fails, and a late call is ignored without touching freed memory.
    const std::weak_ptr<CameraChannel*> self = m_self;
    m_channel.setMethodCallHandler([self](const toolkit::MethodCall& call, toolkit::MethodResult result) {
        if (const auto channel = self.lock())
            (*channel)->handle(call, std::move(result));
    });
    toolkit::StreamHandler stream;
    const std::shared_ptr<Listener> listener = m_listener;
    // A new listener replaces the sink of an earlier one; returning nothing tells the toolkit that
    // listening succeeded.
    stream.onListen = [listener](const QVariant&, toolkit::EventSink sink) -> std::optional<toolkit::PlatformError> {
        listener->sink = std::move(sink);
        return std::nullopt;
    };
    stream.onCancel = [listener](const QVariant&) -> std::optional<toolkit::PlatformError> {
        listener->sink.reset();
        return std::nullopt;
    };
    m_events.setStreamHandler(std::move(stream));
}

// The messenger may be gone before this object (features end at the process's exit): the
// handlers reach this object only through a weak hold, so nothing is unset here. A view its
// byte channel still holds is closed now, while the texture registry is surely there.
CameraChannel::~CameraChannel() {
    for (const std::shared_ptr<CameraView>& view : std::as_const(m_views))
        view->close();
}

CameraView* CameraChannel::view(qint64 id) const {
    const auto found = m_views.constFind(id);
    return found == m_views.constEnd() ? nullptr : found->get();
}

// Queued even when called on the context's own thread, so the work runs after the current call has
// returned to the event loop. Destroying m_context discards what is still waiting.
void CameraChannel::later(std::function<void()> work) const {
    QMetaObject::invokeMethod(m_context.get(), std::move(work), Qt::QueuedConnection);
}

// Makes a view, wires its reports to the event sink and its byte channel to its frames, and
// returns the id the library uses from then on. Ids count up from 1 and are not reused, so a late
// call for a closed view cannot reach a newer one.
qint64 CameraChannel::openView(bool plain) {
    const qint64 id = m_nextId++;
    QObject* const context = m_context.get();
    const std::shared_ptr<Listener> listener = m_listener;
    // Reports leave the view's threads for this one, where the listener is; with nobody
    // listening they are lost.
    CameraView::Emit reporter = [context, listener](QVariantMap event) {
        // The sink is looked up when the report is delivered, not when it is made, so a listener
        // that left in between gets nothing.
        QMetaObject::invokeMethod(context, [listener, event] {
            if (listener->sink)
                listener->sink->success(event);
        });
    };
    // A copy, so that setting `plain` for this view leaves the template for later views unchanged.
    CameraView::Parts parts = m_options.view;
    parts.plain = plain;
    auto view = std::make_shared<CameraView>(id, std::move(reporter), std::move(parts));
    m_views.insert(id, view);
    // The handler owns a share of the view, so frames can be pushed without a lookup in m_views;
    // closeView has to replace the handler to let go of that share.
    toolkit::ByteChannel(m_messenger, QStringLiteral("parvolan/camera/view/%1").arg(id))
        .setHandler([view](const QByteArray& message, toolkit::BinaryReply reply) {
            view->push(message);
            // The empty reply is sent once push has returned, and only if the sender asked for
            // one.
            if (reply)
                reply({});
        });
    return id;
}

// Works from the outside in: other programs stop getting the picture, then frames stop arriving,
// then the view is closed. An unknown id passes through harmlessly, as take() gives a null pointer
// for it.
void CameraChannel::closeView(qint64 id) {
    m_options.apps->feed(id, false, [](std::optional<QString>) {});
    toolkit::ByteChannel(m_messenger, QStringLiteral("parvolan/camera/view/%1").arg(id)).setHandler({});
    // Only views this channel opened are closed; ending one finishes its recording.
    if (const std::shared_ptr<CameraView> view = m_views.take(id))
        view->close();
}

// Each branch answers `result` itself or hands it to a callback that will. The view is looked up
// once here and is null when the id is missing, malformed or already closed, so branches that need
// it test it first.
void CameraChannel::handle(const toolkit::MethodCall& call, toolkit::MethodResult result) {
    const QString& method = call.method;
    const std::optional<qint64> id = viewOf(call);
    const std::shared_ptr<CameraView> view = id ? m_views.value(*id) : nullptr;
    const std::weak_ptr<CameraChannel*> self = m_self;

    if (method == QLatin1String("info") || method == QLatin1String("focus")) {
        result.success();
    } else if (method == QLatin1String("permission")) {
        result.success(QStringLiteral("denied"));
    } else if (method == QLatin1String("requestPermission")) {
        result.success(false);
    } else if (method == QLatin1String("openView")) {
        // Any kind other than "screen", including none, opens a camera view that can carry a look.
        const bool screen = call.argumentMap().value(QStringLiteral("kind")).toString() == QLatin1String("screen");
        result.success(openView(screen));
    } else if (method == QLatin1String("closeView")) {
        if (id)
            closeView(*id);
        result.success();
    } else if (method == QLatin1String("appCamera")) {
        const std::optional<QString> name = m_options.apps->appCamera();
        result.success(name ? QVariant(*name) : QVariant());
    } else if (method == QLatin1String("feedApps")) {
        if (!view) {
            result.success(kClosed);
            return;
        }
        const bool on = onOf(call);
        QObject* const context = m_context.get();
        // A refusal is sent as a successful answer holding the reason, while null means it worked.
        // The view is marked as feeding only after the virtual camera agreed, and the callback's
        // share keeps it alive even if it is closed meanwhile.
        m_options.apps->feed(*id, on, [context, view, on, result](std::optional<QString> why) {
            QMetaObject::invokeMethod(context, [view, on, result, why] {
                if (why) {
                    result.success(*why);
                    return;
                }
                view->setFeedsApps(on);
                result.success();
            });
        });
    } else if (method == QLatin1String("look")) {
        // A watched screen is shown as its owner sees it: no look is drawn on it.
        if (view && !view->plain())
            view->effects().setLook(EffectsLook::fromMap(call.argumentMap().value(QStringLiteral("look"))));
        result.success();
    } else if (method == QLatin1String("toCamera")) {
        const QVariant x = call.argumentMap().value(QStringLiteral("x"));
        const QVariant y = call.argumentMap().value(QStringLiteral("y"));
        // The answer is null when the view is closed, a coordinate is not a number, or the effects
        // find no camera point for it.
        const std::optional<QPointF> point =
            view && isChannelNumber(x) && isChannelNumber(y) ? view->effects().toCamera(x.toDouble(), y.toDouble()) : std::nullopt;
        result.success(point ? QVariant(QVariantList{point->x(), point->y()}) : QVariant());
    } else if (method == QLatin1String("preview")) {
        if (view)
            view->setPreviews(onOf(call));
        result.success();
    } else if (method == QLatin1String("thumbs") || method == QLatin1String("snapshot")) {
        if (!view) {
            result.success();
            return;
        }
        QObject* const context = m_context.get();
        // Shared by both requests: no bytes becomes a null answer, posted to the context because
        // the callback may run on another thread.
        auto answer = [context, result](std::optional<QByteArray> bytes) {
            QMetaObject::invokeMethod(context, [result, bytes] { result.success(bytes ? QVariant(*bytes) : QVariant()); });
        };
        if (method == QLatin1String("thumbs"))
            view->effects().thumbs(std::move(answer));
        else
            view->snapshot(std::move(answer));
    } else if (method == QLatin1String("keepPhoto") || method == QLatin1String("keepBackground")) {
        keep(call.argumentMap(), method == QLatin1String("keepBackground"), std::move(result));
    } else if (method == QLatin1String("startRecording")) {
        if (!view) {
            result.error(QStringLiteral("closed"), kClosed);
            return;
        }
        if (const std::optional<QString> why = view->startRecording())
            result.error(QStringLiteral("record"), *why);
        else
            result.success();
    } else if (method == QLatin1String("stopRecording")) {
        // Taking the recorder out of the view hands its ownership to this call. Without a view or
        // a running recording the answer is null, given on a later turn of the event loop.
        std::shared_ptr<CameraRecorder> recorder = view ? std::shared_ptr<CameraRecorder>(view->takeRecorder()) : nullptr;
        if (!recorder) {
            later([result] { result.success(); });
            return;
        }
        QObject* const context = m_context.get();
        // The recorder lives until its own thread has answered.
        recorder->finish([context, result, recorder](std::optional<QString> path) mutable {
            QMetaObject::invokeMethod(context, [result, path, recorder]() mutable {
                result.success(path ? QVariant(*path) : QVariant());
                recorder.reset();
            });
        });
    } else if (method == QLatin1String("start") || method == QLatin1String("change") || method == QLatin1String("stop") ||
               method == QLatin1String("key") || method == QLatin1String("bitrate")) {
        result.error(QStringLiteral("no_camera"), QStringLiteral("This computer lends no camera yet"));
    } else {
        result.notImplemented();
    }
}

// Saves a picture and answers with its path, or with null if it was dropped or could not be
// written. The cheap tests run here first; decoding and writing follow on a pool thread.
void CameraChannel::keep(const QVariantMap& arguments, bool background, toolkit::MethodResult result) {
    const QVariant jpeg = arguments.value(QStringLiteral("jpeg"));
    if (jpeg.typeId() != QMetaType::QByteArray) {
        result.success();
        return;
    }
    const QByteArray bytes = jpeg.toByteArray();
    if (background) {
        // Another device chooses what is written here: bounded in size, kind and rate.
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        // With the last background at 10000, one at 12000 is dropped and one at 13000 goes on. A
        // dropped one leaves the time unchanged, so steady sending cannot block backgrounds for
        // good.
        if (now - m_backgroundAt < kBackgroundEveryMs) {
            result.success();
            return;
        }
        // Set before the size and JPEG tests, so a background that fails those still uses up its
        // turn.
        m_backgroundAt = now;
    }
    // A picture of exactly 16777216 bytes is still kept.
    if (bytes.size() > kKeepLimit) {
        result.success();
        return;
    }
    const QString folder = background ? (m_options.backgrounds.isEmpty() ? CameraFiles::backgrounds() : m_options.backgrounds)
                                      : (m_options.downloads.isEmpty() ? CameraFiles::downloads() : m_options.downloads);
    const QString base = background ? QStringLiteral("Background") : QStringLiteral("Parvolan Photo");
    QObject* const context = m_context.get();
    // Copied, like the folder, so the pool job needs nothing from the channel's members; the log
    // function is therefore called on a pool thread.
    const std::function<void(const QString&)> log = m_options.log;
    // Checking and writing touch the disk: off the interface thread.
    QThreadPool::globalInstance()->start([context, result, bytes, folder, base, log] {
        QString error;
        std::optional<QString> path;
        if (!isJpeg(bytes)) {
            error = QStringLiteral("not a JPEG picture");
        } else if (const std::optional<QString> fresh = CameraFiles::fresh(folder, base, QStringLiteral("jpg"))) {
            // QSaveFile writes to a temporary file and puts it in place on commit, so a failed or
            // short write leaves no partial picture. The path is set only after commit succeeds,
            // which makes it the sign of success below.
            QSaveFile file(*fresh);
            if (file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit())
                path = *fresh;
            else
                error = file.errorString();
        } else {
            error = QStringLiteral("the folder %1 could not be made").arg(folder);
        }
        if (!path && log)
            log(QStringLiteral("Parvolan camera: could not keep ") + base + QStringLiteral(": ") + error);
        QMetaObject::invokeMethod(context, [result, path] { result.success(path ? QVariant(*path) : QVariant()); });
    });
}

} // namespace parvolan::camera
