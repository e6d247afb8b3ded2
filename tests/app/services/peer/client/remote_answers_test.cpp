/*
 * Checks how JSON answers from a peer device become folder metrics, listings and search results.
 * Each text is parsed by json() and handed to the parser under test. A number that a count can't
 * hold makes metrics and search results throw PeerFormatException, while a listing keeps the
 * entry.
 */
#include "app/services/peer/client/remote_answers.h"

#include "app/services/peer/common/peer_errors.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

namespace parvolan {
namespace {

// Text that doesn't parse gives an empty object, so a typo in a case shows up as missing fields.
QJsonObject json(const char* text) {
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Counts from another device are taken only as whole numbers a count can hold: 1e300 is whole
// too, and turning it into an integer was undefined (it gave a negative size).
TEST(RemoteAnswersTest, CountsAreWholeNumbersACountHolds) {
    struct Case {
        const char* name;
        const char* metrics;
        bool shaped;
    };
    const Case cases[] = {
        {"a folder", R"({"itemCount":1520,"totalBytes":73400320512,"partial":false})", true},
        {"more bytes than a count holds", R"({"itemCount":1,"totalBytes":1e300,"partial":true})", false},
        {"a negative count", R"({"itemCount":-1,"totalBytes":0,"partial":false})", false},
        {"a fraction", R"({"itemCount":1.5,"totalBytes":0,"partial":false})", false},
        {"a count as text", R"({"itemCount":"1","totalBytes":0,"partial":false})", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.shaped)
            EXPECT_NO_THROW(remoteFolderMetricsOf(json(c.metrics)));
        else
            EXPECT_THROW(remoteFolderMetricsOf(json(c.metrics)), PeerFormatException);
    }
    // A listing is lenient: 12.7 is cut to 12, and a size that is out of range or absent becomes 0
    // without dropping its entry.
    const QList<RemoteEntry> entries = remoteListingOf(
        json(R"({"entries":[{"path":"/a","size":12.7},{"path":"/b","size":1e300},{"path":"/c","size":-1e300},{"path":"/d"}]})"));
    ASSERT_EQ(entries.size(), 4);
    EXPECT_EQ(entries[0].size, 12);
    EXPECT_EQ(entries[1].size, 0);
    EXPECT_EQ(entries[2].size, 0);
    EXPECT_EQ(entries[3].size, 0);
    EXPECT_THROW(searchResultsOf(json(R"({"names":[{"path":"/x","kind":0,"size":1e300,"mtime":0,"source":0,"snippet":""}]})")),
                 PeerFormatException);
}

} // namespace
} // namespace parvolan
