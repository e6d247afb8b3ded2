// A bonded channel's receiving end on any run of frames from two roads, with time moving where
// the input says. Every frame is either malformed or well formed in both directions; the channel
// delivers each number at most once and in rising order, never after it ended, and never holds
// more than its limit of frames behind a gap.

#include "app/services/peer/features/sound/bonded/bonded_channel.h"
#include "app/services/peer/features/sound/bonded/bonded_frames.h"
#include "tests/support/manual_shots.h"


#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <vector>

using namespace parvolan;

namespace {

void checkAt(bool condition, int line) {
    if (!condition) {
        std::fprintf(stderr, "bonded_channel_fuzz: check on line %d failed\n", line);
        std::abort();
    }
}
#define check(condition) checkAt((condition), __LINE__)

class Road : public MessageChannel {
public:
    bool sendText(const QString&) override { return !m_closed; }
    bool sendBytes(const QByteArray&) override { return !m_closed; }
    void close() override {
        if (!m_closed) {
            m_closed = true;
            emit ended();
        }
    }
    bool isClosed() const override { return m_closed; }

private:
    bool m_closed = false;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    parvolan::test::ManualShots time;
    BondedChannel::Options options;
    options.startShot = time.starter();
    BondedChannel channel(options);
    std::vector<quint64> delivered;
    bool ended = false;
    // The well-formed frames carry "#<their number>", so the order of what arrives can be checked.
    QObject::connect(&channel, &MessageChannel::textReceived, [&](const QString& message) {
        check(!ended);
        if (message.startsWith(QLatin1Char('#')))
            delivered.push_back(message.mid(1).toULongLong());
    });
    QObject::connect(&channel, &MessageChannel::bytesReceived, [&](const QByteArray& message) {
        check(!ended);
        if (message.startsWith('#'))
            delivered.push_back(message.mid(1).toULongLong());
    });
    QObject::connect(&channel, &MessageChannel::ended, [&] { ended = true; });
    auto a = std::make_shared<Road>();
    auto b = std::make_shared<Road>();
    channel.addRoad(a, QStringLiteral("a"));
    channel.addRoad(b, QStringLiteral("b"));

    std::size_t at = 0;
    while (at < size) {
        const std::uint8_t op = data[at++];
        const std::size_t length = std::min<std::size_t>(op >> 3, size - at);
        const QByteArray piece(reinterpret_cast<const char*>(data + at), qsizetype(length));
        at += length;
        Road* road = (op & 4) ? b.get() : a.get();
        switch (op & 3) {
        case 0: { // raw text, as a peer may send anything
            const QString text = QString::fromUtf8(piece);
            const auto read = bonded_frames::readText(text);
            if (read) {
                const auto again = bonded_frames::readText(bonded_frames::text(read->sequence, read->message));
                check(again && again->sequence == read->sequence && again->message == read->message);
                if (read->message.startsWith(QLatin1Char('#')))
                    break; // would pass for one of the checked frames
            }
            emit road->textReceived(text);
            break;
        }
        case 1: { // raw bytes
            const auto read = bonded_frames::readBytes(piece);
            if (read) {
                check(bonded_frames::bytes(read->sequence, read->message) == piece);
                if (read->message.startsWith('#'))
                    break;
            }
            emit road->bytesReceived(piece);
            break;
        }
        case 2: { // a well-formed frame whose message is its number
            quint64 sequence = 1;
            for (const char c : piece)
                sequence = sequence * 31 + std::uint8_t(c);
            sequence = sequence % 100'000 + 1;
            if (op & 4)
                emit road->bytesReceived(bonded_frames::bytes(sequence, "#" + QByteArray::number(sequence)));
            else
                emit road->textReceived(bonded_frames::text(sequence, QLatin1Char('#') + QString::number(sequence)));
            break;
        }
        case 3:
            time.advance(std::chrono::milliseconds(piece.size() * 20));
            break;
        }
    }
    // Each wait gives up one gap, and no more frames wait than the limit: after that many waits
    // none is left running.
    for (qsizetype round = 0; round <= BondedChannel::kPendingLimit + 1 && time.running() > 0; ++round)
        time.advance(std::chrono::milliseconds(250));
    check(time.running() == 0);
    quint64 previous = 0;
    for (const quint64 sequence : delivered) {
        check(sequence > previous);
        previous = sequence;
    }
    return 0;
}
