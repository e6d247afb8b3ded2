/*
 * Checks the sealed datagram format and its replay window on their own, then FastDatagrams, which
 * sends and receives such datagrams. Some tests pass sealed datagrams straight to handle() with an
 * invented source address, which makes the outcome immediate; others send over loopback between
 * two instances and wait for the receiving thread. Heard collects what the receive callback is
 * given in both cases. A sender and a listener understand each other only when they share tag and
 * key, so the tests set up both ends with the same pair.
 */
#include "host/transport/fast_udp.h"

#include "host/transport/cable_frame.h"
#include "host/transport/fast_datagram.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

using namespace parvolan;
using parvolan::fast::DatagramKind;

namespace {

const QByteArray kKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
const QByteArray kOtherKey = QByteArray(32, 'k');

sockaddr_in address(const char* ip, std::uint16_t port) {
    sockaddr_in out{};
    out.sin_family = AF_INET;
    ::inet_pton(AF_INET, ip, &out.sin_addr);
    // Ports are kept in network byte order in a sockaddr_in; text() turns them back.
    out.sin_port = htons(port);
    return out;
}

QString text(const sockaddr_in& a) {
    char buffer[INET_ADDRSTRLEN];
    ::inet_ntop(AF_INET, &a.sin_addr, buffer, sizeof buffer);
    return QStringLiteral("%1:%2").arg(buffer).arg(ntohs(a.sin_port));
}

QStringList texts(const std::vector<sockaddr_in>& list) {
    QStringList out;
    for (const auto& a : list)
        out << text(a);
    return out;
}

// A fast audio packet: stream, channels, then the frame count in bytes 2 and 3.
QByteArray packet(std::uint16_t frames, qsizetype size, char fill) {
    // Needs a size of at least 4 for the frame count, which is stored high byte first: 240 frames
    // become 00 f0. The remaining bytes all hold `fill`, which tells packets apart in the
    // comparisons.
    QByteArray out(size, fill);
    out[2] = char(frames >> 8);
    out[3] = char(frames & 0xff);
    return out;
}

// Builds the body of an audio datagram: before each packet goes its length in two bytes, high byte
// first, so "bb" becomes 00 02 62 62.
QByteArray entries(std::initializer_list<QByteArray> packets) {
    QByteArray body;
    for (const QByteArray& p : packets)
        body.append(char(p.size() >> 8)).append(char(p.size() & 0xff)).append(p);
    return body;
}

FastDatagrams::Options receiving(FastDatagrams::Receive receive) {
    FastDatagrams::Options options;
    options.receive = std::move(receive);
    return options;
}

// What a listener hands on, in order, with a wait for the receiving thread.
struct Heard {
    // Guards `packets`, which the receiving thread appends to while the test waits.
    std::mutex lock;
    std::vector<std::pair<QByteArray, QString>> packets;

    FastDatagrams::Receive sink() {
        // The callback keeps a pointer to this object, so a Heard has to be declared before the
        // FastDatagrams that uses it and thus outlive it. The bytes are copied because a view does
        // not own them.
        return [this](QByteArrayView packet, const QString& peer) {
            std::lock_guard guard(lock);
            packets.emplace_back(packet.toByteArray(), peer);
        };
    }
    std::vector<QByteArray> waitFor(std::size_t count) {
        // Gives up after 2000 rounds of 5 ms, about ten seconds. The result is whatever has
        // arrived by then, so it can hold fewer packets than asked for, and the caller's
        // comparison reports that.
        for (int i = 0; i < 2000; ++i) {
            {
                std::lock_guard guard(lock);
                if (packets.size() >= count)
                    break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::lock_guard guard(lock);
        std::vector<QByteArray> out;
        for (const auto& [p, peer] : packets)
            out.push_back(p);
        return out;
    }
};

} // namespace

TEST(FastDatagramTest, SealsHeaderNonceCipherTextAndTag) {
    const auto datagram = fast::seal(kKey, DatagramKind::Audio, 0x0a0b0c0d, 0x0102030405060708, "body");
    ASSERT_TRUE(datagram);
    // Around the 4 byte body there are 20 bytes in front and a 16 byte authentication tag behind.
    EXPECT_EQ(datagram->size(), 36 + 4);
    // In order: two magic bytes, the kind, a zero, the tag, then the 12 byte nonce, made of the
    // kind again, three zeros and the counter. Numbers are high byte first.
    EXPECT_EQ(datagram->left(20).toHex(), "5655" "01" "00" "0a0b0c0d" "01000000" "0102030405060708");
    EXPECT_NE(datagram->mid(20, 4), "body"); // encrypted
    const auto opened = fast::open(*datagram, kKey);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->counter, 0x0102030405060708u);
    EXPECT_EQ(opened->body, "body");

