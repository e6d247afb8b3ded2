#pragma once

#include <QString>

namespace parvolan::toolkit {

// The user's home folder: $HOME, else the account's home from the password database; empty
// when neither is known. Never the current folder. Safe to call from any thread.
QString userHome();

} // namespace parvolan::toolkit
