// A phone's answers to "/phone/<op>" on any bytes: every list of threads, texts, calls, contacts
// and SIM cards is read without a crash, and every record taken stays within its bounds, with
// whole characters only and a date that exists.

#include "app/services/phone_link/remote/phone_records.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using namespace parvolan;
using namespace parvolan::phone_records;

void bounded(const QString& text, qsizetype limit) {
    if (text.size() > limit || (!text.isEmpty() && text.back().isHighSurrogate()))
        std::abort();
}

void bounded(const std::optional<QString>& text, qsizetype limit) {
    if (text)
        bounded(*text, limit);
}

void dated(const QDateTime& date) {
    if (!date.isValid())
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    // An answer is a list, or an object whose values are read as lists in turn.
    QList<QJsonValue> answers;
    if (document.isArray())
        answers.append(document.array());
    else if (document.isObject())
        for (const QJsonValue& value : document.object())
            answers.append(value);
    for (const QJsonValue& answer : answers) {
        for (const SmsThread& thread : recordsOf<SmsThread>(answer)) {
            bounded(thread.address, kShortLimit);
            bounded(thread.snippet, kSnippetLimit);
            bounded(thread.name, kShortLimit);
            dated(thread.date);
            if (thread.unread < 0)
                std::abort();
        }
        for (const SmsMessage& message : recordsOf<SmsMessage>(answer)) {
            bounded(message.text, kMessageLimit);
            bounded(message.state, kShortLimit);
            dated(message.date);
        }
        for (const CallEntry& entry : recordsOf<CallEntry>(answer)) {
            bounded(entry.number, kShortLimit);
            bounded(entry.name, kShortLimit);
            bounded(entry.kind, kShortLimit);
            dated(entry.date);
        }
        for (const PhoneContact& contact : recordsOf<PhoneContact>(answer)) {
            bounded(contact.number, kShortLimit);
            bounded(contact.name, kShortLimit);
        }
        for (const PhoneSim& sim : recordsOf<PhoneSim>(answer)) {
            bounded(sim.name, kShortLimit);
            bounded(sim.carrier, kShortLimit);
            // A phone has a handful of SIM slots: the reader keeps a slot number within 64.
            if (sim.slot < 0 || sim.slot > 64)
                std::abort();
            (void)sim.label();
        }
    }
    return 0;
}
