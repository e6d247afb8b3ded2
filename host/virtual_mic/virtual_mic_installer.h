#pragma once

// Installs the virtual microphone program as a per-user service on request ("installVirtualMic"),
// waits until its four devices appear, and tells the virtual microphone's state for "status".
// Installing needs no root: the program is copied into the user's data folder and started by the
// user's own service manager, so there is no administrator prompt and "cancelled" never arises.
//
// Capture permission on Linux: no system service asks the user before a program records the
// microphone or the desktop's sound, so both permissions read "granted"; a sandboxed build
// (Flatpak) reaches devices through the desktop portal, which asks on its own.

#include "host/virtual_mic/mic_service.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan::virtual_mic {

// The four devices' node names, in checking order; the host treats the microphone as there only
// when all four are.
inline const QStringList& virtualDeviceNames() {
    static const QStringList names{QStringLiteral("app.kemtal.parvolan.mic"), QStringLiteral("app.kemtal.parvolan.mic.feed"),
                                   QStringLiteral("app.kemtal.parvolan.speaker"),
                                   QStringLiteral("app.kemtal.parvolan.speaker.tap")};
    return names;
}

struct InstallError {
    QString code; // "missing", "install_failed", "not_loaded"
    QString message;
};

class VirtualMicInstaller : public QObject {
public:
    struct Options {
        // The copy this build carries (beside the host's executable), and where it is installed.
        QString carriedProgram;
        QString installedProgram;
        // The sound server's node names now, none without a server; blocks briefly (a worker's).
        std::function<std::optional<QStringList>()> nodeNames;
        std::function<std::unique_ptr<MicService>()> service = makeMicService;
        int waitTries = 20;
        int waitIntervalMs = 500;
    };

    // The carried copy beside the running executable; the installed one in the user's data folder.
    static QString defaultCarriedProgram();
    static QString defaultInstalledProgram();

    explicit VirtualMicInstaller(Options options, QObject* parent = nullptr);
    ~VirtualMicInstaller() override;

    // "ready", "update", "missing" or "unsupported" (reads the registry: briefly blocking).
    QString state() const;
    // Replies with no error once the four devices are there, else with what went wrong.
    using Reply = std::function<void(std::optional<InstallError>)>;
    void install(Reply reply);

    // Whether the installed copy is byte for byte the carried one (true when none is carried).
    bool installedIsCurrent() const;

private:
    struct State;
    void waitForDevices(int tries, Reply reply);
    static std::optional<QString> installNow(const Options& options);

    std::shared_ptr<State> m_state;
};

} // namespace parvolan::virtual_mic
