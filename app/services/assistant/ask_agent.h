#pragma once

#include "app/core/async/task.h"
#include "app/services/assistant/ask_turn.h"
#include "app/services/files/file_change_history.h"

#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

// A place of the sidebar, by the name a request may use for it.
struct AskPlace {
    QString label;
    QString folder;
};

// Reads one typed request, in English or in Urdu or Hindi written in Latin letters, finds the
// files it is about and decides the reply, in the language it was asked in. It never changes a
// file itself: a change is proposed and waits for the person's confirm.
class AskAgent {
public:
    using Search = std::function<Task<ContentResults>(QString text, int limit, QStringList within)>;
    struct Parts {
        QString root; // the storage root: nothing outside it is ever found or changed
        QList<AskPlace> places;
        QString downloads;
        QString received;
        Search search;
        QPointer<FileChangeHistory> history;
        std::function<QDateTime()> now; // the clock for time words; the wall clock when unset
    };

    // Longer requests are refused unread: no one types this much, and the search would read it all.
    static constexpr int requestLimit = 2000;
    // A change touches at most this many files less one.
    static constexpr int changeLimit = 500;

    explicit AskAgent(Parts parts);

    // `folder`: the folder shown where the request was typed (may be empty); `selection`: the
    // paths selected there. Failures of the search or the file service propagate.
    Task<AskTurn> read(QString text, QString folder, QStringList selection) const;

    static bool isRomanUrdu(const QString& text);

    struct State;

private:
    std::shared_ptr<State> m_state;
};

} // namespace parvolan
