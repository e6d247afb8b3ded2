#include "host/library_trace.h"

#include "host/native_log.h"

namespace parvolan {

LibraryTrace::LibraryTrace(toolkit::BinaryMessenger& messenger)
    : m_channel(messenger, QStringLiteral("parvolan/audio")) {
    m_channel.setMethodCallHandler(&LibraryTrace::handle);
}

// The messenger may be gone first (the registry outlives a test's host): the channel is left alone.
LibraryTrace::~LibraryTrace() = default;

void LibraryTrace::handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result) {
    if (call.method != QLatin1String("trace")) {
        result.notImplemented();
        return;
    }
    // velkLog keeps the call order across threads; the channel delivers calls in send order.
    velkLog(call.arguments.typeId() == QMetaType::QString ? call.arguments.toString() : QString());
    result.success();
}

} // namespace parvolan
