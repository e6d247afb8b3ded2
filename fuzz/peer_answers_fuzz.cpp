// Another device's answers to the file routes this computer and its browsers' relay ask it:
// the body of any answer, then a listing, an index, folder metrics and search results read
// from it. Each either fails with the answer's error or gives values a page can show.

#include "app/services/peer/client/remote_answers.h"
#include "app/services/peer/common/peer_errors.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace parvolan;

namespace {

void checkAt(bool condition, int line) {
    if (!condition) {
        std::fprintf(stderr, "peer_answers_fuzz: check on line %d failed\n", line);
        std::abort();
    }
}
#define check(condition) checkAt((condition), __LINE__)

template <typename Read> void refusedOrRead(Read read) {
    try {
        read();
    } catch (const PeerFormatException& refusal) {
        check(!refusal.message().isEmpty());
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
    refusedOrRead([&] { (void)remoteIndexOf(body); });
    QJsonObject answer;
    try {
        answer = peerAnswerObject(body);
    } catch (const PeerFormatException&) {
        return 0;
    } catch (const std::runtime_error&) {
        // JSON, but not an object.
        return 0;
    }
    refusedOrRead([&] { (void)remoteListingOf(answer); });
    refusedOrRead([&] {
        const RemoteFolderMetrics metrics = remoteFolderMetricsOf(answer);
        check(metrics.itemCount >= 0 && metrics.totalBytes >= 0);
    });
    refusedOrRead([&] {
        const RemoteSearchResults results = searchResultsOf(answer);
        for (const QList<RemoteSearchHit>* hits : {&results.names, &results.inside}) {
            for (const RemoteSearchHit& hit : *hits) {
                check(hit.kind >= 0 && hit.kind <= 7);
                check(hit.source >= 0 && hit.source <= 5);
            }
        }
    });
    return 0;
}
