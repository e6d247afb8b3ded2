/*
 * Pins down how untrusted maps and frames become notices and link messages, and which input is
 * refused, cut or given a default. `VelkNotice::from` is tested first, through small helpers that
 * change one field of a minimal record at a time. Then come writing and reading back as JSON, and
 * the frames that carry notices between devices. In general a bad identity refuses the whole
 * record, while a bad optional field costs just that field. A fixed clock supplies the time when a
 * record gives none that can be read.
 */
#include "app/services/phone_link/notice_link_messages.h"
#include "app/services/phone_link/velk_notice.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

// Differs from the time in `base()`, so a test can tell a time that was read from one the clock
// filled in.
const QDateTime kReadNow = QDateTime::fromMSecsSinceEpoch(1'650'000'000'000);
const NoticeClock kReadClock = [] { return kReadNow; };

// The smallest record that is accepted. The time is a double, as a number out of JSON would be.
QVariantMap base() {
    return {{QStringLiteral("key"), QStringLiteral("k1")},
            {QStringLiteral("package"), QStringLiteral("org.example.chat")},
            {QStringLiteral("time"), 1'700'000'000'000.0}};
}

// Takes the map by value and replaces an existing entry, so the caller's map stays as it was.
QVariantMap with(QVariantMap map, const QString& name, const QVariant& value) {
    map.insert(name, value);
    return map;
}

std::optional<VelkNotice> read(const QVariantMap& map) { return VelkNotice::from(map, QStringLiteral("fp:ab"), kReadClock); }

TEST(VelkNoticeTest, RefusesARecordWithoutAUsableKeyPackageOrTime) {
    // Each bound is tried from both sides where it matters: a key of 512 units is kept and one of
    // 513 refused, not cut, since a shortened key would name another notice. An empty package is
    // allowed but a missing one is not.
    const struct {
        const char* name;
        QVariantMap map;
        bool kept;
    } cases[] = {
        {"no key", [] { QVariantMap m = base(); m.remove(QStringLiteral("key")); return m; }(), false},
        {"empty key", with(base(), QStringLiteral("key"), QString()), false},
        {"numeric key", with(base(), QStringLiteral("key"), 7), false},
        {"513-unit key", with(base(), QStringLiteral("key"), QString(513, QLatin1Char('k'))), false},
        {"512-unit key", with(base(), QStringLiteral("key"), QString(512, QLatin1Char('k'))), true},
        {"257-unit package", with(base(), QStringLiteral("package"), QString(257, QLatin1Char('p'))), false},
        {"empty package", with(base(), QStringLiteral("package"), QString()), true},
        {"no package", [] { QVariantMap m = base(); m.remove(QStringLiteral("package")); return m; }(), false},
        {"time past the dates", with(base(), QStringLiteral("time"), 8.64e15 + 1000), false},
        {"time before the dates", with(base(), QStringLiteral("time"), -8.64e15 - 1000), false},
        {"time at the edge", with(base(), QStringLiteral("time"), 8.64e15), true},
    };
    // The case name is printed on failure, since the loop gives every case the same line.
    for (const auto& c : cases)
        EXPECT_EQ(read(c.map).has_value(), c.kept) << c.name;
}

TEST(VelkNoticeTest, CutsTextsToTheirBoundsWithoutSplittingACharacter) {
    QVariantMap map = base();
    map.insert(QStringLiteral("title"), QString(301, QLatin1Char('t')));
    map.insert(QStringLiteral("text"), QString(1200, QLatin1Char('x')));
    // 119 letters and an emoji of two code units make 121, one over the bound of 120.
    map.insert(QStringLiteral("sub"), QString(119, QLatin1Char('s')) + QString::fromUtf8("\xF0\x9F\x98\x80"));
    // A number is not turned into text here: the app name stays empty and the notice is kept.
    map.insert(QStringLiteral("app"), 12);
    const VelkNotice notice = *read(map);
    EXPECT_EQ(notice.title, QString(300, QLatin1Char('t')));
    EXPECT_EQ(notice.text.size(), 1200);
    // The emoji's first half would land at the bound: the whole character goes.
    EXPECT_EQ(notice.sub, QString(119, QLatin1Char('s')));
    EXPECT_EQ(notice.app, QString());
    EXPECT_EQ(notice.link, QStringLiteral("fp:ab"));

    // A subtitle of the wrong type is absent, not empty. `sameWords` tells the two apart.
    EXPECT_FALSE(read(with(base(), QStringLiteral("sub"), 5))->sub.has_value());
}

