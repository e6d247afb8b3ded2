#pragma once

#include "host/camera/effects_look.h"
#include "host/camera/face_finder.h"
#include "host/camera/look_stages.h"
#include "host/camera/look_thumbnails.h"
#include "host/camera/looks/camera_art.h"

#include <QImage>
#include <QPointF>
#include <QString>
#include <QTime>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan::camera {

// One view's effects pipeline: a decoded camera picture in, the picture that is shown, offered
// to other programs and recorded out. It turns the picture upright, mirrors or flips it, touches
// up and warps the faces, puts the background behind the person, applies the tune sliders and the
// look's colour filter, draws the stickers, follows the faces and draws the overlays; a look with
// nothing to draw hands the camera's own picture through untouched.
// `render` runs on one drawing thread; the look, `toCamera` and the thumbnails may be reached
// from the channel's thread at the same time.
class CameraEffects {
public:
    struct Parts {
        // Empty: no faces are looked for (and no person mask is made).
        std::shared_ptr<FaceFinder> faces;
        FilterCatalogue filters = FilterCatalogue::standard();
        // Seconds on a steady clock; empty: the system's.
        std::function<double()> now;
        // Where looks' background photos must lie; empty: the camera files' folder.
        QString backgrounds;
        std::function<void(const QString&)> log;
        // The looks' drawn pictures, shared by every view; empty: this pipeline's own.
        std::shared_ptr<CameraArt> art;
        // The wall-clock time a clock overlay shows; empty: the system's.
        std::function<QTime()> timeOfDay;
    };

    explicit CameraEffects(Parts parts);
    ~CameraEffects();
    CameraEffects(const CameraEffects&) = delete;
    CameraEffects& operator=(const CameraEffects&) = delete;

    void setLook(const EffectsLook& look);
    EffectsLook look() const;

    // `turns`: quarter turns the sender reports (clockwise); `facing`: a front camera's picture.
    // Nothing when no output picture could be had (every pooled one is still held elsewhere).
    std::optional<QImage> render(const QImage& picture, int turns, bool facing);

    // A point of the shown picture (0..1, from the top left) in the camera's own picture;
    // nothing before the first picture.
    std::optional<QPointF> toCamera(double x, double y) const;

    // The filter strip of the next rendered picture (Parts: look thumbnails).
    void thumbs(LookThumbnails::Done done);

    double workScale() const;
    // For tests and benches: waits until no face analysis is in flight.
    bool waitForAnalysis(int ms) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

} // namespace parvolan::camera
