#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

#include <functional>

namespace parvolan {

// One running Parvolan per user. The first start takes a lock in the user's private runtime
// folder and listens beside it; a later start finds the lock taken, asks the running one to show
// its window and ends, so two processes never write the same settings over each other.
class SingleInstance : public QObject {
    Q_OBJECT
public:
    enum class Claim {
        First,       // this process is the one instance: it listens for later starts
        HandedOver,  // another instance runs and was asked to show its window
        Failed,      // another instance holds the lock but did not answer, or the folder is unusable
    };

    // `folder` holds the lock file and the socket; it is made private (0700) when missing.
    explicit SingleInstance(QString folder = defaultFolder());
    ~SingleInstance() override;

    // Takes the lock atomically, or hands over to its holder. A holder that is still starting
    // gets until `waitMs` to open its socket.
    Claim claim(int waitMs = 5000);

    // What the first instance does when a later start asks for the window. A request that
    // arrives before this is set is kept and delivered when it is.
    void setOnReopen(std::function<void()> reopen);

    // $XDG_RUNTIME_DIR/parvolan, else $XDG_CACHE_HOME/parvolan/tmp.
    static QString defaultFolder();

    static constexpr const char* kReopen = "reopen";

private:
    bool makePrivateFolder() const;
    bool listen();
    Claim handOver(int waitMs);
    void readRequest(class QLocalSocket* socket);
    void reopen();

    QString m_folder;
    int m_lockFd = -1;
    QLocalServer m_server;
    std::function<void()> m_onReopen;
    bool m_reopenPending = false;
};

} // namespace parvolan
