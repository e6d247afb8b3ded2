// Desk and laptop: two sound engines with their media planes in one program, the host's sound of
// each a recording stand-in fed with tones, as the sound plane's tests set them up.
#pragma once

#include "sound_plane_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace parvolan::test {

// The level of `hz` in the last half second of what a player was given (a tone at 0.37 of full
// scale reads 0.37), 0 before there is half a second.
inline double lastLevelAt(const std::vector<std::int16_t>& samples, int channels, double hz) {
    const std::size_t frames = samples.size() / std::size_t(channels);
    const std::size_t take = 24'000;
    if (frames < take)
        return 0.0;
    double s1 = 0, s2 = 0;
    const double k = 2 * std::cos(2 * M_PI * hz / 48000.0);
    for (std::size_t f = frames - take; f < frames; ++f) {
        const double s = samples[f * std::size_t(channels)] / 32768.0 + k * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    return 2 * std::sqrt(std::max(s1 * s1 + s2 * s2 - k * s1 * s2, 0.0)) / double(take);
}

// Desk ("aaa") and Laptop ("bbb"), each able to dial the other.
class TwoComputers : public ::testing::Test {
protected:
    void SetUp() override {
        desk.peers.peers = {{"bbb", "Laptop", "computer", {}}};
        laptop.peers.peers = {{"aaa", "Desk", "computer", {}}};
        desk.canDial(laptop, QStringLiteral("aaa"));
        laptop.canDial(desk, QStringLiteral("bbb"));
        await(desk.engine->load());
        await(laptop.engine->load());
        feeding.setInterval(20);
        QObject::connect(&feeding, &QTimer::timeout, [this] {
            desk.io.capture(QStringLiteral("system"), 440);
            laptop.io.capture(QStringLiteral("system"), 1000);
            laptop.io.capture(QStringLiteral("mic"), 700);
        });
        feeding.start();
    }
    void laptopAnswers(AudioAnswer answer) {
        laptop.engine->setAsker([this, answer](AudioAsk ask) -> Task<AudioAnswer> {
            asked.append(ask);
            co_return answer;
        });
    }
    void deskAnswers(AudioAnswer answer) {
        desk.engine->setAsker([answer](AudioAsk) -> Task<AudioAnswer> { co_return answer; });
    }
    // What the computer's only player for `to` was given.
    static const std::vector<std::int16_t>& playedOn(const Computer& computer, const QString& to) {
        static const std::vector<std::int16_t> none;
        const QStringList ids = computer.io.playersFor(to);
        return ids.size() == 1 ? computer.io.played.at(ids.first()) : none;
    }

    Computer desk{QStringLiteral("aaa"), QStringLiteral("Desk")};
    Computer laptop{QStringLiteral("bbb"), QStringLiteral("Laptop")};
    QTimer feeding;
    QList<AudioAsk> asked;
};

// Both computers' hosts can play and send sealed datagrams.
class FastComputers : public TwoComputers {
protected:
    void SetUp() override {
        for (RecordingAudioIO* io : {&desk.io, &laptop.io}) {
            io->hardware.fastPlay = io->hardware.fastSend = io->hardware.fastUdp = true;
        }
        desk.io.place = FastUdpPlace{40'001, {QStringLiteral("192.168.7.2")}};
        laptop.io.place = FastUdpPlace{40'002, {QStringLiteral("192.168.7.3")}};
        TwoComputers::SetUp();
        laptopAnswers(AudioAnswer::always);
    }
    void hearLaptop(bool on) { await(desk.engine->share(QStringLiteral("bbb"), SoundShare::hearIt, on)); }
    // The laptop hears the desk's sound on the datagram road, its host's player reading `read`.
    void laptopHearsDeskFast(const FastStats& read) {
        deskAnswers(AudioAnswer::always);
        await(laptop.engine->share(QStringLiteral("aaa"), SoundShare::hearIt, true));
        ASSERT_EQ(laptop.io.fastPlays.size(), 1);
        laptop.io.stats.insert({QStringLiteral("aaa"), laptop.io.fastPlays[0].stream}, read);
        laptop.io.piecesMove = true;
    }
};

} // namespace parvolan::test
