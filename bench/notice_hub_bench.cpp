// The notice hub's memory with every link's store full of the largest notices a link may send
// (every text at its bound, a picture at its bound), and the time to take one posted frame.

#include "app/services/peer/common/message_channel.h"
#include "app/services/phone_link/notice_hub.h"
#include "app/services/phone_link/notice_link_messages.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>

#include <malloc.h>

#include <cstdio>

namespace {

// A link's end that takes whatever the hub writes and forgets it.
class QuietChannel final : public parvolan::MessageChannel {
public:
    bool sendText(const QString&) override { return true; }
    bool sendBytes(const QByteArray&) override { return true; }
    void close() override { emit ended(); }
    bool isClosed() const override { return false; }
    void hear(const QString& frame) { emit textReceived(frame); }
};

// Both the heap and the blocks the allocator maps on their own (large pictures).
size_t heldBytes() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

QString largestPosted(int i) {
    using parvolan::VelkNotice;
    QJsonArray actions;
    for (int a = 0; a < VelkNotice::kActionLimit; ++a)
        actions.append(QJsonObject{{QStringLiteral("title"), QString(40, QLatin1Char('a'))}, {QStringLiteral("reply"), true}});
    const QJsonObject n{
        {QStringLiteral("key"), QStringLiteral("%1").arg(i, VelkNotice::kKeyLimit, 10, QLatin1Char('k'))},
        {QStringLiteral("package"), QString(VelkNotice::kPackageLimit, QLatin1Char('p'))},
        {QStringLiteral("app"), QString(VelkNotice::kAppLimit, QLatin1Char('n'))},
        {QStringLiteral("title"), QString(VelkNotice::kTitleLimit, QLatin1Char('t'))},
        {QStringLiteral("text"), QString(VelkNotice::kTextLimit, QLatin1Char('x'))},
        {QStringLiteral("sub"), QString(VelkNotice::kSubLimit, QLatin1Char('s'))},
        {QStringLiteral("time"), 1.7e12 + i},
        {QStringLiteral("avatar"), QString::fromLatin1(QByteArray(VelkNotice::kAvatarBytesLimit, char(i)).toBase64())},
        {QStringLiteral("actions"), actions},
    };
    return parvolan::notice_link::frame({{QStringLiteral("t"), QStringLiteral("posted")}, {QStringLiteral("n"), n}});
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    constexpr int kLinks = 4;
    // Twice the store's bound: the hub must keep at most its bound whatever a link sends.
    constexpr int kPosts = 2 * int(parvolan::NoticeHub::kStoreLimit);

    std::vector<QString> frames;
    for (int i = 0; i < kPosts; ++i)
        frames.push_back(largestPosted(i));

    const size_t before = heldBytes();
    parvolan::NoticeHub hub(nullptr, nullptr);
    std::vector<std::shared_ptr<QuietChannel>> channels;
    QElapsedTimer timer;
    timer.start();
    for (int l = 0; l < kLinks; ++l) {
        auto channel = std::make_shared<QuietChannel>();
        hub.attach(channel, QStringLiteral("fp:%1").arg(l), QStringLiteral("phone"), QStringLiteral("Phone"),
                   [] { return true; });
        for (const QString& frame : frames)
            channel->hear(frame);
        channels.push_back(channel);
    }
    const double perFrameUs = double(timer.nsecsElapsed()) / 1000.0 / (kLinks * kPosts);
    malloc_trim(0);
    const size_t held = heldBytes() - before;
    std::printf("notice hub: %d links x %lld notices of the largest kind held %.1f MiB (%.1f KiB a notice); "
                "a posted frame of %.0f KiB took %.0f us\n",
                kLinks, qlonglong(hub.of(QStringLiteral("fp:0")).size()), double(held) / (1024.0 * 1024.0),
                double(held) / 1024.0 / (kLinks * double(parvolan::NoticeHub::kStoreLimit)),
                double(frames.front().size()) / 1024.0, perFrameUs);
    return 0;
}
