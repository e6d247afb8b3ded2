#pragma once

#include "toolkit/messenger.h"

#include <QStringList>

class QQuickWindow;

namespace parvolan::toolkit {

class CaptureTap;
class TextureRegistry;

// What the host hands the application library at start: the library's end of the messenger,
// the main window whose whole content the library draws, the library's arguments, and the
// pictures the host makes for the library's views, and its captured sound. All outlive the library's entry.
struct EngineHandle {
    BinaryMessenger* messenger = nullptr;
    QQuickWindow* view = nullptr;
    QStringList arguments;
    TextureRegistry* textures = nullptr;
    // The host's captured sound, straight from its capture thread.
    CaptureTap* captureTap = nullptr;
};

// The library's entry point: the symbol the host resolves after loading the library.
inline constexpr const char* kLibraryEntrySymbol = "parvolan_main";
using LibraryEntry = int (*)(const EngineHandle* engine);

} // namespace parvolan::toolkit
