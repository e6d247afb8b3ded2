#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace parvolan {

// The remote-control maps a watching device sends to work a shared screen ({"t": kind, ...}),
// built by the watcher and cleaned by the lender before anything reaches the host's input.
class VelkScreenControl {
public:
    VelkScreenControl() = delete;

    static constexpr int kLongestText = 4'000;

    // `phase` is "down", "move", "up" or "cancel"; coordinates are fractions of the screen.
    static QJsonObject touch(const QString& phase, double x, double y);
    static QJsonObject secondary(double x, double y);
    static QJsonObject scroll(double dx, double dy);
    static QJsonObject nudge(double dx, double dy);
    static QJsonObject click(bool right = false);
    static QJsonObject text(const QString& text);
    static QJsonObject edit(const QString& key);
    static QJsonObject button(const QString& key);
    static QJsonObject shortcut(const QString& key);

    // The map rebuilt from the received one with only the keys its kind takes, values clamped;
    // absent when it is not one of the kinds above or a value does not read.
    static std::optional<QJsonObject> clean(const QJsonObject& received);
};

} // namespace parvolan
