// Run by tests/lan/cast_hostile_renderer_hosts.sh: hostile renderers on the second of two
// virtual hosts answer the first host's search; disabled in a plain run of the test program.

#include "app/services/cast/dlna_finder.h"
#include "app/services/cast/dlna_http.h"

#include "tests/app/services/cast/fake_renderer.h"
#include "tests/support/deep_input.h"
#include "tests/support/lan_notes.h"
#include "tests/support/test_env.h"

#include <gtest/gtest.h>

#include <QHash>

namespace parvolan {
namespace {

using test::FakeRenderer;
using test::runUntil;

QString notes() {
    return qEnvironmentVariable("PARVOLAN_LAN_DIR");
}

const QByteArray kSoundOnly = "http-get:*:audio/mpeg:*";

// An answer to GetProtocolInfo whose Sink value, a sound-only list, is `levels` elements deep.
QByteArray deepProtocolInfo(int levels) {
    return R"(<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/"><s:Body>)"
           R"(<u:GetProtocolInfoResponse xmlns:u="urn:schemas-upnp-org:service:ConnectionManager:1">)"
           "<Source></Source><Sink>" + test::nestedText("<a>", "</a>", levels, kSoundOnly) +
           "</Sink></u:GetProtocolInfoResponse></s:Body></s:Envelope>";
}

// The deepest nesting of <a> elements that leaves room in the body limit for the rest of an
// answer or description, so it reaches the reader: the depth of the attack that crashed the
// program.
int deepestWithinTheLimit() {
    return int((kDlnaBodyLimit - 2048) / 7);
}

// The hostile side: renderers whose answers nest 200,000 levels (over the body limit) and as
// deep as the limit allows, one whose description nests that deep, one whose description is
// three times the limit, and an ordinary one that only plays sound. They answer until the other
// side is done, then check what was asked of them.
TEST(HostileRendererLan, DISABLED_Renderers) {
    const QHostAddress here(QStringLiteral("10.77.0.2"));
    const FakeRenderer::Place place{here, true};
    const auto answering = [](int levels) {
        return [levels](const test::SoapCall& call) -> std::optional<QByteArray> {
            if (call.action == QLatin1String("GetProtocolInfo"))
                return deepProtocolInfo(levels);
            return std::nullopt;
        };
    };
    FakeRenderer deepest(place);
    deepest.name = QStringLiteral("Deep answer");
    deepest.udn = QStringLiteral("uuid:deep-answer");
    deepest.answerText = answering(test::kHostileDepth);
    FakeRenderer deep(place);
    deep.name = QStringLiteral("Answer within the limit");
    deep.udn = QStringLiteral("uuid:answer-within");
    deep.answerText = answering(deepestWithinTheLimit());
    FakeRenderer deepDescription(place);
    deepDescription.name = QStringLiteral("Deep description");
    deepDescription.udn = QStringLiteral("uuid:deep-description");
    deepDescription.descriptionText = deepDescription.description(test::nestedText("<x>", "</x>", deepestWithinTheLimit()));
    FakeRenderer huge(place);
    huge.name = QStringLiteral("Huge description");
    huge.udn = QStringLiteral("uuid:huge");
    huge.descriptionText = huge.description(QByteArray(qsizetype(3 * kDlnaBodyLimit), ' '));
    FakeRenderer good(place);
    good.name = QStringLiteral("Good renderer");
    good.udn = QStringLiteral("uuid:good");
    good.sink = QStringLiteral("http-get:*:audio/mpeg:*");
    ASSERT_LE(deep.answerText({{}, QStringLiteral("GetProtocolInfo"), {}})->size(), kDlnaBodyLimit);
    ASSERT_LE(deepDescription.descriptionText->size(), kDlnaBodyLimit);
    ASSERT_TRUE(test::writeNote(notes(), QStringLiteral("renderers-ready")));

    ASSERT_TRUE(runUntil([] { return test::noteIn(notes(), QStringLiteral("finder-done")).has_value(); }, 120'000))
        << "the finder's side never finished";
    EXPECT_GE(deepest.searches, 5) << "the search went on";
    EXPECT_EQ(huge.descriptionReads, 1) << "a description over the limit is not read again at every search";
    EXPECT_EQ(deepest.actions().count(QStringLiteral("GetProtocolInfo")), 1);
    EXPECT_EQ(deep.actions().count(QStringLiteral("GetProtocolInfo")), 1);
    EXPECT_EQ(deepDescription.descriptionReads, 1);
    EXPECT_EQ(good.actions(), QStringList{QStringLiteral("GetProtocolInfo")});
}

// The program's side: the real finder searches the network while the hostile renderers answer,
// lives through every answer, and lists what can be cast to.
TEST(HostileRendererLan, DISABLED_Finder) {
    // The other side checks what it was asked once this side is done, whatever the outcome here.
    struct Done {
        ~Done() { test::writeNote(notes(), QStringLiteral("finder-done")); }
    } done;
    ASSERT_TRUE(runUntil([] { return test::noteIn(notes(), QStringLiteral("renderers-ready")).has_value(); }, 60'000));
    DlnaFinder finder({.resend = Millis(1'000)});
    finder.look();
    const auto names = [&finder] {
        QStringList listed;
        for (const CastTarget& target : finder.found())
            listed.append(target.name);
        return listed;
    };
    const QStringList expected{QStringLiteral("Answer within the limit"), QStringLiteral("Deep answer"),
                               QStringLiteral("Deep description"), QStringLiteral("Good renderer")};
    ASSERT_TRUE(runUntil([&] { return names() == expected; }, 60'000)) << names().join(u", ").toStdString();
    // More searches, each answered by every renderer again.
    runUntil([] { return false; }, 6'000);
    EXPECT_EQ(names(), expected) << "the huge description is never listed";
    // Sound only when the answer was read: the one within the limit was read however deep it
    // nests, as was the ordinary one; the one over the limit was not, and says nothing.
    const QHash<QString, bool> pictures{{QStringLiteral("Answer within the limit"), false},
                                        {QStringLiteral("Deep answer"), true},
                                        {QStringLiteral("Deep description"), true},
                                        {QStringLiteral("Good renderer"), false}};
    for (const CastTarget& target : finder.found())
        EXPECT_EQ(target.pictures, pictures.value(target.name)) << target.name.toStdString();
    finder.stop();
}

} // namespace
} // namespace parvolan
