#pragma once

#include "app/core/async/task.h"

#include <QObject>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

// This computer's storage figures ("totalBytes", "freeBytes", …) as the host last gave them, for
// every screen that shows them. Each screen asks again through here and shows `latest()`, so the
// sidebar, the file pages and the space page never show two figures of one disk side by side,
// whichever of them asked last.
class StorageFigures : public QObject {
    Q_OBJECT
public:
    // Yields the host's storage map, or null when it cannot say.
    using Reader = std::function<Task<std::optional<QVariantMap>>()>;

    // Empty `reader`: the host's own answer over its background channel.
    explicit StorageFigures(Reader reader = {}, QObject* parent = nullptr);
    ~StorageFigures() override;

    // None until the host first answered.
    const std::optional<QVariantMap>& latest() const;
    // Asks the host again and answers what it said. An answer that lands after a later ask's
    // answer is not kept: the figures never step back to an older reading.
    Task<std::optional<QVariantMap>> read();
    // The same, without waiting.
    void refresh();

signals:
    // `latest()` holds other figures.
    void changed();

private:
    struct State;
    static Task<std::optional<QVariantMap>> readInto(std::shared_ptr<State> state);
    static Task<void> readQuietly(std::shared_ptr<State> state);
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
