#pragma once

// A phone's side of "/phone/<op>" as the phone's own program answers it: each operation answers
// the data set for it, or refuses with a sentence as the phone link's failures do (404 with the
// sentence). What it was asked is recorded for the tests to read.

#include "app/core/async/task.h"
#include "app/services/peer/features/phone/phone_requests_feature.h"
#include "app/services/peer/server/peer_request_feature.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <memory>

namespace parvolan::test {

class TestPhone {
public:
    struct Book {
        QHash<QString, QJsonValue> answers;
        QHash<QString, QString> refusals;
        QList<PeerHookRequest> asked;
    };

    // The hook a peer server's phone feature answers with; it holds the book, not the phone.
    PeerRequestHook hook() const {
        return [book = m_book](PeerHookRequest request) -> Task<QJsonValue> {
            book->asked.append(request);
            if (book->refusals.contains(request.operation))
                throw PhoneLinkException(book->refusals.value(request.operation));
            QJsonValue answer = book->answers.value(request.operation);
            co_return answer;
        };
    }

    void answer(const QString& op, const QJsonValue& data) { m_book->answers.insert(op, data); }
    void refuse(const QString& op, const QString& sentence) { m_book->refusals.insert(op, sentence); }
    void accept(const QString& op) { m_book->refusals.remove(op); }
    const QList<PeerHookRequest>& asked() const { return m_book->asked; }
    QList<PeerHookRequest> askedFor(const QString& op) const {
        QList<PeerHookRequest> found;
        for (const PeerHookRequest& request : m_book->asked)
            if (request.operation == op)
                found.append(request);
        return found;
    }

    // A phone with texts and calls on, two SIM cards, and a thread of `messages` texts.
    static QJsonObject fullState() {
        return QJsonObject{{"enabled", true}, {"texts", true}, {"call", true}, {"send", true}, {"contacts", true},
                           {"log", true}, {"whatsapp", true}, {"answer", true}, {"sms", 8}, {"voice", 7},
                           {"sims", QJsonArray{QJsonObject{{"id", 7}, {"slot", 0}, {"carrier", "Net"}},
                                               QJsonObject{{"id", 8}, {"slot", 1}, {"name", "Work"}}}}};
    }

private:
    std::shared_ptr<Book> m_book = std::make_shared<Book>();
};

} // namespace parvolan::test
