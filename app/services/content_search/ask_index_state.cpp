/*
 * Turns the index state into a QVariantMap and back, under four keys that both functions must
 * spell alike.
 */
#include "app/services/content_search/ask_index_state.h"

namespace parvolan {

QVariantMap AskIndexState::toMap() const {
    return {{QStringLiteral("files"), files},
            {QStringLiteral("read"), read},
            {QStringLiteral("walking"), walking},
            {QStringLiteral("pause"), pause.isEmpty() ? QVariant::fromValue(nullptr) : QVariant(pause)}};
}

AskIndexState AskIndexState::fromMap(const QVariantMap& map) {
    AskIndexState state;
    // A missing key gives an invalid QVariant, which converts to 0 or false.
    state.files = map.value(QStringLiteral("files")).toLongLong();
    state.read = map.value(QStringLiteral("read")).toLongLong();
    state.walking = map.value(QStringLiteral("walking")).toBool();
    // An empty pause is written as null, and null or a missing key comes back as an empty string.
    const QVariant pause = map.value(QStringLiteral("pause"));
    state.pause = pause.isNull() ? QString() : pause.toString();
    return state;
}

} // namespace parvolan
