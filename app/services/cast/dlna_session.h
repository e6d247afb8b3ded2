#pragma once

#include "app/services/cast/cast_target.h"
#include "app/services/cast/dlna_documents.h"

#include <QTimer>

#include <memory>

namespace parvolan {

// Plays one media address on one DLNA renderer. Renderers tell nothing by themselves, so the
// owner calls refresh() now and then and the status follows the renderer's transport state.
class DlnaSession : public CastSession {
    Q_OBJECT
public:
    struct Options {
        WallClock clock = systemWallClock();
        Millis descriptionLimit{6'000};
        // After Play, how often and how long the renderer is asked whether it has loaded the
        // media, so a start past the beginning is sought as soon as the renderer can take it
        // rather than at the owner's next refresh, seconds into the media. Zero: not watched.
        Millis startWatchEvery{200};
        Millis startWatchFor{8'000};
    };
    struct Media {
        Millis startAt{0};
        bool autoplay = true;
        QString contentType = {};
        QString mediaAddress = {};
        bool muteThere = false;
        QString title = {};
    };

    // Reads the renderer's description again and hands it the media. Raises CastFailed.
    static Task<std::unique_ptr<DlnaSession>> start(CastTarget target, Media media, Options options);
    ~DlnaSession() override;

    Task<void> play() override;
    Task<void> pause() override;
    Task<void> seek(Millis position) override;
    Task<void> stop() override;
    Task<void> setMuted(bool muted) override;
    Task<void> refresh() override;

private:
    struct State;
    DlnaSession(std::shared_ptr<State> state, WallClock clock);
    static Task<void> load(std::shared_ptr<State> state, Media media);
    static Task<void> refreshWith(std::shared_ptr<State> state);
    static Task<void> mute(std::shared_ptr<State> state, bool muted);
    static Task<void> seekOnceLoaded(std::shared_ptr<State> state);
    void watchStart(Millis every, Millis limit);
    void end(const std::optional<QString>& error);

    std::shared_ptr<State> m_state;
    QTimer m_startWatch;
};

} // namespace parvolan
