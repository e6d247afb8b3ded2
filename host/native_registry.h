#pragma once

#include "toolkit/capture_tap.h"
#include "toolkit/messenger.h"
#include "toolkit/texture_registry.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace parvolan {

class MainWindow;

// One native feature of the host: it owns its channels and installs their handlers when made.
class NativeFeature {
public:
    virtual ~NativeFeature() = default;
};

struct FeatureContext {
    toolkit::BinaryMessenger& messenger;
    MainWindow& window;
    // Asks the application to end the orderly way (the status menu's quit).
    std::function<void()> quit = {};
    // Where the pictures made for the library's views go.
    toolkit::TextureRegistry* textures = nullptr;
    // Where captured sound goes straight from the capture thread.
    toolkit::CaptureTap* captureTap = nullptr;
};

// Creates every native feature once, in a fixed order, and keeps them for the whole run.
class VelkNative {
public:
    using Factory = std::function<std::unique_ptr<NativeFeature>(FeatureContext&)>;
    struct Entry {
        QString name;
        Factory make; // empty while the feature is not built: it is then not registered
    };

    // The features in creation order. A feature without a factory is skipped, so its channels
    // find no handler and the library treats the feature as unavailable.
    static const std::vector<Entry>& order();

    // Makes the features in order; `created` hears each name as it is made.
    static void registerAll(FeatureContext context, const std::function<void(const QString&)>& created = {});

    static const std::vector<std::unique_ptr<NativeFeature>>& handlers();
};

} // namespace parvolan
