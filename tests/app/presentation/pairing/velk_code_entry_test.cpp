/*
 * Pastes links and reads pictures through a VelkCodeEntry, then checks what reaches its
 * dispatcher. An accepted link goes from the entry to the dispatcher, which calls the peer handler
 * with the parsed invite and reports the handler's answer through the toast hook; Dispatching
 * records both ends. A refused one never gets to the handler and leaves a sentence in error().
 * Outcomes may arrive after the call returns, so the tests wait with runUntil before they look.
 */
#include "app/presentation/connect_kit/velk_qr_code.h"
#include "app/presentation/pairing/velk_code_entry.h"
#include "tests/support/invite_values.h"
#include "tests/support/test_env.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

using namespace parvolan;

namespace {

// The entries are told to accept this host, and site() spells the same one out in its links;
// change both together.
const QString kHost = QStringLiteral("parvolan.invalid");
using test::kCode;
using test::kFp;

QString site(const QString& fragment) {
    return QStringLiteral("https://parvolan.invalid/connect/p#") + fragment;
}
// The refusal cases edit this text by replacing "v=1", so that piece has to stay in it exactly
// once.
QString pairs() {
    return QStringLiteral("v=1&h=192.168.1.20:45678&fp=") + kFp + QStringLiteral("&c=") + kCode + QStringLiteral("&n=Desk");
}

// A dispatcher whose pairing only records what reached it.
struct Dispatching {
    // Both lists stand before the dispatcher because members are built in this order, and the
    // dispatcher's hooks write to them.
    QList<PeerInviteCode> invites;
    QList<QString> toasts;
    VelkConnectDispatcher dispatcher;

    Dispatching()
        : dispatcher(hooks()) {
        dispatcher.setPeerHandler([this](QObject*, PeerInviteCode code) -> Task<VelkConnectOutcome> {
            invites.append(code);
            co_return VelkConnectOutcome::done(QStringLiteral("Connected to Desk"));
        });
    }
    VelkConnectHooks hooks() {
        VelkConnectHooks hooks;
        // Only the message is kept; the opener, tone and duration are dropped, so these tests do
        // not check them.
        hooks.toast = [this](QObject*, QString message, VelkToastTone, std::optional<std::chrono::milliseconds>) {
            toasts.append(message);
        };
        return hooks;
    }
};

TEST(VelkCodeEntryTest, APastedLinkIsHandledLikeTheSameCodeScanned) {
    Dispatching pasted;
    QObject opener;
    {
        // The entry lives in this inner block while the opener and the dispatcher outlive it, so
        // the outcome has to arrive without the entry.
        VelkCodeEntry entry(&pasted.dispatcher, kHost);
        entry.setOpener(&opener);
        QSignalSpy handedOver(&entry, &VelkCodeEntry::handedOver);
        entry.setText(site(pairs()));
        entry.submit();
        EXPECT_EQ(handedOver.count(), 1);
    }
    // The sheet is gone by now; the outcome is still reported where it was opened.
    ASSERT_TRUE(test::runUntil([&] { return !pasted.toasts.isEmpty(); }));
    EXPECT_EQ(pasted.toasts, QList<QString>{QStringLiteral("Connected to Desk")});

    // The same link as a QR code in a picture file.
    QTemporaryDir dir;
    // The code is drawn from pixel 50 on white. At 300 pixels a side it ends at 350 of 400, which
    // leaves a white margin of 50 all round for the reader to find it by.
    QImage picture(400, 400, QImage::Format_RGB32);
    picture.fill(Qt::white);
    const QImage code = VelkQrCode::render(site(pairs()), 300);
    for (int y = 0; y < code.height(); ++y)
        for (int x = 0; x < code.width(); ++x)
            picture.setPixel(50 + x, 50 + y, code.pixel(x, y));
    const QString file = dir.filePath(QStringLiteral("code.png"));
    ASSERT_TRUE(picture.save(file));

    Dispatching scanned;
    VelkCodeEntry entry(&scanned.dispatcher, kHost);
    entry.readPicture(QUrl::fromLocalFile(file));
    ASSERT_TRUE(test::runUntil([&] { return !scanned.invites.isEmpty(); }));
    // The paste gave exactly one invite, so equal lists mean that the picture gave the same one,
    // also once.
    ASSERT_EQ(pasted.invites.size(), 1);
    EXPECT_EQ(scanned.invites, pasted.invites);
    EXPECT_EQ(scanned.invites[0].name, QStringLiteral("Desk"));
}

TEST(VelkCodeEntryTest, EveryRefusedPasteShowsItsSentence) {
    struct Case {
        const char* what;
        QString text;
        QString error;
    };
    // Each text fails for its own reason. The cut short link has an unreadable version and no
    // fingerprint or code, while the newer one is complete and differs only in its version number.
    const std::vector<Case> cases{
        {"nothing", QString(), QStringLiteral("Paste a Parvolan link first.")},
        {"plain words", QStringLiteral("hello there"), QStringLiteral("That is not a Parvolan link")},
        {"too long", QStringLiteral("x").repeated(3000), QStringLiteral("That is not a Parvolan link")},
        {"cut short", site(QStringLiteral("v=x&h=192.168.1.20:45678")),
         QStringLiteral("That Parvolan link is incomplete. Copy it again on the other device.")},
        {"from a newer version", site(pairs().replace(QStringLiteral("v=1"), QStringLiteral("v=2"))),
         QStringLiteral("That link is from a newer Parvolan. Update Parvolan on this device to use it.")},
        {"from an older version", QStringLiteral("http://10.0.0.4:45679/"),
         QStringLiteral("This code is from an older Parvolan. Update it on the other device, then use My code.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dispatching dispatching;
        VelkCodeEntry entry(&dispatching.dispatcher, kHost);
        QSignalSpy handedOver(&entry, &VelkCodeEntry::handedOver);
        entry.setText(c.text);
        entry.submit();
        // Once the sentence is there the attempt must be over: not busy, nothing handed over and
        // no invite recorded.
        ASSERT_TRUE(test::runUntil([&] { return !entry.error().isEmpty(); }));
        EXPECT_EQ(entry.error(), c.error);
        EXPECT_FALSE(entry.busy());
        EXPECT_EQ(handedOver.count(), 0);
        EXPECT_TRUE(dispatching.invites.isEmpty());
        // Editing clears the sentence.
        entry.setText(c.text + QStringLiteral(" "));
        EXPECT_EQ(entry.error(), QString());
    }
}

TEST(VelkCodeEntryTest, APictureWithoutACodeSaysSo) {
    QTemporaryDir dir;
    QImage blank(200, 200, QImage::Format_RGB32);
    blank.fill(Qt::white);
    const QString file = dir.filePath(QStringLiteral("blank.png"));
    ASSERT_TRUE(blank.save(file));
    Dispatching dispatching;
    VelkCodeEntry entry(&dispatching.dispatcher, kHost);
    entry.readPicture(QUrl::fromLocalFile(file));
    ASSERT_TRUE(test::runUntil([&] { return !entry.error().isEmpty(); }));
    EXPECT_EQ(entry.error(), VelkCodeEntry::kNoCodeInPicture);
}

} // namespace
