// What the web server does with bodies that are not what a route takes: refused with a client
// error, never taken for an empty object, never a server failure.

#include "tests/app/services/file_server/web_server_fixture.h"

namespace parvolan::test {
namespace {

using WebRequestBodiesTest = WebServerTest;

TEST_F(WebRequestBodiesTest, EveryJsonRouteRefusesABodyThatIsNotAnObject) {
    const QByteArray token = admit(WebAccessDecision::allowEdit);
    const QByteArray origin = "http://127.0.0.1:" + QByteArray::number(port);
    struct Route {
        const char* method;
        const char* target;
    };
    const Route routes[] = {
        {"POST", "/_velk/claim"},         {"POST", "/api/create-dir"},      {"POST", "/api/rename"},
        {"POST", "/api/move"},            {"POST", "/copy"},                {"DELETE", "/api/delete"},
        {"POST", "/upload-chunk-status"}, {"POST", "/cleanup-chunks"},      {"POST", "/commands"},
    };
    struct Body {
        const char* what;
        QByteArray bytes;
        int claimStatus; // the gate's own answer; the other routes answer 400
    };
    const Body bodies[] = {
        {"an array", "[1,2]", 400},
        {"a string", "\"path\"", 400},
        {"cut short", "{\"path\":", 400},
        {"not JSON", "path=/", 400},
        {"not UTF-8", "{\"path\":\"\xff\"}", 403},
    };
    for (const Route& route : routes) {
        for (const Body& body : bodies) {
            const WebAnswerSeen answer = askWeb(port, {route.method, route.target,
                                                       {withToken(token), {"Origin", origin},
                                                        {"Content-Type", "application/json"}},
                                                       body.bytes});
            const bool claim = QByteArray(route.target) == "/_velk/claim";
            EXPECT_EQ(answer.status, claim ? body.claimStatus : 400) << route.target << " " << body.what;
        }
    }
    // A body too large is still told apart from a malformed one.
    const WebAnswerSeen large = askWeb(port, {"POST", "/api/rename",
                                              {withToken(token), {"Origin", origin}, {"Content-Type", "application/json"}},
                                              "{\"path\":\"" + QByteArray(2 * 1024 * 1024, 'a') + "\"}"});
    EXPECT_EQ(large.status, 413);
}

} // namespace
} // namespace parvolan::test
