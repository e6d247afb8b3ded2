#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace parvolan {

// Installs the quiet helper as a system service with one administrator prompt: pkexec runs the
// copy this build carries, with a fixed argument list, and that copy puts itself and its unit in
// place. No shell reads a line of ours. Also tells whether the helper is installed, can be, or
// cannot be on this system.
class QuietAirInstaller : public QObject {
public:
    struct Options {
        // The copy beside the host's executable, and where the install puts it.
        QString carriedHelper;
        QString installedHelper;
        // Found on the search path when run; none means no administrator prompt here.
        QString pkexec = QStringLiteral("pkexec");
        // Present while systemd manages the system: only then can a service be installed.
        QString systemdRunning = QStringLiteral("/run/systemd/system");
        // The interface the installed helper holds; looked up in the kernel's list, never a path.
        QString interface;
        // The SHA-256 (lowercase hex) of the helper this build ships: a carried copy with any
        // other digest is never run as root.
        QByteArray shippedDigest;
    };

    struct Outcome {
        bool installed = false;
        // The person closed the administrator prompt instead of answering it.
        bool dismissed = false;
        QString info; // what went wrong, for the log
    };

    static Options defaults();

    explicit QuietAirInstaller(Options options, QObject* parent = nullptr);

    // "ready", "missing" or "unsupported", looked up afresh each time.
    QString state() const;
    // Whether this build carries the helper, this system can take it, and the interface it would
    // hold is here.
    bool canInstall() const;
    // Runs the install without blocking; `done` hears how it ended, on this object's thread. A call
    // while an install runs joins it: the person sees one administrator prompt, not one per call.
    // The carried copy is checked first: one that is not the shipped helper, or that someone
    // other than its owner could change, is refused before any prompt.
    void install(std::function<void(Outcome)> done);

    // Why the file at `path` must not be installed as the helper with `digest`; none when it may.
    // Reads the file: run it off the event loop.
    static std::optional<QString> refusalOf(const QString& path, const QByteArray& digest);

private:
    QString pkexecPath() const;
    void runPkexec();
    void finish(const Outcome& outcome);

    Options m_options;
    // Everyone waiting for the install that runs; empty while none runs.
    std::vector<std::function<void(Outcome)>> m_waiting;
};

} // namespace parvolan
