/*
 * Opens picture views in the host, feeds them frames and passes the host's events on as signals.
 * Opening asks over the method channel and, once the host answers with an id, stores a byte
 * channel for that id; frames are sent through it until the view is closed. Looks and previews go
 * over the method channel by id alone. Events arrive on one subscription, are parsed where they
 * concern a view, and are also handed on raw.
 */
#include "app/services/picture_sharing/camera_views.h"

#include "app/core/host/platform_channels.h"
#include "app/core/log/logging_service.h"

namespace parvolan {

namespace {

const QString kViewsChannel = QStringLiteral("parvolan/camera");
const QString kViewsTag = QStringLiteral("Camera views");

// The exact type is checked because QVariant would also convert a bool or a numeric string to an
// int.
bool isViewInteger(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

bool isViewNumber(const QVariant& value) { return isViewInteger(value) || value.typeId() == QMetaType::Double; }

} // namespace

CameraViews::CameraViews(toolkit::BinaryMessenger* messenger, QObject* parent)
    : QObject(parent), m_messenger(messenger),
      m_channel(messenger ? toolkit::MethodChannel(*messenger, kViewsChannel) : PlatformChannels::method(kViewsChannel)) {
    // Without a messenger there is no subscription either, so neither signal is ever emitted.
    if (!messenger)
        return;
    m_subscription = toolkit::EventChannel(*messenger, QStringLiteral("parvolan/camera/events")).listen();
    connect(m_subscription.get(), &toolkit::EventSubscription::event, this, &CameraViews::event);
}

// A suspended openView shares this flag and learns from it that the object is gone.
CameraViews::~CameraViews() { *m_alive = false; }

Task<std::optional<int>> CameraViews::openView(QString kind) {
    // Flag and channel are copied into the coroutine before it suspends, since `this` may be
    // destroyed while the host's answer is awaited.
    const std::shared_ptr<bool> alive = m_alive;
    const toolkit::MethodChannel channel = m_channel;
    const QVariantMap arguments{{QStringLiteral("kind"), kind}};
    QVariant answer;
    try {
        answer = co_await channel.call(QStringLiteral("openView"), arguments);
    } catch (const std::exception& e) {
        LoggingService::debug(QStringLiteral("No view: ") + QString::fromUtf8(e.what()), kViewsTag);
        co_return std::nullopt;
    }
    // The flag must be tested first: once it is false, reading m_messenger would touch a destroyed
    // object.
    if (!*alive || !isViewInteger(answer) || !m_messenger)
        co_return std::nullopt;
    const int view = answer.toInt();
    // The channel is stored before the id is returned, so the caller can show frames at once. View
    // 7 gets "parvolan/camera/view/7".
    m_views.insert(view, toolkit::ByteChannel(*m_messenger, QStringLiteral("parvolan/camera/view/%1").arg(view)));
    co_return view;
}

void CameraViews::closeView(int view) {
    // The byte channel goes first, so a later show() for this id finds nothing. The host is told
    // even when the id was not in the table.
    m_views.remove(view);
    m_channel.invokeMethodDetached(QStringLiteral("closeView"), QVariantMap{{QStringLiteral("view"), view}});
}

void CameraViews::show(int view, const CameraFrame& frame) {
    const auto found = m_views.constFind(view);
    if (found != m_views.constEnd())
        found->send(frame.wire());
}

void CameraViews::setLook(int view, const QJsonObject& look) {
    m_channel.invokeMethodDetached(QStringLiteral("look"),
                                   QVariantMap{{QStringLiteral("view"), view}, {QStringLiteral("look"), look.toVariantMap()}});
}

void CameraViews::preview(int view, bool on) {
    m_channel.invokeMethodDetached(QStringLiteral("preview"), QVariantMap{{QStringLiteral("view"), view}, {QStringLiteral("on"), on}});
}

std::optional<CameraViewEvent> CameraViews::viewEventOf(const QVariantMap& map) {
    const QVariant view = map.value(QStringLiteral("view"));
    // A missing key gives an invalid QVariant, which fails this check too.
    if (!isViewInteger(view))
        return std::nullopt;
    CameraViewEvent event;
    event.view = view.toInt();
    const QVariant width = map.value(QStringLiteral("w"));
    const QVariant height = map.value(QStringLiteral("h"));
    // A size that is missing or not a number counts as 0 and does not spoil the report.
    event.width = isViewNumber(width) ? width.toInt() : 0;
    event.height = isViewNumber(height) ? height.toInt() : 0;
    if (const QVariant error = map.value(QStringLiteral("error")); error.typeId() == QMetaType::QString)
        event.error = error.toString();
    if (const QVariant decode = map.value(QStringLiteral("decodeMs")); isViewNumber(decode))
        event.decodeMs = decode.toDouble();
    if (const QVariant preview = map.value(QStringLiteral("preview")); preview.typeId() == QMetaType::QByteArray)
        event.preview = preview.toByteArray();
    return event;
}

void CameraViews::event(const QVariant& event) {
    if (event.typeId() != QMetaType::QVariantMap)
        return;
    const QVariantMap map = event.toMap();
    // A view's map is emitted twice, first parsed and then raw, so a listener to both signals must
    // expect the same event on each.
    if (const std::optional<CameraViewEvent> report = viewEventOf(map))
        emit viewEvent(*report);
    emit hostEvent(map);
}

} // namespace parvolan
