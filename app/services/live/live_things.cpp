/*
 * Merges what the registered live features offer into single answers for the views, and routes
 * clicks back to them. Each query walks the feature list and asks again, so nothing is cached and
 * an answer is as fresh as the features' own state. Features report through their signals, which
 * are passed on as the registry's own, and a view then asks anew. The order of joining runs
 * through it all: it settles which feature takes a click, whose name for a device is used and who
 * stops first.
 */
#include "app/services/live/live_things.h"

#include "app/core/log/logging_service.h"

#include <QRegularExpression>

#include <algorithm>
#include <vector>

namespace parvolan {

// There is no default label, so a compiler can warn when a new enumerator has no name here; a
// value outside the enum gives an empty string.
QString deviceAbilityName(DeviceAbility ability) {
    switch (ability) {
    case DeviceAbility::Screen: return QStringLiteral("screen");
    case DeviceAbility::Camera: return QStringLiteral("camera");
    case DeviceAbility::Speaker: return QStringLiteral("speaker");
    case DeviceAbility::Hear: return QStringLiteral("hear");
    case DeviceAbility::Mic: return QStringLiteral("mic");
    case DeviceAbility::LendMic: return QStringLiteral("lendMic");
    case DeviceAbility::Notices: return QStringLiteral("notices");
    case DeviceAbility::Messages: return QStringLiteral("messages");
    case DeviceAbility::Calls: return QStringLiteral("calls");
    }
    return {};
}

QString soundToneName(SoundTone tone) {
    switch (tone) {
    case SoundTone::Sound: return QStringLiteral("sound");
    case SoundTone::Mic: return QStringLiteral("mic");
    case SoundTone::Camera: return QStringLiteral("camera");
    }
    return {};
}

struct LiveThings::State {
    std::vector<std::shared_ptr<LiveFeature>> features;
};

LiveThings::LiveThings(QObject* parent) : QObject(parent), m_state(std::make_shared<State>()) {}

LiveThings::~LiveThings() = default;

void LiveThings::add(std::shared_ptr<LiveFeature> feature) {
    if (!feature)
        return;
    // Signal is tied to signal, and Qt drops the link when either object is destroyed, so neither
    // side has to disconnect.
    connect(feature.get(), &LiveFeature::changed, this, &LiveThings::changed);
    connect(feature.get(), &LiveFeature::levelsChanged, this, &LiveThings::levelsChanged);
    m_state->features.push_back(std::move(feature));
    // The new feature may already have something live, so views must ask again at once.
    emit changed();
}

double LiveThings::level(const QString& levelId) const {
    if (levelId.isEmpty())
        return 0.0;
    // Features answer 0 for a point they do not know, so the maximum picks out the one that does:
    // 0, 0.4 and 0 give 0.4. The clamp below turns an answer of 1.3 into 1.
    double loudest = 0.0;
    for (const auto& feature : m_state->features)
        loudest = std::max(loudest, feature->level(levelId));
    return std::clamp(loudest, 0.0, 1.0);
}

QList<LiveAbility> LiveThings::abilities(const QString& device, const QString& kind) const {
    QList<LiveAbility> all;
    for (const auto& feature : m_state->features)
        all.append(feature->abilities(device, kind));
    // Tiles keep one order whichever feature joined first.
    std::stable_sort(all.begin(), all.end(), [](const LiveAbility& a, const LiveAbility& b) {
        // Compares positions in the enum, so reordering DeviceAbility reorders the tiles: Mic (4)
        // from the first feature and Camera (1) from the second come out as Camera, Mic.
        return static_cast<int>(a.ability) < static_cast<int>(b.ability);
    });
    return all;
}

// The owner is looked up afresh by asking for the abilities again, so `kind` should be the one the
// tiles were built with. If two features offer the same ability, the one that joined first gets
// the click.
void LiveThings::act(DeviceAbility ability, const QString& device, const QString& name, const QString& kind) {
    for (const auto& feature : m_state->features) {
        const auto offered = feature->abilities(device, kind);
        const bool owns = std::any_of(offered.begin(), offered.end(),
                                      [ability](const LiveAbility& a) { return a.ability == ability; });
        if (owns) {
            feature->act(ability, device, name);
            return;
        }
    }
}

void LiveThings::openFix(DeviceAbility ability, const QString& device, const QString& kind, const QString& fix) {
    for (const auto& feature : m_state->features) {
        const auto offered = feature->abilities(device, kind);
        if (std::any_of(offered.begin(), offered.end(), [ability](const LiveAbility& a) { return a.ability == ability; })) {
            feature->openFix(fix);
            return;
        }
    }
}

QList<LiveLend> LiveThings::lendsTo(const QString& device, const QList<DeviceAbility>& shown) const {
    QList<LiveLend> lends;
    for (const auto& feature : m_state->features) {
        for (auto& lend : feature->lends()) {
            if (lend.deviceId != device)
                continue;
            // A lend with no `shownBy` is always kept; one shown by LendMic is left out only when
            // `shown` holds LendMic.
            if (lend.shownBy && shown.contains(*lend.shownBy))
                continue;
            lends.append(std::move(lend));
        }
    }
    return lends;
}

QStringList LiveThings::liveNames() const {
    QStringList ids;
    QStringList names;
    for (const auto& feature : m_state->features) {
        for (const auto& device : feature->liveDevices()) {
            // Compared by id, not name, so two devices that share a name are both listed.
            if (ids.contains(device.id))
                continue;
            ids.append(device.id);
            names.append(shortDeviceName(device.name));
        }
    }
    return names;
}

QStringList LiveThings::lineNotes() const {
    QStringList notes;
    for (const auto& feature : m_state->features)
        if (QString note = feature->lineNote(); !note.isEmpty())
            notes.append(std::move(note));
    return notes;
}

Task<void> LiveThings::stopEverything() {
    // The list is copied: a feature that joins or a registry that goes while a stop runs
    // changes nothing of this round.
    const auto features = m_state->features;
    // The copied pointers also keep each feature alive until the round ends. Each stop is awaited
    // before the next begins, and catching inside the loop lets the round go on after a failure.
    for (const auto& feature : features) {
        try {
            co_await feature->stopAll();
        } catch (const std::exception& e) {
            LoggingService::error(QStringLiteral("A live feature did not stop"), QStringLiteral("live"), e);
        } catch (...) {
            LoggingService::error(QStringLiteral("A live feature did not stop"), QStringLiteral("live"),
                                  QStringLiteral("unknown error"));
        }
    }
}

QString shortDeviceName(const QString& name) {
    static const QStringList makers = {
        QStringLiteral("google"), QStringLiteral("samsung"), QStringLiteral("apple"), QStringLiteral("xiaomi"),
        QStringLiteral("oneplus"), QStringLiteral("motorola"), QStringLiteral("oppo"), QStringLiteral("vivo"),
        QStringLiteral("realme"), QStringLiteral("huawei"), QStringLiteral("honor"), QStringLiteral("nokia"),
        QStringLiteral("sony"), QStringLiteral("nothing"), QStringLiteral("tecno"), QStringLiteral("infinix")};
    static const QRegularExpression blanks(QStringLiteral("\\s+"));
    const QStringList words = name.trimmed().split(blanks, Qt::SkipEmptyParts);
    // A listed maker and two more words lose the maker; a maker and one word stay whole, since a
    // single word may say too little. The comparison ignores case.
    if (words.size() >= 3 && makers.contains(words.first().toLower()))
        return words.mid(1).join(QLatin1Char(' '));
    // Returns the untouched input, its spacing included; only a shortened name is rejoined with
    // single blanks.
    return name;
}

} // namespace parvolan
