/*
 * Serves the picture views over the messenger: a method call opens a view and returns its id,
 * frames then arrive on that view's own channel, and their payload goes through the view's decode
 * queue. Decoded pictures come back by id, are published as textures, and cause an event when
 * their size changes. Callbacks hold m_self weakly and look the id up in m_views, so one that
 * arrives after a view or the whole object is gone does nothing.
 */
#include "host/screen/picture_views.h"

#include "toolkit/byte_channel.h"

namespace parvolan::screen {

// Shared by m_listener and the stream handlers, so a handler that runs after PictureViews is
// destroyed still finds valid storage.
struct PictureViews::Listener {
    std::optional<toolkit::EventSink> sink;
};

struct PictureViews::View {
    std::unique_ptr<DecodeQueue> queue;
    QSize size;
};

namespace {

const QString kViewsChannel = QStringLiteral("parvolan/camera");

QString viewChannelName(int id) { return QStringLiteral("parvolan/camera/view/%1").arg(id); }

// Takes the id only from an integer variant: 3 is accepted, while the string "3", a double or a
// missing entry gives nothing.
std::optional<int> viewArgument(const QVariant& arguments) {
    const QVariant view = arguments.toMap().value(QStringLiteral("view"));
    if (view.typeId() != QMetaType::Int && view.typeId() != QMetaType::LongLong)
        return std::nullopt;
    return view.toInt();
}

} // namespace

PictureViews::PictureViews(toolkit::BinaryMessenger& messenger, toolkit::TextureRegistry& textures,
                           DecodeQueue::Decode decode)
    : m_messenger(messenger)
    , m_textures(textures)
    , m_decode(std::move(decode))
    , m_channel(messenger, kViewsChannel)
    , m_events(messenger, QStringLiteral("parvolan/camera/events"))
    , m_listener(std::make_shared<Listener>())
    , m_self(std::make_shared<PictureViews*>(this)) {
    // The messenger may outlive this object: its handlers reach it through a weak hold.
    const std::weak_ptr<PictureViews*> self = m_self;
    m_channel.setMethodCallHandler([self](const toolkit::MethodCall& call, toolkit::MethodResult result) {
        if (const auto views = self.lock())
            (*views)->handle(call, std::move(result));
    });
    toolkit::StreamHandler stream;
    const std::shared_ptr<Listener> listener = m_listener;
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

PictureViews::~PictureViews() {
    for (const auto& [id, view] : m_views) {
        toolkit::ByteChannel(m_messenger, viewChannelName(id)).setHandler({});
        m_textures.drop(id);
    }
}

std::optional<QByteArray> PictureViews::unitOf(const QByteArray& frame) {
    // The length is tested first, so the three byte reads stay in range. A frame of exactly 22
    // bytes has no payload and is refused; one of 23 gives a one-byte unit.
    if (frame.size() <= kFrameHeader || frame[0] != 'V' || frame[1] != 'V' || frame[2] != 1)
        return std::nullopt;
    return frame.mid(kFrameHeader);
}

void PictureViews::handle(const toolkit::MethodCall& call, toolkit::MethodResult result) {
    const QString& method = call.method;
    if (method == QLatin1String("openView")) {
        result.success(open());
        return;
    }
    if (method == QLatin1String("closeView")) {
        if (const std::optional<int> id = viewArgument(call.arguments))
            close(*id);
        // Closing is answered with success even when the id is missing or unknown.
        result.success(QVariant());
        return;
    }
    // A view draws the picture as it comes; the look and the preview stills are the camera's.
    if (method == QLatin1String("look") || method == QLatin1String("preview")) {
        result.success(QVariant());
        return;
    }
    result.notImplemented();
}

int PictureViews::open() {
    // Ids start at 1 and are not reused, so a late callback for a closed view cannot reach a newer
    // one.
    const int id = ++m_lastId;
    auto view = std::make_unique<View>();
    const std::weak_ptr<PictureViews*> self = m_self;
    DecodeQueue::Listener listener;
    listener.picture = [self, id](const QImage& picture) {
        if (const auto views = self.lock())
            (*views)->picture(id, picture);
    };
    // A lost unit breaks the pictures after it: the watcher is told, and asks for a key picture.
    listener.dropped = [self, id] {
        if (const auto views = self.lock())
            (*views)->emitEvent({{QStringLiteral("view"), id}, {QStringLiteral("error"), QStringLiteral("dropped")}});
    };
    view->queue = std::make_unique<DecodeQueue>(std::move(listener), DecodeQueue::kLimit, m_decode);
    // The channel handler keeps this bare pointer while the view owns the queue. It may be used
    // only after m_views is seen to contain the id, as the handler does before pushing.
    DecodeQueue* const queue = view->queue.get();
    m_views.emplace(id, std::move(view));
    toolkit::ByteChannel(m_messenger, viewChannelName(id))
        .setHandler([self, queue, id](const QByteArray& frame, toolkit::BinaryReply reply) {
            // The sender gets its empty reply before the frame is looked at, so late and malformed
            // frames are answered too.
            if (reply)
                reply(QByteArray());
            const auto views = self.lock();
            if (!views || !(*views)->m_views.contains(id))
                return;
            if (const std::optional<QByteArray> unit = unitOf(frame))
                queue->push(*unit);
        });
    return id;
}

void PictureViews::close(int id) {
    // The handler goes first, so no new frame is taken for a view that is being removed. With the
    // entry erased, picture() publishes nothing more under this id, and the texture can be dropped
    // last.
    toolkit::ByteChannel(m_messenger, viewChannelName(id)).setHandler({});
    m_views.erase(id);
    m_textures.drop(id);
}

void PictureViews::picture(int id, const QImage& picture) {
    const auto found = m_views.find(id);
    if (found == m_views.end())
        return;
    m_textures.publish(id, picture);
    // A new view holds an invalid QSize, so its first picture reports its size; later ones report
    // only a change.
    if (picture.size() == found->second->size)
        return;
    found->second->size = picture.size();
    emitEvent({{QStringLiteral("view"), id}, {QStringLiteral("w"), picture.width()}, {QStringLiteral("h"), picture.height()}});
}

void PictureViews::emitEvent(const QVariantMap& event) const {
    // With nobody listening the event is dropped, not kept for later.
    if (m_listener->sink)
        m_listener->sink->success(event);
}

} // namespace parvolan::screen
