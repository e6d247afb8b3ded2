#pragma once

#include "host/video_thumbnail_channel.h"
#include "toolkit/capture_tap.h"
#include "toolkit/engine.h"
#include "toolkit/messenger.h"
#include "toolkit/texture_registry.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

namespace parvolan {

class MainWindow;

// The argument the login autostart entry passes: the session started the application, so its
// window stays hidden until the user asks for it.
inline constexpr const char* kStartedAtLoginArgument = "--started-at-login";

// The host's start-up: the main window, then every native feature with its channels in their
// fixed order, then the window's own channel, then the application library.
class HostApplication : public QObject {
    Q_OBJECT
public:
    // `step` hears the name of each thing as it is made, in order (tests and diagnostics).
    using StepObserver = std::function<void(const QString&)>;

    HostApplication(QStringList arguments, toolkit::LibraryEntry entry, StepObserver step = {});
    ~HostApplication() override;

    // What the status menu's quit does; set before `start`.
    void setQuitRequest(std::function<void()> quit);

    // Runs the start-up; answers 0 on success, else the exit code for the process.
    int start();

    // Another start of the program asked for the window: show it and give it the keyboard, also
    // when this run started hidden at login.
    void reopen();

    // Writes what the host keeps in memory (the window's frame); part of the way out.
    void flushSettings();

    MainWindow& window();
    toolkit::Messenger& messenger();
    bool startedAtLogin() const;

private:
    void note(const QString& step) const;

    QStringList m_arguments;
    toolkit::LibraryEntry m_entry;
    StepObserver m_step;
    std::function<void()> m_quit;
    // Before the messenger and the window: the features and the library draw from it to the end.
    std::unique_ptr<toolkit::TextureRegistry> m_textures;
    std::unique_ptr<toolkit::CaptureTap> m_captureTap;
    std::unique_ptr<toolkit::Messenger> m_messenger;
    std::unique_ptr<MainWindow> m_window;
    std::unique_ptr<VideoThumbnailChannel> m_videoThumbnails;
    toolkit::EngineHandle m_engine;
};

} // namespace parvolan