TEST(VelkNoticeTest, ReadsTimesAndSwitchesOnlyFromValuesOfTheirType) {
    // The fraction of a millisecond is dropped. A time written as text falls back to the clock,
    // whereas a number outside the date range refuses the record.
    EXPECT_EQ(read(with(base(), QStringLiteral("time"), 1.7e12 + 0.9))->time.toMSecsSinceEpoch(), 1'700'000'000'000);
    EXPECT_EQ(read(with(base(), QStringLiteral("time"), QStringLiteral("1700000000000")))->time, kReadNow);

    // `canOpen` is true unless the value is exactly false, so 0 leaves it on. `silent` and `call`
    // work the other way and need an exact true, so neither 1 nor "true" sets them.
    EXPECT_TRUE(read(base())->canOpen);
    EXPECT_TRUE(read(with(base(), QStringLiteral("canOpen"), 0))->canOpen);
    EXPECT_FALSE(read(with(base(), QStringLiteral("canOpen"), false))->canOpen);
    EXPECT_FALSE(read(with(base(), QStringLiteral("silent"), 1))->silent);
    EXPECT_TRUE(read(with(base(), QStringLiteral("silent"), true))->silent);
    EXPECT_FALSE(read(with(base(), QStringLiteral("call"), QStringLiteral("true")))->call);
}

