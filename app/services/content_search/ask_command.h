#pragma once

#include <QString>

namespace parvolan {

// The indexes of these enumerations are stored in the index and sent to other devices: the
// order is fixed.
enum class AskAction {
    search,
    open,
    list,
    info,
    read,
    createFolder,
    createTextFile,
    rename,
    move,
    copy,
    trash,
    restore,
    send,
    answer,
};

enum class AskKind { any, photo, video, audio, pdf, document, code, archive };
constexpr int askKindCount = 8;

enum class AskTime { any, today, yesterday, thisWeek, lastWeek, thisMonth, older };

QString askActionName(AskAction action);
QString askKindName(AskKind kind);
QString askTimeName(AskTime time);

// What one typed request asks for: the action, the filters and the words left to search for.
struct AskCommand {
    AskAction action = AskAction::search;
    bool explicitAction = false; // an action pattern matched; else `search` is the default
    QString query;
    AskKind kind = AskKind::any;
    AskTime time = AskTime::any;
    QString source;
    QString target;
    QString name;
    QString content;
    QString device;

    bool changesFiles() const;
    // The form written to the log.
    QString toString() const;

    bool operator==(const AskCommand&) const = default;
};

} // namespace parvolan
