#pragma once

#include <QMutex>
#include <QRecursiveMutex>

#include <functional>
#include <memory>
#include <typeindex>
#include <unordered_map>

namespace parvolan {

// The application-wide registry of lazily made services: a type is registered with a
// factory, made on its first lookup and the same instance afterwards.
class ServiceRegistry {
public:
    static ServiceRegistry& instance();

    template <typename T> void registerLazySingleton(std::function<std::unique_ptr<T>()> factory) {
        QMutexLocker lock(&m_mutex);
        m_entries[std::type_index(typeid(T))] =
            Entry{[factory = std::move(factory)]() -> std::shared_ptr<void> { return std::shared_ptr<T>(factory()); },
                  nullptr};
    }

    template <typename T> bool isRegistered() const {
        QMutexLocker lock(&m_mutex);
        return m_entries.count(std::type_index(typeid(T))) != 0;
    }

    // The instance of `T`, made now when this is the first lookup; null when `T` is not registered.
    template <typename T> T* get() {
        QMutexLocker lock(&m_mutex);
        const auto it = m_entries.find(std::type_index(typeid(T)));
        if (it == m_entries.end())
            return nullptr;
        if (!it->second.instance)
            it->second.instance = it->second.make();
        return static_cast<T*>(it->second.instance.get());
    }

    // Drops every registration and instance (tests start from an empty registry).
    void reset();

private:
    struct Entry {
        std::function<std::shared_ptr<void>()> make;
        std::shared_ptr<void> instance;
    };
    // Recursive: a service's factory may look up the services it depends on.
    mutable QRecursiveMutex m_mutex;
    std::unordered_map<std::type_index, Entry> m_entries;
};

} // namespace parvolan
