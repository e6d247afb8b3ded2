#pragma once

#include <QString>

namespace parvolan {

class ConfigService {
public:
    // The storage root: the one folder inside which every local file operation stays. Read
    // from the environment on every call (HOME, else the account's home from the password
    // database), never the current folder.
    static QString basePath();
    // Where the program keeps what it needs to run (its identity, its state):
    // $XDG_DATA_HOME/parvolan, by default ~/.local/share/parvolan.
    static QString applicationSupportPath();
};

} // namespace parvolan