TEST(VelkNoticeTest, TakesOnlyPicturesWithinTheirBound) {
    const QByteArray png(1000, '\x89');
    // A picture may come as Base64 text or as raw bytes, and both give the same bytes. Size and
    // encoding are what count: these thousand equal bytes are no real image.
    EXPECT_EQ(read(with(base(), QStringLiteral("avatar"), QString::fromLatin1(png.toBase64())))->avatar, png);
    EXPECT_EQ(read(with(base(), QStringLiteral("avatar"), png))->avatar, png);

    // 262,145 bytes encode to 349,528 characters, which passes the text bound, so the size has to
    // be checked again after decoding. In each case the notice survives without its picture.
    const struct {
        const char* name;
        QVariant avatar;
    } dropped[] = {
        {"text over the bound", QString(358'401, QLatin1Char('A'))},
        // Valid Base64 within the text bound that decodes past the byte bound.
        {"decodes too large", QString::fromLatin1(QByteArray(262'145, 'x').toBase64())},
        {"malformed", QStringLiteral("not base64 at all!")},
        {"bytes too large", QByteArray(262'145, 'x')},
        {"a number", 5},
    };
    for (const auto& c : dropped)
        EXPECT_FALSE(read(with(base(), QStringLiteral("avatar"), c.avatar))->avatar.has_value()) << c.name;
}

TEST(VelkNoticeTest, KeepsTheTitledAmongTheFirstThreeActions) {
    // The first three are taken before untitled ones are dropped, so "Fourth" does not move up
    // into the free place. Open and the cut title remain.
    const QVariantList actions{
        QVariantMap{{QStringLiteral("title"), QStringLiteral("Open")}},
        QVariantMap{{QStringLiteral("reply"), true}},
        QVariantMap{{QStringLiteral("title"), QString(41, QLatin1Char('r'))}, {QStringLiteral("reply"), true}},
        QVariantMap{{QStringLiteral("title"), QStringLiteral("Fourth")}},
        QVariantMap{{QStringLiteral("title"), QStringLiteral("Fifth")}},
    };
    const VelkNotice notice = *read(with(base(), QStringLiteral("actions"), actions));
    ASSERT_EQ(notice.actions.size(), 2);
    EXPECT_EQ(notice.actions[0], (NoticeAction{QStringLiteral("Open"), false}));
    EXPECT_EQ(notice.actions[1], (NoticeAction{QString(40, QLatin1Char('r')), true}));
    // Counts within the kept actions: the reply was third in the input and is second here. Without
    // a reply action the result is -1.
    EXPECT_EQ(notice.replyAt(), 1);
    EXPECT_EQ(read(base())->replyAt(), -1);
    EXPECT_TRUE(read(with(base(), QStringLiteral("actions"), QStringLiteral("Open")))->actions.isEmpty());
}

TEST(VelkNoticeTest, WritesWhatItReadsBack) {
    VelkNotice plain = *read(base());
    // Optional fields that are unset are left out of the JSON. The link is not written either, so
    // the reader has to supply it, and equality below depends on passing the same one.
    const QJsonObject json = plain.toJson();
    EXPECT_FALSE(json.contains(QStringLiteral("sub")));
    EXPECT_FALSE(json.contains(QStringLiteral("avatar")));
    EXPECT_FALSE(json.contains(QStringLiteral("link")));
    EXPECT_EQ(*VelkNotice::fromJson(json, QStringLiteral("fp:ab")), plain);

    // Every value that differs from a default is set here, so a field lost in writing or reading
    // would break the equality.
    VelkNotice full = plain;
    full.sub = QStringLiteral("Family");
    full.avatar = QByteArray("\x89PNG", 4);
    full.silent = true;
    full.canOpen = false;
    full.actions = {{QStringLiteral("Reply"), true}};
    EXPECT_EQ(*VelkNotice::fromJson(full.toJson(), QStringLiteral("fp:ab")), full);
    // Through the text of a frame too, as it travels.
    const QJsonObject travelled = QJsonDocument::fromJson(QJsonDocument(full.toJson()).toJson()).object();
    EXPECT_EQ(*VelkNotice::fromJson(travelled, QStringLiteral("fp:ab")), full);
}

TEST(VelkNoticeTest, SameWordsLooksAtTitleTextAndSubOnly) {
    const VelkNotice a = *read(with(base(), QStringLiteral("title"), QStringLiteral("Hi")));
    VelkNotice b = a;
    // A new time and new actions do not change the words. Setting an empty subtitle where there
    // was none does, because absent and empty differ.
    b.time = kReadNow;
    b.actions = {{QStringLiteral("Reply"), true}};
    EXPECT_TRUE(a.sameWords(b));
    b.sub = QString();
    EXPECT_FALSE(a.sameWords(b));
}

TEST(PhoneCallTest, NamesTheCallerByNameThenNumber) {
    // An empty name is passed over for the number, and with neither the caller is "Unknown".
    EXPECT_EQ((PhoneCall{QStringLiteral("ringing"), QStringLiteral("+1555"), QString(), {}}).who(), QStringLiteral("+1555"));
    EXPECT_EQ((PhoneCall{QStringLiteral("ringing"), QStringLiteral("+1555"), QStringLiteral("Ana"), {}}).who(),
              QStringLiteral("Ana"));
    EXPECT_EQ((PhoneCall{QStringLiteral("ringing"), std::nullopt, std::nullopt, {}}).who(), QStringLiteral("Unknown"));
    EXPECT_TRUE((PhoneCall{QStringLiteral("ringing"), {}, {}, {}}).ringing());
    EXPECT_TRUE((PhoneCall{QStringLiteral("talking"), {}, {}, {}}).talking());
}

std::optional<NoticeLinkMessage> message(const QString& frame) {
    return NoticeLinkMessage::read(frame, QStringLiteral("fp:ab"), kReadClock);
}

TEST(NoticeLinkMessageTest, DropsFramesThatAreNotWellFormedMessages) {
    // Covers text that is no JSON object, a kind that is unknown or no string, and kinds whose
    // required fields are missing or of the wrong type. An action's index must be a whole number,
    // so "1" and 1.5 both fail. An icon needs its package.
    const char* dropped[] = {
        "not json",
        "[1, 2]",
        R"({"t": "shout"})",
        R"({"t": 3})",
        R"({"t": "list", "items": {}})",
        R"({"t": "posted", "n": {"key": ""}})",
        R"({"t": "posted"})",
        R"({"t": "removed", "key": 5})",
        R"({"t": "action", "key": "k", "index": "1"})",
        R"({"t": "action", "key": "k", "index": 1.5})",
        R"({"t": "action", "index": 1})",
        R"({"t": "icon", "png": "AAAA"})",
    };
    for (const char* frame : dropped)
        EXPECT_FALSE(message(QString::fromUtf8(frame)).has_value()) << frame;

    // The hello frame is 13 characters long. With the full padding it is 13 over the limit and
    // dropped; with 13 fewer spaces it is exactly at the limit and read.
    const QString padding(NoticeLinkMessage::kFrameLimit, QLatin1Char(' '));
    EXPECT_FALSE(message(QStringLiteral("{\"t\":\"hello\"}") + padding).has_value());
    EXPECT_TRUE(message(QStringLiteral("{\"t\":\"hello\"}") + padding.left(padding.size() - 13)).has_value());
}

TEST(NoticeLinkMessageTest, ReadsTheFieldsOfEachKind) {
    const auto action = message(QStringLiteral(R"({"t": "action", "key": "k", "index": 2, "text": "On my way"})"));
    ASSERT_TRUE(action);
    EXPECT_EQ(action->kind, NoticeLinkMessage::Kind::Action);
    EXPECT_EQ(action->index, 2);
    EXPECT_EQ(action->text, QStringLiteral("On my way"));

    // A reply that is too long is dropped whole, not cut, so half a sentence is never passed on as
    // the user's words. The action itself is still read.
    const QString longText(4001, QLatin1Char('x'));
    const auto tooLong = message(notice_link::frame(notice_link::action(QStringLiteral("k"), 0, longText)));
    ASSERT_TRUE(tooLong);
    EXPECT_FALSE(tooLong->text.has_value());

    // Bad Base64 loses the picture but keeps the message, while a package name over 256 units
    // refuses the message.
    const auto icon = message(QStringLiteral(R"({"t": "icon", "package": "p", "png": "%%%"})"));
    ASSERT_TRUE(icon);
    EXPECT_FALSE(icon->png.has_value());
    EXPECT_FALSE(message(notice_link::frame(notice_link::iconAsk(QString(257, QLatin1Char('p'))))).has_value());
}

TEST(NoticeLinkMessageTest, ReadsTheFirstSixtyItemsOfAListLaterKeysReplacingEarlier) {
    QJsonArray items;
    // Keys repeat after 50, so items 50 to 74 carry the keys k0 to k24 again with newer titles.
    for (int i = 0; i < 75; ++i)
        items.append(QJsonObject{{QStringLiteral("key"), QStringLiteral("k%1").arg(i % 50)},
                                 {QStringLiteral("package"), QString()},
                                 {QStringLiteral("title"), QString::number(i)}});
    // The string takes a place among the sixty though it gives no notice, so items 0 to 58 are
    // read and item 59 is not.
    items.insert(1, QStringLiteral("not an object"));
    const auto list = message(notice_link::frame({{QStringLiteral("t"), QStringLiteral("list")}, {QStringLiteral("items"), items}}));
    ASSERT_TRUE(list);
    // 59 notices among the first 60 elements, keys k0..k49 with k0..k8 posted again.
    ASSERT_EQ(list->notices.size(), 50);
    // A repeated key keeps its first position but takes the later title: k0 shows "50". k9 still
    // shows "9", because its second posting, item 59, lies past the sixty.
    EXPECT_EQ(list->notices[0].key, QStringLiteral("k0"));
    EXPECT_EQ(list->notices[0].title, QStringLiteral("50"));
    EXPECT_EQ(list->notices[9].title, QStringLiteral("9"));
}

} // namespace
} // namespace parvolan
