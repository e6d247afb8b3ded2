/*
 * Turns the untyped answers of a host channel into typed values. Each operation sends its method
 * name through `call`, and where the answer matters it is read into a flag, a number, a set of
 * texts or a list of apps. An answer that is missing or of the wrong type becomes false, no value
 * or an empty collection, so callers see one kind of "no". The object holds only the channel's
 * name, so operations share no other state and need no order among themselves.
 */
#include "app/services/space/space_tools_channel.h"

#include "app/core/host/platform_channels.h"

namespace parvolan {

namespace {

// The type is tested first because `toBool` would also turn a number such as 1 or a non-empty text
// into true; only a real boolean counts as a yes.
bool isTrue(const QVariant& answer) {
    return answer.typeId() == QMetaType::Bool && answer.toBool();
}

// Keeps "no figure" apart from a true 0: null is refused before the conversion, which could read
// it as 0. Text that holds a number passes, so "42" gives 42.
std::optional<qint64> integerOf(const QVariant& value) {
    if (!value.isValid() || value.isNull())
        return std::nullopt;
    bool number = false;
    const qint64 result = value.toLongLong(&number);
    return number ? std::optional<qint64>(result) : std::nullopt;
}

// Entries of another type are dropped, not converted, so a number 7 never appears as "7".
// Duplicates fall together, and an answer that is no list gives an empty set.
QSet<QString> textsOf(const QVariant& answer) {
    QSet<QString> texts;
    for (const QVariant& entry : answer.toList())
        if (entry.typeId() == QMetaType::QString)
            texts.insert(entry.toString());
    return texts;
}

} // namespace

SpaceToolsChannel::SpaceToolsChannel(QString channel)
    : m_channel(std::move(channel)) {}

// Both parameters are taken by value so that the coroutine's frame owns them. The frame has only a
// pointer to this object, which must still exist when the body reads `m_channel`.
Task<QVariant> SpaceToolsChannel::call(QString method, QVariant arguments) const {
    co_return co_await callOrUnavailable(m_channel, std::move(method), std::move(arguments));
}

Task<std::optional<SpaceToolsChannel::TrashFigures>> SpaceToolsChannel::trash() const {
    const QVariant answer = co_await call(QStringLiteral("trash"));
    // Without this test `toMap` would give an empty map for a wrong answer, which would read as a
    // Trash with a count of 0. A map with only a count of 3 still gives figures, with `bytes`
    // empty.
    if (answer.typeId() != QMetaType::QVariantMap)
        co_return std::nullopt;
    const QVariantMap map = answer.toMap();
    co_return TrashFigures{integerOf(map.value(QStringLiteral("bytes"))),
                           integerOf(map.value(QStringLiteral("count"))).value_or(0)};
}

Task<bool> SpaceToolsChannel::emptyTrash() const {
    co_return isTrue(co_await call(QStringLiteral("emptyTrash")));
}

Task<QSet<QString>> SpaceToolsChannel::runningApps() const {
    co_return textsOf(co_await call(QStringLiteral("runningApps")));
}

Task<void> SpaceToolsChannel::openStorageSettings() const {
    co_await call(QStringLiteral("openStorageSettings"));
}

Task<bool> SpaceToolsChannel::usageAccess() const {
    co_return isTrue(co_await call(QStringLiteral("usageAccess")));
}

Task<bool> SpaceToolsChannel::knowsApps() const {
    // A host that answers at all (false included) knows about applications.
    const QVariant answer = co_await call(QStringLiteral("usageAccess"));
    co_return answer.isValid() && !answer.isNull();
}

Task<bool> SpaceToolsChannel::canClearAppCaches() const {
    co_return isTrue(co_await call(QStringLiteral("canClearAppCaches")));
}

Task<std::optional<qint64>> SpaceToolsChannel::appCacheBytes() const {
    co_return integerOf(co_await call(QStringLiteral("appCacheBytes")));
}

// Entries that `SpaceApp::fromMap` rejects are skipped one by one, so a malformed entry doesn't
// cost the rest; the host's order is kept.
Task<QList<SpaceApp>> SpaceToolsChannel::apps() const {
    const QVariant answer = co_await call(QStringLiteral("apps"));
    QList<SpaceApp> apps;
    for (const QVariant& entry : answer.toList())
        if (const std::optional<SpaceApp> app = SpaceApp::fromMap(entry))
            apps.append(*app);
    co_return apps;
}

Task<QSet<QString>> SpaceToolsChannel::installedApks(QStringList paths) const {
    const QVariantMap arguments{{QStringLiteral("paths"), paths}};
    co_return textsOf(co_await call(QStringLiteral("installedApks"), arguments));
}

Task<bool> SpaceToolsChannel::installed(QString package) const {
    const QVariantMap arguments{{QStringLiteral("package"), package}};
    co_return isTrue(co_await call(QStringLiteral("installed"), arguments));
}

Task<bool> SpaceToolsChannel::uninstall(QString package) const {
    const QVariantMap arguments{{QStringLiteral("package"), package}};
    co_return isTrue(co_await call(QStringLiteral("uninstall"), arguments));
}

Task<bool> SpaceToolsChannel::clearAppCaches() const {
    co_return isTrue(co_await call(QStringLiteral("clearAppCaches")));
}

Task<void> SpaceToolsChannel::openUsageAccess() const {
    co_await call(QStringLiteral("openUsageAccess"));
}

// False covers both a host that declined and one that gave no answer.
Task<bool> SpaceToolsChannel::showAlert(QString title, QString body, QString payload, int id) const {
    const QVariantMap arguments{{QStringLiteral("id"), id},
                                {QStringLiteral("title"), title},
                                {QStringLiteral("body"), body},
                                {QStringLiteral("payload"), payload}};
    co_return isTrue(co_await call(QStringLiteral("showAlert"), arguments));
}

} // namespace parvolan
