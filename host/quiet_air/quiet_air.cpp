#include "host/quiet_air/quiet_air.h"

#include "host/quiet_air/quiet_air_installer.h"
#include "quiet/quiet_helper.h"

#include <QPointer>
#include <QSettings>
#include <QTimer>

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace parvolan {

namespace {

const QString kDeclinedKey = QStringLiteral("VelkQuietDeclined");

} // namespace

QuietAir::Options QuietAir::defaults() {
    Options options;
    options.socketPath = QString::fromLatin1(quiet::kDefaultSocketPath);
    return options;
}

QuietAir::QuietAir(Options options, QuietAirInstaller& installer, QObject* parent)
    : QObject(parent), m_options(std::move(options)), m_installer(installer) {}

QuietAir::~QuietAir() {
    close();
}

void QuietAir::log(const QString& line) const {
    if (m_options.log)
        m_options.log(line);
}

QString QuietAir::state() const {
    return m_installer.state();
}

void QuietAir::hold(bool want) {
    if (want == m_wanted)
        return;
    m_wanted = want;
    log(QStringLiteral("VelkAudio quiet Wi-Fi ") + (want ? QStringLiteral("wanted") : QStringLiteral("let go")));
    if (!want) {
        close();
        return;
    }
    if (state() == QLatin1String("ready")) {
        open();
        return;
    }
    if (QSettings().value(kDeclinedKey, false).toBool() || m_asking)
        return;
    m_asking = true;
    // A moment's wait, so a road that is gone again at once never brings up the prompt. The timer
    // ends with this object.
    QTimer::singleShot(m_options.installAfter, this, [this] {
        m_asking = false;
        if (!m_wanted)
            return;
        install(false, [this](bool installed) {
            if (installed)
                open();
        });
    });
}

void QuietAir::open() {
    if (!m_wanted || m_fd >= 0)
        return;
    const QByteArray path = m_options.socketPath.toUtf8().left(int(quiet::kMaxSocketPath));
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return; // no hold until the road is next wanted
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // A local stream socket connects at once or fails at once, even without blocking.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        QTimer::singleShot(m_options.retryAfter, this, [this] { open(); });
        return;
    }
    m_fd = fd;
    log(QStringLiteral("VelkAudio quiet Wi-Fi held"));
    m_watch = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    connect(m_watch.get(), &QSocketNotifier::activated, this, [this, fd] {
        char discard[64];
        const ssize_t got = recv(fd, discard, sizeof discard, MSG_DONTWAIT);
        if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)))
            return;
        // The helper ended the hold (it stopped, or it refused this connection): ask again soon.
        close();
        QTimer::singleShot(m_options.reconnectAfter, this, [this] { open(); });
    });
}

void QuietAir::close() {
    m_watch.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void QuietAir::install(bool asked, std::function<void(bool)> done) {
    if (!m_installer.canInstall()) {
        done(false);
        return;
    }
    // The installer may answer after this client is gone: then nobody is told.
    m_installer.install([self = QPointer<QuietAir>(this), asked, done = std::move(done)](QuietAirInstaller::Outcome outcome) {
        if (!self)
            return;
        self->finishInstall(asked, outcome, done);
    });
}

void QuietAir::finishInstall(bool asked, const QuietAirInstaller::Outcome& outcome, const std::function<void(bool)>& done) {
    if (!outcome.installed) {
        // Only a prompt that came unasked is not shown again; one the person asked for is theirs.
        if (outcome.dismissed && !asked)
            QSettings().setValue(kDeclinedKey, true);
        log(QStringLiteral("VelkAudio quiet Wi-Fi not installed: ") + outcome.info);
        done(false);
        return;
    }
    QSettings().remove(kDeclinedKey);
    log(QStringLiteral("VelkAudio quiet Wi-Fi installed"));
    done(true);
}

} // namespace parvolan
