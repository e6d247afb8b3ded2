// What the host's radio answers becomes: a missing answer is a no, and only keeping the
// internet turns a failure into a no; a failure to say whether this computer may join is the
// move's own failure, not the user's refusal.

#include "app/services/peer/features/direct/direct_radio.h"
#include "tests/support/test_env.h"
#include "toolkit/messenger.h"
#include "toolkit/method_channel.h"

#include <gtest/gtest.h>

namespace parvolan {
namespace {

TEST(NativeDirectRadio, AMissingAnswerIsNoAndOnlyKeepingTheInternetTakesAFailureForNo) {
    enum class Host { yes, nothing, fails };
    struct Case {
        const char* what;
        Host host;
        bool keepsInternet;
        std::optional<bool> mayJoin; // none: the call fails
    };
    const Case cases[] = {
        {"the host says yes", Host::yes, true, true},
        {"the host says nothing", Host::nothing, false, false},
        {"the host fails", Host::fails, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        toolkit::Messenger messenger;
        toolkit::MethodChannel host(messenger.hostEnd(), NativeDirectRadio::kChannel);
        host.setMethodCallHandler([&c](const toolkit::MethodCall&, toolkit::MethodResult result) {
            if (c.host == Host::yes)
                result.success(true);
            else if (c.host == Host::nothing)
                result.success();
            else
                result.error(QStringLiteral("radio"), QStringLiteral("no radio here"));
        });
        NativeDirectRadio radio(toolkit::MethodChannel(messenger.libraryEnd(), NativeDirectRadio::kChannel));
        EXPECT_EQ(test::await(radio.keepsInternet()), c.keepsInternet);
        if (c.mayJoin) {
            EXPECT_EQ(test::await(radio.mayJoin()), *c.mayJoin);
        } else {
            EXPECT_ANY_THROW(test::await(radio.mayJoin()));
        }
    }
}

} // namespace
} // namespace parvolan
