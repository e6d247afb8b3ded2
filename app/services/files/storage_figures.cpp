/*
 * Fetches the storage map from the host and keeps the newest answer in a shared State. Both read
 * and refresh end in readInto, which numbers the ask, awaits the reader and stores the answer
 * unless a later ask's answer is already held. The coroutine holds the State and not the object,
 * whose destructor clears `owner`, so a late answer signals nothing.
 */
#include "app/services/files/storage_figures.h"

#include "app/core/async/detached.h"
#include "app/core/host/platform_channels.h"

namespace parvolan {

namespace {

Task<std::optional<QVariantMap>> askHost() {
    const QVariant answer = co_await callOrUnavailable(QStringLiteral("parvolan_background_service"),
                                                       QStringLiteral("getStorageInfo"));
    if (answer.typeId() != QMetaType::QVariantMap)
        co_return std::nullopt;
    co_return answer.toMap();
}

} // namespace

// Answers may come after this object is gone: they then land in the state alone.
struct StorageFigures::State {
    StorageFigures* owner = nullptr;
    Reader reader;
    std::optional<QVariantMap> latest;
    int asked = 0; // asks made, by number
    int kept = 0;  // the ask whose answer `latest` holds
};

StorageFigures::StorageFigures(Reader reader, QObject* parent)
    : QObject(parent)
    , m_state(std::make_shared<State>()) {
    m_state->owner = this;
    m_state->reader = reader ? std::move(reader) : Reader(&askHost);
}

StorageFigures::~StorageFigures() {
    m_state->owner = nullptr;
}

const std::optional<QVariantMap>& StorageFigures::latest() const { return m_state->latest; }

Task<std::optional<QVariantMap>> StorageFigures::read() {
    return readInto(m_state);
}

void StorageFigures::refresh() {
    startDetached(readQuietly(m_state), QStringLiteral("StorageFigures"));
}

// A read whose answer only the figures take.
Task<void> StorageFigures::readQuietly(std::shared_ptr<State> state) {
    co_await readInto(std::move(state));
}

Task<std::optional<QVariantMap>> StorageFigures::readInto(std::shared_ptr<State> state) {
    // Numbered before the wait, so the numbers follow the order in which reads start, not the
    // order in which answers land.
    const int ask = ++state->asked;
    Task<std::optional<QVariantMap>> reading = state->reader();
    std::optional<QVariantMap> answer = co_await std::move(reading);
    // With asks 1 and 2 out and 2 answered first, `kept` is 2 and answer 1 fails 1 > 2. An empty
    // answer changes neither `latest` nor `kept`.
    if (answer && ask > state->kept) {
        state->kept = ask;
        if (answer != state->latest) {
            state->latest = answer;
            if (state->owner)
                emit state->owner->changed();
        }
    }
    co_return answer;
}

} // namespace parvolan
