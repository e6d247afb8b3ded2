#pragma once

#include "host/native_registry.h"
#include "toolkit/method_channel.h"

#include <QString>

#include <memory>

namespace parvolan {

// Acts on one local file or folder for the library over "parvolan/set_as". Every answer is a
// string: "ok", "ok:" + a path, or "error:" + a sentence for the user; failures never come back
// as channel errors. Only "trash" is built so far: it moves the item to the desktop Trash
// (the freedesktop one, where every file manager finds and restores it).
class SetAs : public NativeFeature {
public:
    explicit SetAs(toolkit::BinaryMessenger& messenger);

    // Answers one call. The path checks come before the method is looked at, so any method
    // sent without a path answers "error:No file".
    void handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result);

    // Moves `path` to the Trash: "ok:" + where it now lies, "ok" when that is not known, or
    // "error:" + why it could not.
    static QString moveToTrash(const QString& path);

private:
    toolkit::MethodChannel m_channel;
    // The channel's handler reaches this object only through a weak link to it.
    std::shared_ptr<SetAs*> m_self;
};

} // namespace parvolan
