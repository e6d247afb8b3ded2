#include "app/presentation/pairing/velk_received_previews.h"

#include "app/presentation/pairing/pairing_context.h"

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
    links->showPreviewsWith(this, [self](QString file, QJsonObject) {
        return self ? self->show(std::move(file)) : previewNotShown(PreviewFeature::kNotInFront);
    });
}

VelkReceivedPreviews::~VelkReceivedPreviews() {
    if (m_links)
        m_links->stopShowingPreviews(this);
    end();
}

PreviewLaunch VelkReceivedPreviews::show(QString file) {
    end();
    m_shown = Shown{std::move(file), {}};
    emit changed();
    return m_shown->launch;
}

void VelkReceivedPreviews::opened() {
    if (m_shown)
        m_shown->launch.opened.complete();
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
