#pragma once

#include "app/core/async/deadline.h"
#include "app/services/phone_link/remote/phone_remote.h"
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

// Alarms that ring only when the test moves time on; a dropped alarm never rings.
class ManualTimers {
public:
    DeadlineTimers timers() {
        return [this] { return std::make_unique<Alarm>(*this); };
    }
    // Moves time on by `by`, ringing every alarm that came due, in order.
    void advance(std::chrono::milliseconds by) {
        m_now += by;
        for (bool rang = true; rang;) {
            rang = false;
            for (const std::shared_ptr<Entry>& entry : m_entries)
                if (!entry->done && entry->at <= m_now && entry->fire) {
                    entry->done = true;
                    rang = true;
                    entry->fire();
                    break;
                }
        }
        std::erase_if(m_entries, [](const std::shared_ptr<Entry>& entry) { return entry->done; });
    }
    int pending() const {
        return int(std::count_if(m_entries.begin(), m_entries.end(), [](const auto& entry) { return !entry->done; }));
    }

private:
    struct Entry {
        std::chrono::milliseconds at{};
        std::function<void()> fire;
        bool done = false;
    };
    class Alarm final : public DeadlineTimer {
    public:
        explicit Alarm(ManualTimers& owner) : m_owner(owner) {}
        ~Alarm() override {
            if (m_entry)
                m_entry->done = true;
        }
        void start(std::chrono::milliseconds after, std::function<void()> fire) override {
            m_entry = std::make_shared<Entry>(Entry{m_owner.m_now + after, std::move(fire)});
            m_owner.m_entries.push_back(m_entry);
        }

    private:
        ManualTimers& m_owner;
        std::shared_ptr<Entry> m_entry;
    };

    std::chrono::milliseconds m_now{0};
    std::vector<std::shared_ptr<Entry>> m_entries;
};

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
        return PhoneRemote([book = m_book](QString op, std::optional<QJsonObject> body, QUrlQuery query) -> Task<QJsonValue> {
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
