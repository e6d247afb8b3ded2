#include "host/virtual_mic/virtual_mic_channel.h"

#include "host/audio/audio_devices.h"
#include "host/audio/sound_server.h"
#include "host/velk_audio.h"

#include <mutex>

namespace parvolan::virtual_mic {

// The installer asks for the device names on its workers; they may still be running when the
// channel ends, so they reach the registry view through this, which the channel closes first.
struct VirtualMicChannel::Names {
    std::mutex lock;
    sound::AudioDevices* devices = nullptr;

    std::optional<QStringList> read() {
        std::lock_guard guard(lock);
        if (!devices)
            return std::nullopt;
        QStringList names;
        for (const sound::AudioDevices::Device& device : devices->list())
            names.append(device.name);
        return names;
    }
    void close() {
        std::lock_guard guard(lock);
        devices = nullptr;
    }
};

VirtualMicChannel::VirtualMicChannel(VelkAudio& audio, VirtualMicInstaller::Options options)
    : m_names(std::make_shared<Names>()) {
    m_names->devices = &audio.devices();
    if (options.carriedProgram.isEmpty())
        options.carriedProgram = VirtualMicInstaller::defaultCarriedProgram();
    if (options.installedProgram.isEmpty())
        options.installedProgram = VirtualMicInstaller::defaultInstalledProgram();
    options.nodeNames = [names = m_names] { return names->read(); };
    m_installer = std::make_shared<VirtualMicInstaller>(std::move(options));

    const std::weak_ptr<VirtualMicInstaller> weak = m_installer;
    sound::SoundServer* const server = &audio.server();
    audio.addStatus(QStringLiteral("virtualMic"), [weak, server]() -> QVariant {
        const auto installer = weak.lock();
        // Without a sound server no device can be published, whatever is installed. The status is
        // read once the channel's connection has been tried.
        if (!installer || !server->connected())
            return QStringLiteral("unsupported");
        return installer->state();
    });
    audio.addMethod(QStringLiteral("installVirtualMic"), [weak, server](const QVariantMap&, const toolkit::MethodResult& result) {
        const auto installer = weak.lock();
        if (!installer) {
            result.error(QStringLiteral("install_failed"), QStringLiteral("Could not install"));
            return;
        }
        // The devices are listened for on the channel's connection, made (or tried) first.
        server->whenConnected([weak, result](bool) {
            const auto live = weak.lock();
            if (!live) {
                result.error(QStringLiteral("install_failed"), QStringLiteral("Could not install"));
                return;
            }
            live->install([result](std::optional<InstallError> error) {
                if (error)
                    result.error(error->code, error->message);
                else
                    result.success(true);
            });
        });
    });
}

VirtualMicChannel::~VirtualMicChannel() {
    m_names->close();
}

} // namespace parvolan::virtual_mic
