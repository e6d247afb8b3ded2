/*
 * Feeds notification taps to a FileServerTapAnswer whose clipboard, visibility check and storage
 * page are callbacks into the fixture. The tests respond with an action and a payload, then read
 * what was copied, how often the page was opened and which lines were logged. The log lines arrive
 * through the static logging sink, which SetUp installs and TearDown must take down again.
 */
#include "app/presentation/browser_sharing/file_server_tap_answer.h"

#include "app/core/log/logging_service.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

class FileServerTapAnswerTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoggingService::setSink([this](const LogRecord& record) {
            // The tag is 18 characters long, so skipping 19 also drops the one character after it
            // and leaves the bare message.
            if (record.line.contains(u"[FileServerScreen]"))
                lines << record.line.mid(record.line.indexOf(u"[FileServerScreen]") + 19);
        });
    }
    // The sink captures this fixture, so it has to go before the fixture does.
    void TearDown() override { LoggingService::setSink({}); }

    // The callbacks read the members at the moment of the tap, so a test can change address or
    // shown between two answers.
    FileServerTapAnswer answer() {
        return FileServerTapAnswer({.address = [this] { return address; },
                                    .copy = [this](const QString& text) { copied << text; },
                                    .shown = [this] { return shown; },
                                    .openSpacePage = [this] { ++spacePages; }});
    }

    QString address = QStringLiteral("http://192.168.1.5:9999");
    bool shown = true;
    QStringList copied;
    QStringList lines;
    int spacePages = 0;
};

TEST_F(FileServerTapAnswerTest, CopyIpPutsTheAddressOnTheClipboardAndSaysWhatHappened) {
    answer().respond({QStringLiteral("copy_ip"), QStringLiteral("{\"w\":\"sharing\"}")});
    EXPECT_EQ(copied, QStringList{address});
    EXPECT_EQ(lines, (QStringList{
                         QStringLiteral("🔥 FOREGROUND Notification response received: actionId=copy_ip, "
                                        "payload={\"w\":\"sharing\"}"),
                         QStringLiteral("Copying link to clipboard: http://192.168.1.5:9999"),
                         QStringLiteral("Notification tap handled"),
                     }));

    // Without an address nothing is copied, and nothing claims it was.
    lines.clear();
    address.clear();
    answer().respond({QStringLiteral("copy_ip"), QString()});
    // The list was not cleared, so the one entry is still the first tap's copy.
    EXPECT_EQ(copied.size(), 1);
    EXPECT_FALSE(lines.join(u'\n').contains(u"Copying link"));
    EXPECT_EQ(lines.last(), QStringLiteral("Notification tap handled"));
}

TEST_F(FileServerTapAnswerTest, OtherTapsAreOnlyLogged) {
    struct Case {
        QString action;
        QString said;
    };
    const Case cases[] = {
        {QString(), QStringLiteral("Notification body tapped (no action)")},
        {QStringLiteral("open"), QStringLiteral("Unknown notification action: open")},
    };
    for (const Case& c : cases) {
        lines.clear();
        answer().respond({c.action, QStringLiteral("x")});
        // Received, the case's own line, handled: the count is asserted first because the next
        // line indexes the middle one.
        ASSERT_EQ(lines.size(), 3) << c.said.toStdString();
        EXPECT_EQ(lines[1], c.said);
    }
    EXPECT_TRUE(copied.isEmpty());
    EXPECT_EQ(spacePages, 0);
}

TEST_F(FileServerTapAnswerTest, TheStorageWarningOpensItsPageOnlyOverAShownScreen) {
    answer().respond({QString(), QStringLiteral("space")});
    EXPECT_EQ(spacePages, 1);
    shown = false;
    // The payload decides before the action does: even copy_ip copies nothing when the payload is
    // the storage one.
    answer().respond({QStringLiteral("copy_ip"), QStringLiteral("space")});
    EXPECT_EQ(spacePages, 1);
    // The storage tap is the page's business alone: nothing is copied or logged as a tap.
    EXPECT_TRUE(copied.isEmpty());
    EXPECT_TRUE(lines.isEmpty());
}

} // namespace
} // namespace parvolan
