/*
 * Lists PipeWire's nodes by opening a short-lived connection and running a private main loop until
 * the server has announced its existing objects. The callbacks share one RegistryRead on the
 * caller's stack, so they may fire only while the loop runs inside pipeWireNodeNames. The done,
 * error and timeout callbacks each quit that loop, but only the first marks the read complete.
 */
#include "host/virtual_mic/pipewire_node_names.h"

#include <pipewire/pipewire.h>

#include <mutex>
#include <string_view>

namespace parvolan::virtual_mic {

namespace {

struct RegistryRead {
    pw_main_loop* loop = nullptr;
    pw_core* core = nullptr;
    int syncSeq = 0;
    bool done = false;
    QStringList names;
};

void onGlobal(void* data, uint32_t, uint32_t, const char* type, uint32_t, const spa_dict* props) {
    auto& read = *static_cast<RegistryRead*>(data);
    // The registry announces objects of other kinds too, such as clients and ports, and may pass
    // no properties at all.
    if (!props || std::string_view(type) != PW_TYPE_INTERFACE_Node)
        return;
    if (const char* name = spa_dict_lookup(props, PW_KEY_NODE_NAME))
        read.names.append(QString::fromUtf8(name));
}

void onDone(void* data, uint32_t id, int seq) {
    auto& read = *static_cast<RegistryRead*>(data);
    // Only the answer to our own sync counts, recognised by its sequence number.
    if (id == PW_ID_CORE && seq == read.syncSeq) {
        read.done = true;
        pw_main_loop_quit(read.loop);
    }
}

void onError(void* data, uint32_t, int, int, const char*) {
    pw_main_loop_quit(static_cast<RegistryRead*>(data)->loop);
}

void onTimeout(void* data, uint64_t) { pw_main_loop_quit(static_cast<RegistryRead*>(data)->loop); }

} // namespace

std::optional<QStringList> pipeWireNodeNames(int timeoutMs) {
    // Calls may come from several workers at once; pw_init runs once for the process.
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });

    RegistryRead read;
    read.loop = pw_main_loop_new(nullptr);
    if (!read.loop)
        return std::nullopt;
    pw_loop* loop = pw_main_loop_get_loop(read.loop);
    pw_context* context = pw_context_new(loop, nullptr, 0);
    read.core = context ? pw_context_connect(context, nullptr, 0) : nullptr;
    if (read.core) {
        pw_registry_events registryEvents{};
        registryEvents.version = PW_VERSION_REGISTRY_EVENTS;
        registryEvents.global = onGlobal;
        pw_core_events coreEvents{};
        coreEvents.version = PW_VERSION_CORE_EVENTS;
        coreEvents.done = onDone;
        coreEvents.error = onError;
        // The hooks and event tables are kept by pointer, so they must stay in scope until the
        // listeners are removed below.
        spa_hook registryListener{}, coreListener{};
        pw_registry* registry = pw_core_get_registry(read.core, PW_VERSION_REGISTRY, 0);
        pw_registry_add_listener(registry, &registryListener, &registryEvents, &read);
        pw_core_add_listener(read.core, &coreListener, &coreEvents, &read);
        // The server handles requests in order, so the reply to this sync arrives after the
        // objects announced for the registry request above. The number is stored before the loop
        // runs, so onDone cannot compare against a stale one.
        read.syncSeq = pw_core_sync(read.core, PW_ID_CORE, 0);
        spa_source* timer = pw_loop_add_timer(loop, onTimeout, &read);
        // Split into seconds and nanoseconds: 1500 ms becomes 1 s and 500,000,000 ns. The null
        // interval below makes the timer fire once, and false makes the time relative.
        timespec timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1'000'000L};
        pw_loop_update_timer(loop, timer, &timeout, nullptr, false);
        pw_main_loop_run(read.loop);
        pw_loop_destroy_source(loop, timer);
        // Teardown runs in reverse: listeners, registry proxy, connection, context, and the loop
        // last because the others depend on it.
        spa_hook_remove(&coreListener);
        spa_hook_remove(&registryListener);
        pw_proxy_destroy(reinterpret_cast<pw_proxy*>(registry));
        pw_core_disconnect(read.core);
    }
    if (context)
        pw_context_destroy(context);
    pw_main_loop_destroy(read.loop);
    // After an error or timeout the names may be incomplete, so none are returned; a partial list
    // would make existing nodes look absent.
    if (!read.done)
        return std::nullopt;
    return read.names;
}

} // namespace parvolan::virtual_mic
