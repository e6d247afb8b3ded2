#pragma once

#include "host/quiet_air/quiet_air_installer.h"

#include <QObject>
#include <QSocketNotifier>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

namespace parvolan {

// The host's side of the quiet helper: while the fast datagram road is busy it holds a
// connection to the helper's socket, which is the request to keep the wireless interface quiet;
// closing it is the release. It installs the helper once, asking the administrator, when the
// build carries it and it is missing, and remembers a dismissed automatic prompt so the person
// is not asked again. Everything runs on the main thread.
class QuietAir : public QObject {
public:
    using Log = std::function<void(const QString&)>;

    struct Options {
        QString socketPath;
        Log log;
        std::chrono::milliseconds installAfter{1000};
        std::chrono::milliseconds retryAfter{2000};
        std::chrono::milliseconds reconnectAfter{1000};
    };

    // The defaults of the installed helper's socket; the installer tells the state and installs.
    static Options defaults();

    QuietAir(Options options, QuietAirInstaller& installer, QObject* parent = nullptr);
    ~QuietAir() override;

    // The fast road's busy report: true when its first listener or sender is made, false when
    // its last one goes.
    void hold(bool want);
    // "ready", "missing" or "unsupported".
    QString state() const;
    // `asked` when the person asked for it; false for the automatic install that `hold` starts.
    // `done` hears whether the helper was installed.
    void install(bool asked, std::function<void(bool installed)> done);

    // Whether the connection (the hold) is open now.
    bool holding() const { return m_fd >= 0; }

private:
    void open();
    void close();
    void log(const QString& line) const;
    void finishInstall(bool asked, const QuietAirInstaller::Outcome& outcome, const std::function<void(bool)>& done);

    Options m_options;
    QuietAirInstaller& m_installer;
    bool m_wanted = false;
    int m_fd = -1;
    std::unique_ptr<QSocketNotifier> m_watch;
    bool m_asking = false;
};

} // namespace parvolan
