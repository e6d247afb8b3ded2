#pragma once

// The virtual microphone on the host audio channel: "installVirtualMic" installs the program and
// answers once its four devices are there (or with the installer's error), and the "virtualMic"
// entry of "status" is the installer's state. Which devices exist is read from the channel's own
// registry view, which is kept in memory, so "status" never waits on the sound server.

#include "host/virtual_mic/virtual_mic_installer.h"

#include <memory>

namespace parvolan {

class VelkAudio;

namespace virtual_mic {

class VirtualMicChannel {
public:
    // `options.nodeNames` is filled here; an empty `carriedProgram` or `installedProgram` means
    // the installer's own default locations.
    VirtualMicChannel(VelkAudio& audio, VirtualMicInstaller::Options options);
    ~VirtualMicChannel();
    VirtualMicChannel(const VirtualMicChannel&) = delete;
    VirtualMicChannel& operator=(const VirtualMicChannel&) = delete;

private:
    struct Names;
    std::shared_ptr<Names> m_names;
    std::shared_ptr<VirtualMicInstaller> m_installer;
};

} // namespace virtual_mic
} // namespace parvolan
