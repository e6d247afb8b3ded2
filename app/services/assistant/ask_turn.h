#pragma once

#include "app/services/assistant/ask_change.h"
#include "app/services/content_search/ask_command.h"
#include "app/services/content_search/content_results.h"

#include <QList>
#include <QString>

#include <memory>

namespace parvolan {

// The assistant's reply to one request: the sentence to show, the files it is about and, for a
// request that changes files, the change the person confirms first.
struct AskTurn {
    QString asked;
    AskCommand command;
    QString text;
    QList<ContentHit> hits;
    std::shared_ptr<AskChange> change;
    bool roman = false;
    // The model may give a short answer from the hits (a question quoting a passage).
    bool answerable = false;

    // The panel opens the first hit at once.
    bool opensFirst() const { return command.action == AskAction::open && !hits.isEmpty(); }
};

} // namespace parvolan
