#pragma once

#include "app/services/live/live_feature.h"

#include <QObject>
#include <QStringList>

#include <memory>

namespace parvolan {

// The one registry of what is live with each device. Live features register here; the device
// tray, hero and live line read it and "stop everything" stops them all. It keeps no state of
// its own beyond the list of features: every answer is asked of them.
class LiveThings : public QObject {
    Q_OBJECT
public:
    explicit LiveThings(QObject* parent = nullptr);
    ~LiveThings() override;

    // Features stop in the order they join: the composition root adds sound before the
    // picture features, so a device's sound goes quiet first.
    void add(std::shared_ptr<LiveFeature> feature);

    // A device's abilities, in tile order; `kind` as for `LiveFeature::abilities`.
    QList<LiveAbility> abilities(const QString& device, const QString& kind = QStringLiteral("phone")) const;
    // Hands a click to the feature that offers the ability; nothing when none does.
    void act(DeviceAbility ability, const QString& device, const QString& name, const QString& kind);
    // Hands a failed ability's fix to the feature that offers the ability.
    void openFix(DeviceAbility ability, const QString& device, const QString& kind, const QString& fix);
    // What this computer lends the device, less those a tile in `shown` already shows.
    QList<LiveLend> lendsTo(const QString& device, const QList<DeviceAbility>& shown) const;
    // The short names of every device with something live, each once, first mention first.
    QStringList liveNames() const;
    // What the features add to the live line, in the order they joined; none empty.
    QStringList lineNotes() const;
    // The live level of an audio point, as the feature that knows it says; 0 when none does.
    double level(const QString& levelId) const;
    // Stops every feature, one after another; a feature that fails to stop is logged and the
    // others still stop.
    Task<void> stopEverything();

signals:
    void changed();
    // A feature's levels moved.
    void levelsChanged();

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// A maker's name in front of a model of three words or more is dropped: "Samsung Galaxy S23"
// is "Galaxy S23". Any other name is kept as it was given.
QString shortDeviceName(const QString& name);

} // namespace parvolan
