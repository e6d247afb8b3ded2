#pragma once

#include "host/native_registry.h"
#include "host/screen/decode_queue.h"
#include "toolkit/event_channel.h"
#include "toolkit/method_channel.h"
#include "toolkit/texture_registry.h"

#include <QSize>

#include <map>
#include <memory>
#include <optional>

namespace parvolan::screen {

// The views that show pictures watched from other devices, on "parvolan/camera" ("openView",
// "closeView", "look", "preview") with reports on "parvolan/camera/events". Each view takes the
// received frames on its own byte channel ("parvolan/camera/view/<id>"), decodes them off the
// interface thread through a bounded queue, and puts the newest picture in the texture registry
// under the view's id, where the library's picture item draws it. The frames come from another
// device: one that does not read is dropped.
class PictureViews : public NativeFeature {
public:
    static constexpr int kFrameHeader = 22;

    // `decode` stands in for the H.264 decoder in tests (empty: the real one).
    PictureViews(toolkit::BinaryMessenger& messenger, toolkit::TextureRegistry& textures,
                 DecodeQueue::Decode decode = {});
    ~PictureViews() override;
    PictureViews(const PictureViews&) = delete;
    PictureViews& operator=(const PictureViews&) = delete;

    // The access unit of one received frame; absent unless the bytes are a version-1 frame with
    // a payload.
    static std::optional<QByteArray> unitOf(const QByteArray& frame);

private:
    struct View;
    struct Listener;
    void handle(const toolkit::MethodCall& call, toolkit::MethodResult result);
    int open();
    void close(int id);
    void picture(int id, const QImage& picture);
    void emitEvent(const QVariantMap& event) const;

    toolkit::BinaryMessenger& m_messenger;
    toolkit::TextureRegistry& m_textures;
    DecodeQueue::Decode m_decode;
    toolkit::MethodChannel m_channel;
    toolkit::EventChannel m_events;
    std::shared_ptr<Listener> m_listener;
    std::shared_ptr<PictureViews*> m_self;
    std::map<int, std::unique_ptr<View>> m_views;
    int m_lastId = 0;
};

} // namespace parvolan::screen
