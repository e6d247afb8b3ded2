#pragma once

#include "app/services/connect/velk_connect_dispatcher.h"

namespace parvolan {

class FileServerService;
class SettingsStore;

// What the program does with a browser session code the owner scanned or pasted: links that
// browser with this computer's browser sharing through the product's website.
VelkConnectDispatcher::BrowserHandler browserLinkHandler(FileServerService& server, SettingsStore& settings);

} // namespace parvolan
