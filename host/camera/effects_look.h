#pragma once

#include <QMap>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>

namespace parvolan::camera {

// How a watched camera's picture is to look here: the studio's choices as the library sends them
// (a map of plain values). Reading never fails: a key that is missing or of another type keeps
// its default, and the strengths and adjustments are held to the ranges the library writes them
// in, so a sender can never put the pipeline into a state it does not know.
struct EffectsLook {
    std::optional<bool> mirror;
    bool flip = false;
    int turns = 0;
    QString filter = QStringLiteral("none");
    double amount = 1.0;
    QMap<QString, double> adjust;
    double touchUp = 0.0;
    QString background = QStringLiteral("off");
    double backgroundAmount = 0.6;
    QString scene = QStringLiteral("aurora");
    std::uint32_t color = 0xFF00B140u;
    std::optional<QString> photo;
    QString sticker = QStringLiteral("none");
    QString name;
    QString title;
    QString tag = QStringLiteral("glass");
    bool clock = false;
    QString border = QStringLiteral("none");
    bool autoFrame = false;

    // An absent value or one that is not a map gives the default look.
    static EffectsLook fromMap(const QVariant& json);

    // Whether anything beyond turning and mirroring is drawn: only then does the pipeline leave
    // its fast path for good, work at a reduced size under load and time its renders.
    bool hasEffects() const;
    // Whether the face or person analysis has anything to do for this look.
    bool wantsAnalysis() const;
    bool wantsMask() const { return background != QLatin1String("off"); }
    bool wantsLandmarks() const { return sticker != QLatin1String("none") || touchUp > 0; }
    bool wantsFaces() const { return wantsLandmarks() || autoFrame; }
};

} // namespace parvolan::camera