    // An empty body is allowed and leaves just the 36 bytes of overhead, the shortest datagram
    // that can open. Keys of 16 and 32 bytes work; 24 is refused.
    const auto empty = fast::seal(QByteArray(16, 'a'), DatagramKind::Hello, 1, 1, {});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->size(), 36);
    EXPECT_EQ(fast::open(*empty, QByteArray(16, 'a'))->body, "");
    EXPECT_FALSE(fast::seal(QByteArray(24, 'a'), DatagramKind::Audio, 1, 1, "x"));
}

TEST(FastDatagramTest, AnyChangeOrAnotherKeyFailsToOpen) {
    const QByteArray good = *fast::seal(kKey, DatagramKind::Audio, 7, 9, "some audio");
    // Overwrites one byte in a copy, so every case starts from the same good datagram.
    const auto changed = [&](qsizetype at, char to) {
        QByteArray out = good;
        out[at] = to;
        return out;
    };
    // Each case breaks one part of the layout. With the kind swapped in both places the two copies
    // agree, so comparing them would find nothing and authentication has to refuse it. The cases
    // that use ^ 1 flip a bit of the byte already there, which guarantees a difference whatever
    // the cipher produced.
    const std::pair<const char*, QByteArray> cases[] = {
        {"35 bytes", good.left(35)},
        {"magic", changed(1, 'X')},
        {"kind swapped in the header", changed(2, 2)},
        {"kind swapped in the nonce", changed(8, 2)},
        {"kind swapped in both", changed(8, 2).replace(2, 1, QByteArray(1, 2))},
        {"tag", changed(7, 8)},
        {"counter", changed(19, 10)},
        {"cipher text", changed(21, char(good[21] ^ 1))},
        {"authentication tag", changed(good.size() - 1, char(good[good.size() - 1] ^ 1))},
        {"cut short", good.left(good.size() - 1)},
    };
    for (const auto& [name, datagram] : cases)
        EXPECT_FALSE(fast::open(datagram, kKey)) << name;
    EXPECT_FALSE(fast::open(good, kOtherKey));
    EXPECT_FALSE(fast::open(good, kKey.left(24)));
    // The untouched datagram still opens, so the refusals above come from the changes and not from
    // a bad starting point.
    EXPECT_TRUE(fast::open(good, kKey));
}

TEST(FastDatagramTest, AudioEntriesStopAtZeroOrAnOverrun) {
    const QByteArray a("aaaa"), b("bb");
    // A zero length ends the walk even with a whole entry behind it. Length 0009 claims nine bytes
    // where five follow, and a single leftover byte cannot hold a length; in both cases the
    // entries before it still count.
    const std::pair<QByteArray, std::vector<QByteArray>> cases[] = {
        {entries({a, b}), {a, b}},
        {entries({a}) + QByteArray(2, '\0') + entries({b}), {a}},
        {entries({a}) + QByteArray::fromHex("0009") + "short", {a}},
        {entries({a}) + QByteArray(1, '\0'), {a}},
        {{}, {}},
    };
    for (const auto& [body, expected] : cases) {
        std::vector<QByteArray> got;
        for (QByteArrayView entry : fast::audioEntries(body))
            got.push_back(entry.toByteArray());
        EXPECT_EQ(got, expected) << body.toHex().toStdString();
    }
}

