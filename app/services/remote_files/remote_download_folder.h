#pragma once

#include "app/core/async/task.h"

#include <QString>

namespace parvolan {

class SettingsStore;

// Where downloads from a device's page go: the folder the user chose last, kept in the
// settings, else the received-files folder. The user picks inside the storage root.
class RemoteDownloadFolder {
public:
    static constexpr const char* kSettingKey = "parvolan.peer.download_folder";

    // The folder the picker opens at: the remembered one when it is still a folder, else the
    // received-files folder, made with its parents when missing (a failure to make it is
    // ignored: the picker then opens at its nearest folder that is there).
    static Task<QString> start(const SettingsStore* settings, QString receivedDir);
    // Keeps the chosen folder for next time; answers its label: "Storage" for the storage
    // root itself, else its own name.
    static QString remember(SettingsStore* settings, const QString& folder, const QString& root);
    // $XDG_DOWNLOAD_DIR/Parvolan.
    static QString receivedDir();
};

} // namespace parvolan
