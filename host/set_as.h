#pragma once

#include "host/desktop_actions.h"
#include "host/native_registry.h"
#include "toolkit/method_channel.h"

#include <QString>

#include <memory>

namespace parvolan {

// Acts on one local file or folder for the library over "parvolan/set_as". Every answer is a
// string: "ok", "ok:" + a path, or "error:" + a sentence for the user; failures never come back
// as channel errors. "trash" moves the item to the desktop Trash (the freedesktop one, where
// every file manager finds and restores it); "openWith", "reveal" and "wallpaper" go through the
// desktop's own interfaces.
class SetAs : public NativeFeature {
public:
    explicit SetAs(toolkit::BinaryMessenger& messenger, DesktopActions desktop = DesktopActions::onBus());

    // Answers one call. The path checks come before the method is looked at, so any method
    // sent without a path answers "error:No file".
    void handle(const toolkit::MethodCall& call, const toolkit::MethodResult& result);

    // Moves `path` to the Trash: "ok:" + where it now lies, "ok" when that is not known, or
    // "error:" + why it could not.
    static QString moveToTrash(const QString& path);

private:
    void act(const QString& method, const QString& path, const toolkit::MethodResult& result);

    toolkit::MethodChannel m_channel;
    DesktopActions m_desktop;
    // The channel's handler reaches this object only through a weak link to it.
    std::shared_ptr<SetAs*> m_self;
};

} // namespace parvolan
