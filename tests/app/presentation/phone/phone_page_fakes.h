/*
 * Scripts a phone for the page tests: a test fills the shared Book with answers or failures by
 * operation name, gives remote() to a model, then reads back what was asked. asked and bodies grow
 * together, so the same index describes one request.
 */
#pragma once

#include "app/core/async/deadline.h"
#include "app/services/phone_link/remote/phone_remote.h"
#include "tests/support/manual_timers.h"
#include "tests/support/test_phone.h"
#include "toolkit/completer.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace parvolan::test {

inline QJsonObject TestPhoneState() {
    return TestPhone::fullState();
}

// A phone answered in the test itself: each operation answers what is set for it at once, or
// fails with `failing`'s text; every call is counted.
class ScriptedPhone {
public:
    struct Book {
        QHash<QString, QJsonValue> answers;
        QHash<QString, QString> failing;
        QList<std::pair<QString, QUrlQuery>> asked;
        QList<std::optional<QJsonObject>> bodies;
    };

    PhoneRemote remote() const {
        // Holds the book by shared pointer, so a remote stays usable after its ScriptedPhone is
        // gone.
        return PhoneRemote([book = m_book](QString op, std::optional<QJsonObject> body, QUrlQuery query) -> Task<QJsonValue> {
            // Recorded before the failure check, so failed requests are counted too.
            book->asked.append({op, query});
            book->bodies.append(body);
            if (book->failing.contains(op))
                throw std::runtime_error(book->failing.value(op).toStdString());
            QJsonValue answer = book->answers.value(op);
            co_return answer;
        });
    }
    int count(const QString& op) const {
        return int(std::count_if(m_book->asked.begin(), m_book->asked.end(), [&](const auto& a) { return a.first == op; }));
    }

    std::shared_ptr<Book> m_book = std::make_shared<Book>();
};

} // namespace parvolan::test