TEST(FastDatagramTest, ReplayWindowTakesEachCounterOnceAndNothingTooOld) {
    fast::ReplayWindow window;
    // The steps share one window, so their order matters. Counter 0 is never taken, and 2 is still
    // new after 3. With 100 as the highest, 37 is accepted and 36 is not: the window covers the
    // highest counter and the 63 below it.
    const std::pair<std::uint64_t, bool> steps[] = {
        {0, false},  {1, true},  {1, false}, {3, true},  {2, true},   {2, false},
        {100, true}, {36, false}, {37, true}, {37, false}, {99, true}, {1000, true}, {999, true},
    };
    for (const auto& [counter, accepted] : steps)
        EXPECT_EQ(window.accept(counter), accepted) << counter;
}

TEST(FastUdpTest, ListenerPlaysAuthenticFreshDatagramsOfItsTagOnly) {
    Heard heard;
    FastDatagrams udp(receiving(heard.sink()));
    udp.listen(7, kKey, "phone");
    const sockaddr_in from = address("192.168.1.9", 5000);
    // The packet inside is the counter in decimal, so a played packet shows which datagram it came
    // from.
    const auto audio = [](std::uint32_t tag, std::uint64_t counter, const QByteArray& key = kKey) {
        return *fast::seal(key, DatagramKind::Audio, tag, counter, entries({QByteArray::number(counter)}));
    };
    struct Case {
        const char* name;
        QByteArray datagram;
        bool played;
    };
    // Run in order against one listener. After 80 is played, 20 lies 60 behind and is still taken,
    // while 16 lies 64 behind and is too old. The refused cases with another tag, key or kind use
    // counters not played before, so a replay cannot be the reason they fail.
    const Case cases[] = {
        {"fresh", audio(7, 5), true},
        {"the same again", audio(7, 5), false},
        {"another tag", audio(8, 6), false},
        {"another key", audio(7, 6, kOtherKey), false},
        {"a later one", audio(7, 80), true},
        {"an earlier one still in the window", audio(7, 20), true},
        {"one older than the window", audio(7, 16), false},
        {"a hello for a tag without a sender", *fast::seal(kKey, DatagramKind::Hello, 7, 81, cable::beU64(81)), false},
        {"kind 3", [&] {
             QByteArray d = audio(7, 82);
             d[2] = 3;
             d[8] = 3;
             return d;
         }(), false},
    };
    for (const Case& c : cases) {
        // handle() calls the receiver before it returns, so the list can be compared right away
        // without waiting or locking.
        std::size_t before = heard.packets.size();
        udp.handle(c.datagram, from);
        EXPECT_EQ(heard.packets.size(), before + (c.played ? 1 : 0)) << c.name;
        if (c.played) {
            EXPECT_EQ(heard.packets.back().second, "phone") << c.name;
        }
    }
    // A new listener for the tag starts a new window.
    udp.listen(7, kKey, "phone");
    // Counter 5 was played earlier and is far behind 80, so only a fresh window lets it through.
    udp.handle(audio(7, 5), from);
    EXPECT_EQ(heard.packets.back().first, "5");
}

TEST(FastUdpTest, SenderBatchesAndSendsEachBatchTwice) {
    Heard heard;
    FastDatagrams receiver(receiving(heard.sink()));
    FastDatagrams sending({});
    receiver.listen(3, kKey, "phone");
    // Sends to whatever port the receiver's socket was given, with the listener's tag and key.
    auto sender = sending.sender(3, kKey, receiver.port(), {"127.0.0.1"});
    ASSERT_TRUE(sender);
    const QByteArray p1 = packet(60, 300, '1'), p2 = packet(60, 300, '2'), p3 = packet(240, 20, '3');
    sender->send(p1); // gathered
    sender->send(p2); // 2 + 300 + 2 + 300 reaches 601: the first batch goes, alone
    // Waiting here also makes sure the first batch has arrived before the next one is sent.
    EXPECT_EQ(heard.waitFor(1), (std::vector<QByteArray>{p1}));
    // p2's 60 frames and this packet's 240 make the 300.
    sender->send(p3); // 300 frames gathered: the batch goes in this call, behind the previous one
    // p1 is there twice because its batch is sent again with the next one. The receiver hands on
    // both copies; the replay window works on datagram counters and not on the packets inside.
    EXPECT_EQ(heard.waitFor(4), (std::vector<QByteArray>{p1, p1, p2, p3}));
}

