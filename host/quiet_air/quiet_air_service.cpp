/*
 * Ties the helper's client and installer to the audio channel. Busy reports travel through the
 * application's event queue into the client's hold, while channel requests read its state or start
 * an install. Both routes need an instance already owned by a shared pointer, as `make` returns.
 */
#include "host/quiet_air/quiet_air_service.h"

#include "host/velk_audio.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace parvolan {

QuietAirService::QuietAirService(QuietAirInstaller::Options installer, QuietAir::Options client)
    : m_installer(std::move(installer)), m_air(std::move(client), m_installer) {}

std::shared_ptr<QuietAirService> QuietAirService::make(QuietAir::Log log) {
    QuietAir::Options client = QuietAir::defaults();
    client.log = std::move(log);
    return std::make_shared<QuietAirService>(QuietAirInstaller::defaults(), std::move(client));
}

std::function<void(bool)> QuietAirService::busyReport() {
    return [weak = weak_from_this()](bool busy) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, busy] {
                // A report still queued when the service goes finds nothing to lock and is
                // dropped.
                if (const auto service = weak.lock())
                    service->m_air.hold(busy);
            },
            Qt::QueuedConnection);
    };
}

void QuietAirService::joinTo(VelkAudio& audio) {
    const std::shared_ptr<QuietAirService> self = shared_from_this();
    audio.addStatus(QStringLiteral("quietAir"), [self] { return QVariant(self->m_air.state()); });
    audio.addMethod(QStringLiteral("installQuietAir"), [self](const QVariantMap&, const toolkit::MethodResult& result) {
        // `true` marks the install as asked for, so dismissing this prompt does not stop later
        // automatic ones.
        self->m_air.install(true, [result](bool installed) {
            if (installed)
                result.success(true);
            else
                result.error(QStringLiteral("install_failed"), QStringLiteral("Parvolan Quiet was not installed"));
        });
    });
}

} // namespace parvolan
