#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <cstdint>
#include <span>

namespace parvolan {

// The level meters of the device pages, by point key ("<device>/<kind>"). A frame raises a
// point's level at once and lets it fall by a fifth per frame; every publication hands the pages
// a copy and lets the stored levels fall further, so a point that went quiet sinks away.
class SoundLevels : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // The level of one frame of `samples` at `key`: max(its level, 0.8 x the stored level).
    void meter(const QString& key, std::span<const std::int16_t> samples);
    // A level measured elsewhere (the host's player of a fast stream), kept the same way.
    void raise(const QString& key, double level);
    // Hands the pages every stored level, then lets each fall to 0.7 of itself.
    void publish();
    // Nothing plays any more: no level is kept and the pages see none.
    void clear();

    double stored(const QString& key) const { return m_levels.value(key, 0.0); }
    const QHash<QString, double>& published() const { return m_published; }

signals:
    void changed();

private:
    QHash<QString, double> m_levels;
    QHash<QString, double> m_published;
};

} // namespace parvolan
