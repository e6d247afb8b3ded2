#pragma once

#include "app/services/cast/viewer_destination.h"

#include <QString>

#include <functional>
#include <memory>

namespace parvolan {

class WebDesktopCommandsFeature;

// Where a browser desktop may open files from: the storage root it is confined to, and the
// received-files folder a file from elsewhere is copied into first.
struct WebDesktopPlaces {
    std::function<QString()> root;
    std::function<QString()> receivedDir;
};

// The browser desktops polling the web file server now, as places a file can be opened on:
// "Web desktop <n>", counted from 1 in the order they first polled. Opening hands the file to
// that desktop, with the playback to carry on from when there is one.
QList<ViewerDestination> webDesktopDestinations(const std::shared_ptr<WebDesktopCommandsFeature>& desktops,
                                                const WebDesktopPlaces& places);

// The destinations `devices` gives, followed by the browser desktops of `desktops` while it lives.
std::function<QList<ViewerDestination>()> withWebDesktops(std::function<QList<ViewerDestination>()> devices,
                                                          std::weak_ptr<WebDesktopCommandsFeature> desktops,
                                                          WebDesktopPlaces places);

} // namespace parvolan