// The receiver counts a packet's age into how late it plays; the time the packet waited here
// for its batch to close is part of it, counted once: the second copy says what the first did.
TEST(FastUdpTest, APacketsAgeGrowsByItsWaitForTheBatch) {
    // Writes the age in microseconds into bytes 8 to 11, high byte first: 5,000 is 00 00 13 88.
    const auto withAge = [](QByteArray p, std::uint32_t age) {
        for (int i = 0; i < 4; ++i)
            p[8 + i] = char((age >> (24 - 8 * i)) & 0xff);
        return p;
    };
    Heard heard;
    FastDatagrams receiver(receiving(heard.sink()));
    // Stands in for the sender's clock, so waits are exact numbers instead of real time. It is
    // atomic so that it can be read from another thread, and is declared before `sending` because
    // the clock callback refers to it.
    std::atomic<std::int64_t> now{1'000};
    FastDatagrams::Options options;
    options.clock = [&now] { return now.load(); };
    FastDatagrams sending(options);
    receiver.listen(3, kKey, "phone");
    auto sender = sending.sender(3, kKey, receiver.port(), {"127.0.0.1"});
    ASSERT_TRUE(sender);
    const QByteArray p1 = withAge(packet(60, 300, '1'), 5'000);
    const QByteArray p2 = withAge(packet(60, 300, '2'), 999'000);
    const QByteArray p3 = withAge(packet(240, 20, '3'), 7'000);
    sender->send(p1);
    now = 3'670;
    sender->send(p2); // p1 waited 2,670 us
    now = 5'000;
    sender->send(p3); // p2 waited 1,330 us, past the most an age may say; p3 goes at once
    // 5,000 plus the wait from 1,000 to 3,670. The repeat goes out at 5,000 on the clock; counting
    // the wait anew would make it say 9,000.
    const QByteArray p1Sent = withAge(p1, 7'670);
    // 999,000 + 1,330 would be 1,000,330, so the age stops at its upper limit of 1,000,000.
    const QByteArray p2Sent = withAge(p2, 1'000'000);
    EXPECT_EQ(heard.waitFor(4), (std::vector<QByteArray>{p1Sent, p1Sent, p2Sent, p3}));
}

TEST(FastUdpTest, HellosLockTheSenderToTheirSourceWhenTheirCounterGrows) {
    FastDatagrams receiver({});
    FastDatagrams sending({});
    const int port = receiver.port();
    auto sender = sending.sender(4, kKey, port, {"127.0.0.2", "127.0.0.1", "8.8.8.8", "::1", "not an address"});
    ASSERT_TRUE(sender);
    // Only addresses on this machine or a private network are targets.
    EXPECT_EQ(texts(sender->destinations()), (QStringList{QStringLiteral("127.0.0.2:%1").arg(port),
                                                          QStringLiteral("127.0.0.1:%1").arg(port)}));
    // The receiver's hello, over the network, locks the sender to where it came from.
    receiver.listen(4, kKey, "phone");
    receiver.hello(4, sending.port(), {"127.0.0.1"});
    // The hello arrives on another thread, so this polls until the two candidates have become one,
    // for about ten seconds at most.
    for (int i = 0; i < 2000 && sender->destinations().size() != 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The port is the receiver's own, as its hello leaves from the same socket that it listens on.
    EXPECT_EQ(texts(sender->destinations()), QStringList{QStringLiteral("127.0.0.1:%1").arg(port)});

    // A hello carries its counter twice, in the header and as the eight bytes of its body.
    const auto hello = [](std::uint64_t counter) {
        return *fast::seal(kKey, DatagramKind::Hello, 4, counter, cable::beU64(counter));
    };
    sending.handle(hello(5), address("10.0.0.5", 1000));
    EXPECT_EQ(texts(sender->destinations()), QStringList{"10.0.0.5:1000"});
    // Neither an equal nor a lower counter may move the sender, so a repeated hello from elsewhere
    // cannot redirect the audio.
    sending.handle(hello(5), address("10.0.0.6", 1000));
    sending.handle(hello(3), address("10.0.0.6", 1000));
    // Counter 9 is higher than any before it, so the refusal is due to the body, one byte short of
    // the eight a counter takes.
    QByteArray shortBody = *fast::seal(kKey, DatagramKind::Hello, 4, 9, "1234567");
    sending.handle(shortBody, address("10.0.0.6", 1000));
    EXPECT_EQ(texts(sender->destinations()), QStringList{"10.0.0.5:1000"});
    // 6 is accepted although 9 came earlier: the refused hello did not raise the counter that
    // later ones have to beat.
    sending.handle(hello(6), address("10.0.0.7", 1000));
    EXPECT_EQ(texts(sender->destinations()), QStringList{"10.0.0.7:1000"});
}

TEST(FastUdpTest, RefusesBadKeysAndAddresses) {
    FastDatagrams udp({});
    EXPECT_FALSE(udp.sender(1, QByteArray(24, 'k'), 4000, {"127.0.0.1"}));
    // A sender needs at least one usable target, and here neither address is left after filtering.
    EXPECT_FALSE(udp.sender(1, kKey, 4000, {"8.8.8.8", "::1"}));
    // 0 and 65536 lie just outside the range of valid ports.
    EXPECT_FALSE(udp.sender(1, kKey, 0, {"127.0.0.1"}));
    EXPECT_FALSE(udp.sender(1, kKey, 65536, {"127.0.0.1"}));
    EXPECT_TRUE(udp.sender(1, QByteArray(16, 'k'), 4000, {"192.168.7.7"}));
    EXPECT_TRUE(FastDatagrams::addresses(0, {"127.0.0.1"}).empty());
    // The address must be written as four complete numbers: the short form 127.1 is turned down,
    // as is a part above 255.
    EXPECT_TRUE(FastDatagrams::addresses(4000, {"::1", "127.1", "10.0.0.300"}).empty());
    EXPECT_EQ(FastDatagrams::addresses(4000, {"10.1.2.3", "172.16.0.1", "172.32.0.1", "169.254.1.1", "1.2.3.4"}).size(), 3u);
}

TEST(FastUdpTest, AReplacedSenderStopsAndItsSuccessorNeverRepeatsACounter) {
    Heard heard;
    FastDatagrams receiver(receiving(heard.sink()));
    FastDatagrams sending({});
    receiver.listen(5, kKey, "phone");
    auto first = sending.sender(5, kKey, receiver.port(), {"127.0.0.1"});
    // 240 frames are enough to close a batch at once, so this goes out without a second packet.
    first->send(packet(240, 8, 'a'));
    EXPECT_EQ(heard.waitFor(1).size(), 1u);
    // Asking for a sender with a tag already in use closes the one that had it.
    auto second = sending.sender(5, kKey, receiver.port(), {"127.0.0.1"});
    EXPECT_TRUE(first->isClosed());
    first->send(packet(240, 8, 'x'));
    // Same tag and key: a counter that started over would reuse a nonce, and the receiver would
    // take it for a replay.
    second->send(packet(240, 8, 'b'));
    // 'x' is absent because the closed sender drops it. 'a' appears once, so the successor does
    // not repeat its predecessor's last batch.
    EXPECT_EQ(heard.waitFor(2), (std::vector<QByteArray>{packet(240, 8, 'a'), packet(240, 8, 'b')}));
}

TEST(FastUdpTest, BusyWhileAnyListenerOrSenderIsLeft) {
    std::vector<bool> busy;
    FastDatagrams::Options options;
    options.busy = [&](bool value) { busy.push_back(value); };
    FastDatagrams udp(options);
    udp.listen(1, kKey, "a");
    // The returned sender is not kept, yet it counts as present until its tag is forgotten.
    udp.sender(2, kKey, 4000, {"127.0.0.1"});
    udp.forget(1);
    udp.forget(2);
    // One call per change, even when the value stays the same: the third true comes from
    // forgetting tag 1 while the sender of tag 2 is left.
    EXPECT_EQ(busy, (std::vector<bool>{true, true, true, false}));
}
