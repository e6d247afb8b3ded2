/*
 * Gives the request enumerations their text names, tells which actions change files, and builds
 * the log form of a command from those names. Each name table is indexed by the enumerator's own
 * value, so its order and length must follow the enumeration in the header. A value past a table's
 * end makes at() throw instead of reading beyond it.
 */
#include "app/services/content_search/ask_command.h"

#include <array>

namespace parvolan {

QString askActionName(AskAction action) {
    static const std::array<const char*, 14> names{"search", "open",     "list", "info",  "read",
                                                   "createFolder", "createTextFile", "rename", "move",
                                                   "copy",   "trash",    "restore", "send", "answer"};
    return QString::fromLatin1(names.at(static_cast<size_t>(action)));
}

QString askKindName(AskKind kind) {
    static const std::array<const char*, 8> names{"any", "photo", "video", "audio", "pdf", "document", "code", "archive"};
    return QString::fromLatin1(names.at(static_cast<size_t>(kind)));
}

QString askTimeName(AskTime time) {
    static const std::array<const char*, 7> names{"any", "today", "yesterday", "thisWeek", "lastWeek", "thisMonth", "older"};
    return QString::fromLatin1(names.at(static_cast<size_t>(time)));
}

// A new action falls to the default and counts as changing nothing until it is listed here.
bool AskCommand::changesFiles() const {
    switch (action) {
    case AskAction::createFolder:
    case AskAction::createTextFile:
    case AskAction::rename:
    case AskAction::move:
    case AskAction::copy:
    case AskAction::trash:
    case AskAction::restore:
    case AskAction::send:
        return true;
    default:
        return false;
    }
}

// A question mark after the action, as in "AskCommand(search?, query: ", means that no action
// pattern matched.
QString AskCommand::toString() const {
    return QStringLiteral("AskCommand(") + askActionName(action) + (explicitAction ? QString() : QStringLiteral("?")) +
           QStringLiteral(", query: ") + query + QStringLiteral(", kind: ") + askKindName(kind) +
           QStringLiteral(", time: ") + askTimeName(time) + QStringLiteral(", source: ") + source +
           QStringLiteral(", target: ") + target + QStringLiteral(", name: ") + name + QStringLiteral(", content: ") +
           content + QStringLiteral(", device: ") + device + QStringLiteral(")");
}

} // namespace parvolan
