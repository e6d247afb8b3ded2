/*
 * Checks how the web server answers phone-only actions when it runs on a computer. One test sends
 * a table of requests through a helper that makes them look like the page's own, and compares
 * status and body exactly. Small and sparse files in a fresh folder give the argument checks
 * something to accept or refuse. The other test uses up the per-second limit on launching apps and
 * then moves the fixture's clock forward.
 */
#include "tests/app/services/file_server/web_server_fixture.h"

using namespace parvolan;
using namespace parvolan::test;

namespace {

class WebPhoneTest : public WebServerTest {
protected:
    // A same-site request of the page, as the guard of changing routes wants it.
    WebAnswerSeen ask(const QByteArray& method, const QByteArray& target, const QByteArray& token,
                      const QByteArray& body = {}) {
        // Token and own Origin go with every request, reads included, so an unexpected status
        // points at the route and not at the guards in front of it.
        return askWeb(port, {method, target,
                             {withToken(token), {"Origin", "http://localhost:" + QByteArray::number(port)},
                              {"Content-Type", "application/json"}},
                             body});
    }
};

// A computer answers each phone action at once, after the checks of its arguments, in the
// words a page shows.
TEST_F(WebPhoneTest, PhoneActionsCheckTheirArgumentsThenSayTheyNeedAPhone) {
    // The files differ in the extension that the checks look at; their content is only a few
    // letters, so a check that read real media or package data would fail here.
    const QString folder = freshFolder();
    writeFile(folder + QStringLiteral("/song.MP3"), "id3");
    writeFile(folder + QStringLiteral("/picture.png"), "png");
    writeFile(folder + QStringLiteral("/notes.txt"), "text");
    writeFile(folder + QStringLiteral("/tool.zip"), "zip");
    writeFile(folder + QStringLiteral("/app.apk"), "apk");
    // Sparse files: the size check reads the size only.
    for (const auto& [name, size] : {std::pair{QStringLiteral("/huge.png"), WebPhoneFeature::kWallpaperLimit + 1},
                                     std::pair{QStringLiteral("/largest.png"), WebPhoneFeature::kWallpaperLimit}}) {
        // One file has exactly the allowed size and the other is one byte larger, so both sides of
        // the limit are tested.
        QFile file(root + u'/' + folder + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(size));
    }
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    // Builds the query with the absolute path, encoded. The file need not exist: gone.png and
    // gone.apk are asked for on purpose.
    const auto file = [&](const QString& name) { return "?file=" + encoded(root + u'/' + folder + u'/' + name); };

    struct Case {
        QByteArray method;
        QByteArray target;
        QByteArray body;
        int status;
        QByteArray answer;
    };
    // An argument error comes before the answer about Android: notes.txt fails as no image and
    // huge.png as too large, while largest.png, exactly at the limit, passes both checks. song.MP3
    // counts as audio despite its capitals. Quality levels are held to 0 to 3, so 7 gives 3 and -2
    // gives 0; 2.9 is cut to 2 and a missing level means 1. The later GET still says 1 after a
    // POST that answered 2, so a computer does not keep the level.
    const QList<Case> cases{
        {"GET", "/installed-apps", {}, 200, "[]"},
        {"POST", "/launch-app", {}, 200, R"j({"error":"Only supported on Android","success":false})j"},
        {"POST", "/uninstall-app", {}, 200, R"j({"error":"Only supported on Android","success":false})j"},
        {"POST", "/request-overlay-permission", {}, 200, R"j({"ok":true})j"},
        {"POST", "/screen-start", {}, 200, R"j({"error":"Android only","success":false})j"},
        {"POST", "/screen-stop", {}, 200, R"j({"success":true})j"},
        {"GET", "/screen-stream", {}, 404, "Screen mirror only available on Android"},
        {"POST", "/screen-touch", {}, 200, R"j({"success":false})j"},
        {"GET", "/screen-info", {}, 200, R"j({"isCapturing":false})j"},
        {"GET", "/check-accessibility", {}, 200, R"j({"enabled":false})j"},
        {"POST", "/screen-quality", R"j({"level":7})j", 200, R"j({"level":3,"success":true})j"},
        {"POST", "/screen-quality", R"j({"level":-2})j", 200, R"j({"level":0,"success":true})j"},
        {"POST", "/screen-quality", "{}", 200, R"j({"level":1,"success":true})j"},
        {"POST", "/screen-quality", R"j({"level":2.9})j", 200, R"j({"level":2,"success":true})j"},
        {"GET", "/screen-quality", {}, 200, R"j({"level":1})j"},
        {"POST", "/screen-rotate", {}, 200, R"j({"error":"Android only","success":false})j"},
        {"POST", "/request-write-settings", {}, 200, R"j({"success":true})j"},
        {"GET", "/install-apk" + file(QStringLiteral("tool.zip")), {}, 400, R"j({"error":"File is not an APK","success":false})j"},
        {"POST", "/set-wallpaper" + file(QStringLiteral("notes.txt")), {}, 200,
         R"j({"error":"Wallpaper must be an image file","success":false})j"},
        {"POST", "/set-wallpaper" + file(QStringLiteral("gone.png")), {}, 200, R"j({"error":"File not found","success":false})j"},
        {"POST", "/set-wallpaper" + file(QStringLiteral("huge.png")), {}, 200,
         R"j({"error":"Wallpaper too large (max 25MB)","success":false})j"},
        {"POST", "/set-wallpaper" + file(QStringLiteral("largest.png")), {}, 200,
         R"j({"error":"Set wallpaper only supported on Android","success":false})j"},
        {"POST", "/set-ringtone" + file(QStringLiteral("song.MP3")), {}, 200,
         R"j({"error":"Only supported on Android","success":false})j"},
        {"POST", "/set-ringtone" + file(QStringLiteral("picture.png")), {}, 200,
         R"j({"error":"Ringtone must be an audio file","success":false})j"},
        {"POST", "/convert-to-mp3" + file(QStringLiteral("song.MP3")), {}, 200,
         R"j({"error":"Not a convertible media file","success":false})j"},
        {"POST", "/view-on-device" + file(QStringLiteral("notes.txt")), {}, 200,
         R"j({"error":"View on device only supported on Android","success":false})j"},
        {"POST", "/share-on-device?file=", {}, 200, R"j({"error":"Invalid file path","success":false})j"},
        {"GET", "/apk-icon" + file(QStringLiteral("gone.apk")), {}, 404, "APK file not found"},
    };
    for (const Case& c : cases) {
        // Names the request in each failure message, since all the cases share the two checks
        // below.
        SCOPED_TRACE((c.method + ' ' + c.target + ' ' + c.body).toStdString());
        const WebAnswerSeen answer = ask(c.method, c.target, token, c.body);
        EXPECT_EQ(answer.status, c.status);
        // The whole body is compared byte for byte, so even a changed order of the JSON keys
        // fails.
        EXPECT_EQ(answer.body, c.answer);
    }
}

// The route's limit is counted on the fixture's clock, so the ten calls fall within one second
// however slowly the test runs, and the eleventh gets 429.
TEST_F(WebPhoneTest, LaunchingAppsIsLimitedPerSecond) {
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(ask("POST", "/launch-app", token).status, 200) << i;
    EXPECT_EQ(ask("POST", "/launch-app", token).status, 429);
    // 1001 ms moves just past the one-second window without really waiting, and the next launch is
    // let through again.
    clock = clock.addMSecs(1001);
    EXPECT_EQ(ask("POST", "/launch-app", token).status, 200);
}

} // namespace
