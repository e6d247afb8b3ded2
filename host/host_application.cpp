#include "host/host_application.h"

#include "host/main_window.h"
#include "host/native_registry.h"

#include <QSettings>

namespace parvolan {

HostApplication::HostApplication(QStringList arguments, toolkit::LibraryEntry entry, StepObserver step)
    : m_arguments(std::move(arguments))
    , m_entry(entry)
    , m_step(std::move(step))
    , m_textures(std::make_unique<toolkit::TextureRegistry>())
    , m_captureTap(std::make_unique<toolkit::CaptureTap>())
    , m_messenger(std::make_unique<toolkit::Messenger>()) {}

HostApplication::~HostApplication() {
    // Hidden while everything the library hung on it is still whole: the library watches the
    // window's visibility and walks its items when it goes away.
    if (m_window)
        m_window->hide();
}

void HostApplication::note(const QString& step) const {
    if (m_step)
        m_step(step);
}

bool HostApplication::startedAtLogin() const {
    return m_arguments.contains(QLatin1String(kStartedAtLoginArgument));
}

void HostApplication::setQuitRequest(std::function<void()> quit) {
    m_quit = std::move(quit);
}

void HostApplication::reopen() {
    if (m_window)
        m_window->reveal(true);
}

void HostApplication::flushSettings() {
    if (m_window)
        m_window->flushSettings();
}

MainWindow& HostApplication::window() {
    return *m_window;
}

toolkit::Messenger& HostApplication::messenger() {
    return *m_messenger;
}

int HostApplication::start() {
    // The engine's messenger (made with the host) and the window the library draws into come first.
    m_window = std::make_unique<MainWindow>(std::make_unique<QSettings>());
    note(QStringLiteral("window"));

    // Every native feature, in its fixed order, before the window's own channel.
    VelkNative::registerAll({m_messenger->hostEnd(), *m_window, m_quit, m_textures.get(), m_captureTap.get()}, [this](const QString& name) { note(name); });
    m_window->openChannel(m_messenger->hostEnd());
    note(QStringLiteral("parvolan/window"));
    // The older picture channel comes with the end of launching, before the library runs.
    m_videoThumbnails = std::make_unique<VideoThumbnailChannel>(m_messenger->hostEnd());
    note(QStringLiteral("native_video_thumbnail"));

    // Finished launching: the library runs with the channels already in place.
    if (!m_entry)
        return 1;
    QStringList libraryArguments = m_arguments.mid(1);
    libraryArguments.removeAll(QLatin1String(kStartedAtLoginArgument));
    m_engine = {&m_messenger->libraryEnd(), m_window.get(), libraryArguments, m_textures.get(), m_captureTap.get()};
    const int status = m_entry(&m_engine);
    note(QStringLiteral("library"));
    if (status != 0)
        return status;

    if (startedAtLogin()) {
        note(QStringLiteral("hidden at login"));
        return 0;
    }
    m_window->reveal(true);
    note(QStringLiteral("shown"));
    return 0;
}

} // namespace parvolan
