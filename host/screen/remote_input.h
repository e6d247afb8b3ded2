#pragma once

#include "host/screen/input_injector.h"

#include <QHash>
#include <QVariantMap>

#include <functional>

namespace parvolan::screen {

// Carries out the input maps a watching device sends ({"t": kind, ...}): pointer phases, clicks,
// scrolls, text, editing keys, shortcuts and buttons, with positions given as fractions of the
// shared screen. The owner's "Allow remote control" is asked anew at every map: with it off
// nothing reaches the screen. Runs on the interface thread.
class RemoteInput {
public:
    // Typed text is handed over in chunks of about this many UTF-16 units, never splitting a
    // character, so a long paste does not become one enormous synthetic event.
    static constexpr int kChunkUnits = 16;
    // A press this far (pixels) from the last release starts a new click count.
    static constexpr double kClickRadius = 8.0;
    static constexpr int kMostClicks = 3;

    struct Options {
        InputInjector* injector = nullptr;
        // The owner's setting; read at every call.
        std::function<bool()> allowed;
        // Seconds on a steady clock.
        std::function<double()> now;
        double doubleClickSeconds = 0.4;
        // Shows the owner where remote control is allowed; true when something was opened.
        std::function<bool()> openControls;
    };

    explicit RemoteInput(Options options);

    // True when the map was carried out; false when refused or malformed (never a message).
    bool input(const QVariantMap& map);
    bool openControls();

    static const QHash<QString, KeyChord>& editKeys();
    static const QHash<QString, KeyChord>& shortcuts();
    static const QHash<QString, KeyChord>& buttons();

private:
    bool dispatch(const QString& kind, const QVariantMap& map);
    std::optional<QPointF> point(const QVariantMap& map) const;
    void countClick(QPointF at);
    bool nudge(const QVariantMap& map);
    bool scroll(const QVariantMap& map);
    bool text(const QVariantMap& map);
    bool key(const QHash<QString, KeyChord>& table, const QVariantMap& map);
    void mouse(MouseEvent event, QPointF at);
    QPointF pointer() const;

    Options m_options;
    bool m_pressed = false;
    int m_clicks = 1;
    struct Release {
        double at = 0;
        QPointF point;
    } m_lastUp;
};

} // namespace parvolan::screen
