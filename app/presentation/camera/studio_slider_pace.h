#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <cstdint>
#include <functional>
#include <optional>

namespace parvolan {

// Paces what one studio slider sends while it is dragged: a value goes out only when 80 ms
// passed since the last one went, and the value a drag ends on always goes, so the picture ends
// where the person left the slider without every step of the drag crossing the link.
class StudioSliderPace : public QObject {
    Q_OBJECT
    QML_ELEMENT
public:
    static constexpr std::int64_t kEveryMs = 80;

    // `now` in milliseconds; empty: the steady clock.
    explicit StudioSliderPace(QObject* parent = nullptr, std::function<std::int64_t()> now = {});

    // A value while dragging.
    Q_INVOKABLE void moved(double value);
    // The value the drag ended on, or one sent at once (a reset).
    Q_INVOKABLE void finished(double value);

signals:
    void send(double value);

private:
    std::function<std::int64_t()> m_now;
    std::optional<std::int64_t> m_lastSent;
};

} // namespace parvolan
