/*
 * Keeps no copy of the choice: reads go to the store, writes run detached, and the changed signal
 * follows the store's own notification for this key, so a change made through the store directly
 * is announced as well.
 */
#include "app/services/picture_sharing/remote_control_setting.h"

#include "app/core/async/detached.h"
#include "app/core/store/settings_store.h"

#include <QMetaMethod>

namespace parvolan {

namespace {

Task<void> keepChoice(Task<bool> write) {
    // Awaited on a line of its own: GCC 12 mishandles a co_await inside a condition.
    const bool kept = co_await std::move(write);
    if (!kept)
        LoggingService::warning(QStringLiteral("The remote control choice was not saved"), QStringLiteral("Screen"));
}

} // namespace

RemoteControlSetting::RemoteControlSetting(SettingsStore* store, QObject* parent)
    : QObject(parent), m_store(store) {
    if (m_store)
        connect(m_store, &SettingsStore::changed, this, [this](const QString& key) {
            if (key == kKey)
                emit changed(on());
        });
}

bool RemoteControlSetting::on() const {
    return m_store && m_store->getBool(kKey).value_or(false);
}

void RemoteControlSetting::setOn(bool on) {
    if (!m_store || this->on() == on)
        return;
    startDetached(keepChoice(m_store->setBool(kKey, on)), QStringLiteral("Screen"));
}

bool RemoteControlSetting::askShown() {
    // Checked before the emit: true means that some slot is connected to the signal, not that the
    // owner has seen the setting.
    const bool shown = isSignalConnected(QMetaMethod::fromSignal(&RemoteControlSetting::shownAsked));
    emit shownAsked();
    return shown;
}

} // namespace parvolan
