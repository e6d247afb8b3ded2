#pragma once

// How the virtual microphone program runs as a per-user service: a systemd user unit where the
// user has a systemd instance, else an XDG autostart entry (started here at once, and by the
// desktop at each login). Neither needs root. Every command is an argument list, never a shell
// line. These block on short child processes: call them from a worker.

#include <QString>

#include <memory>

namespace parvolan::virtual_mic {

class MicService {
public:
    virtual ~MicService() = default;
    // Whether the entry that starts the program exists.
    virtual bool isInstalled() const = 0;
    // Writes the entry for `program` (the installed copy).
    virtual bool write(const QString& program, QString* error) = 0;
    // Starts the program, restarting it when it already runs (a new copy takes over).
    virtual bool restart(const QString& program, QString* error) = 0;
    virtual bool stop(const QString& program, QString* error) = 0;
};

// $XDG_RUNTIME_DIR/parvolan-mic.lock: the program's one-instance lock, holding its PID.
QString micLockPath();

class SystemdUserService final : public MicService {
public:
    // $XDG_CONFIG_HOME/systemd/user/parvolan-mic.service
    static QString unitPath();
    // The unit's text for `program`, quoted as systemd reads ExecStart.
    static QByteArray unitText(const QString& program);
    // Whether this session has a user systemd to talk to.
    static bool available();

    bool isInstalled() const override;
    bool write(const QString& program, QString* error) override;
    bool restart(const QString& program, QString* error) override;
    bool stop(const QString& program, QString* error) override;

private:
    static bool systemctl(const QStringList& arguments, QString* error);
};

class AutostartService final : public MicService {
public:
    // $XDG_CONFIG_HOME/autostart/parvolan-mic.desktop
    static QString entryPath();
    static QByteArray entryText(const QString& program);

    bool isInstalled() const override;
    bool write(const QString& program, QString* error) override;
    bool restart(const QString& program, QString* error) override;
    bool stop(const QString& program, QString* error) override;
};

// The user systemd's unit where there is one, else the autostart entry.
std::unique_ptr<MicService> makeMicService();

} // namespace parvolan::virtual_mic
