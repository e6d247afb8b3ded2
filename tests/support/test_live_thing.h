#pragma once

// A live feature of the tests' own: a device can be made live with it, it offers one ability
// tile and may lend something, and its stop can be held open to see what waits for it.

#include "app/services/live/live_feature.h"

#include <QCoroTimer>
#include <QTimer>

#include <stdexcept>

namespace parvolan::test {

class TestLiveThing : public LiveFeature {
public:
    explicit TestLiveThing(DeviceAbility ability, QString label = QStringLiteral("Test thing"))
        : m_ability(ability), m_label(std::move(label)) {
        m_gate.setSingleShot(true);
    }

    void start(const QString& device, const QString& name) {
        m_device = device;
        m_name = name;
        m_on = true;
        emit changed();
    }
    // This computer lends the device something, shown by `shownBy` when its tile is there.
    void lend(const QString& text, std::optional<DeviceAbility> shownBy = std::nullopt) {
        m_lendText = text;
        m_lendShownBy = shownBy;
        emit changed();
    }
    bool on() const { return m_on; }
    bool lending() const { return !m_lendText.isEmpty(); }
    int acts = 0;
    // The screen look the tile names.
    QJsonObject deviceLook;
    int stops = 0;
    // While held, a stop waits for `release()`.
    bool hold = false;
    // The stop fails instead of stopping.
    bool failStop = false;
    void release() { m_gate.start(0); }
    // What the thing adds to the live line.
    void noteOnLine(const QString& note) {
        m_note = note;
        emit changed();
    }
    QString lineNote() const override { return m_note; }
    // Its ability and its lend show the level of `levelId`, now `level`.
    void sound(const QString& levelId, double level) {
        const bool named = m_levelId != levelId;
        m_levelId = levelId;
        m_level = level;
        if (named)
            emit changed();
        emit levelsChanged();
    }
    double level(const QString& levelId) const override { return levelId == m_levelId ? m_level : 0.0; }

    QList<LiveAbility> abilities(const QString& device, const QString&) const override {
        if (!m_device.isEmpty() && device != m_device)
            return {};
        LiveAbility a;
        a.ability = m_ability;
        a.icon = QStringLiteral("photoCamera");
        a.label = m_label;
        a.detail = m_on ? QStringLiteral("Live") : QStringLiteral("Try it");
        a.tone = SoundTone::Camera;
        a.on = m_on;
        a.levelId = m_levelId;
        a.deviceLook = deviceLook;
        return {a};
    }
    void act(DeviceAbility, const QString& device, const QString& name) override {
        ++acts;
        start(device, name);
    }
    QList<LiveLend> lends() const override {
        if (m_lendText.isEmpty())
            return {};
        LiveLend lend;
        lend.deviceId = m_device;
        lend.deviceName = m_name;
        lend.text = m_lendText;
        lend.tone = SoundTone::Sound;
        lend.shownBy = m_lendShownBy;
        lend.levelId = m_levelId;
        auto* self = const_cast<TestLiveThing*>(this);
        lend.stop = [self] { self->m_lendText.clear(); emit self->changed(); };
        return {lend};
    }
    QList<LiveDevice> liveDevices() const override {
        if (!m_on && m_lendText.isEmpty())
            return {};
        return {LiveDevice{m_device, m_name}};
    }
    Task<void> stopAll() override {
        ++stops;
        if (hold) {
            // A running timer is what the wait waits on; `release()` makes it fire at once. (Awaiting
            // the timeout signal itself binds its private-signal tag to null, which the sanitizer refuses.)
            if (!m_gate.isActive())
                m_gate.start(std::chrono::hours(24));
            co_await qCoro(m_gate).waitForTimeout();
        }
        if (failStop)
            throw std::runtime_error("the test thing would not stop");
        for (const auto& lend : lends())
            lend.stop();
        m_on = false;
        emit changed();
    }

private:
    // Fires once on `release()`, ending a held stop.
    QTimer m_gate;
    DeviceAbility m_ability;
    QString m_label;
    QString m_device;
    QString m_name;
    bool m_on = false;
    QString m_lendText;
    std::optional<DeviceAbility> m_lendShownBy;
    QString m_note;
    QString m_levelId;
    double m_level = 0;
};

} // namespace parvolan::test
