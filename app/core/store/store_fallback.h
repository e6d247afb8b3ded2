#pragma once

#include "app/core/store/settings_store.h"

#include <QPointer>

#include <memory>

namespace parvolan {

// The one T (a service kept in the settings store) that code without a composition root
// reaches, such as a test of one service: made over `SettingsStore::instance()` and made again
// once that store has been replaced. A test that replaces the store ends the old one; the
// guarded pointer then no longer matches, so the T never reads a store that is gone nor what
// another test left in its own. Only the event loop's thread reaches it.
template <typename T> class StoreFallback {
public:
    T& get() {
        SettingsStore& store = SettingsStore::instance();
        if (!m_value || m_store != &store) {
            m_value = std::make_unique<T>(store);
            m_store = &store;
        }
        return *m_value;
    }
    // A test's own T, kept in `store`, stands in while that store is the current one; null
    // drops it.
    void set(std::unique_ptr<T> value, SettingsStore* store) {
        m_store = value ? store : nullptr;
        m_value = std::move(value);
    }

private:
    std::unique_ptr<T> m_value;
    QPointer<SettingsStore> m_store;
};

} // namespace parvolan
