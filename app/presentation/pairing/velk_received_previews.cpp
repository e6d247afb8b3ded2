#include "app/presentation/pairing/velk_received_previews.h"

#include "app/presentation/pairing/pairing_context.h"
#include "app/services/playback/playback_intent.h"

namespace parvolan {

VelkReceivedPreviews::VelkReceivedPreviews(QObject* parent)
    : VelkReceivedPreviews(PairingContext::current().links, parent) {}

VelkReceivedPreviews::VelkReceivedPreviews(DeviceLinks* links, QObject* parent)
    : QObject(parent)
    , m_links(links) {
    // Without device links in this run (a test of other pages), nothing is ever shown here.
    if (!links)
        return;
    const QPointer<VelkReceivedPreviews> self(this);
    links->showPreviewsWith(this, [self](QString file, QJsonObject playback) {
        return self ? self->show(std::move(file), playback) : previewNotShown(PreviewFeature::kNotInFront);
    });
}

VelkReceivedPreviews::~VelkReceivedPreviews() {
    if (m_links)
        m_links->stopShowingPreviews(this);
    end();
}

PreviewLaunch VelkReceivedPreviews::show(QString file, const QJsonObject& playback) {
    // Refused whole when out of range, never clamped: the sender hears why.
    std::optional<PlaybackIntent> intent;
    try {
        intent = PlaybackIntent::fromJson(playback);
    } catch (const PlaybackIntentFormatError& e) {
        return previewNotShown(QString::fromUtf8(e.what()));
    }
    end();
    m_shown = Shown{std::move(file), intent->toJson().toVariantMap(), {}};
    emit changed();
    return m_shown->launch;
}

void VelkReceivedPreviews::opened() {
    if (m_shown)
        m_shown->launch.opened.complete();
}

void VelkReceivedPreviews::failed(const QString& error) {
    if (m_shown && !m_shown->launch.opened.isCompleted())
        m_shown->launch.opened.completeError(std::make_exception_ptr(std::runtime_error(error.toStdString())));
}

void VelkReceivedPreviews::closed() {
    if (!m_shown)
        return;
    end();
    emit changed();
}

void VelkReceivedPreviews::end() {
    if (!m_shown)
        return;
    Shown shown = std::exchange(m_shown, std::nullopt).value();
    // An open that never came up is a refusal; one that did stays done.
    shown.launch.opened.completeError(std::make_exception_ptr(std::runtime_error("Viewer closed before playback started")));
    shown.launch.closed.complete();
}

} // namespace parvolan
