#pragma once

// The owner's answers as tests give them: straight on the features' desk, in the inbox's words.

#include "app/core/async/task.h"
#include "app/services/device_links/device_links.h"
#include "app/services/peer/common/owner_desk.h"
#include "app/services/peer/features/inbox/inbox_types.h"
#include "app/services/peer/server/peer_relay_gate.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

namespace parvolan::test {

using FilesAnswerer = std::function<Task<std::optional<InboxDecision>>(QString from, QList<InboxItem> items)>;

inline Task<std::optional<QVariant>> filesAnswered(FilesAnswerer answer, OwnerQuestion question) {
    QList<InboxItem> items;
    for (const OfferedFile& file : DeviceLinks::offeredFilesOf(question))
        items.append(InboxItem{file.name, file.size});
    const std::optional<InboxDecision> decision = co_await answer(question.device, std::move(items));
    if (!decision)
        co_return std::nullopt;
    switch (*decision) {
    case InboxDecision::accept:
        co_return QVariant(owner_words::kAccept);
    case InboxDecision::acceptAlways:
        co_return QVariant(owner_words::kAcceptAlways);
    case InboxDecision::decline:
        break;
    }
    co_return QVariant(owner_words::kDecline);
}

// Offers of files on `desk` are answered by `answer` from now on (nothing: unanswered), for
// `owner`; unset, nobody shows them and they are declined.
inline void answerFilesOn(OwnerQuestions& desk, const void* owner, FilesAnswerer answer) {
    if (!answer)
        return desk.stopAnswering(owner);
    desk.answerWith(owner, OwnerQuestion::kFiles,
                    [answer](OwnerQuestion question) { return filesAnswered(answer, std::move(question)); });
}

using RelayAnswerer = std::function<Task<PeerRelayAnswer>(PeerRelayAsk ask)>;

inline Task<std::optional<QVariant>> relayAnswered(RelayAnswerer answer, OwnerQuestion question) {
    const PeerRelayAnswer given = co_await answer(relayAskOf(question));
    co_return relayAnswerWord(given);
}

// Browsers relayed through a paired device are answered by `answer` from now on, for `owner`;
// unset, nobody shows them and they are turned away.
inline void answerRelaysOn(OwnerQuestions& desk, const void* owner, RelayAnswerer answer) {
    if (!answer)
        return desk.stopAnswering(owner);
    desk.answerWith(owner, OwnerQuestion::kRelay,
                    [answer](OwnerQuestion question) { return relayAnswered(answer, std::move(question)); });
}

} // namespace parvolan::test
