// The package manifest reader on any bytes: a damaged manifest ends in ApkReadError and nothing
// else.

#include "app/services/viewers/apk_manifest.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace parvolan;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        const ApkFacts facts = ApkManifest::parse(bytes);
        if (facts.packageName.isEmpty() || facts.activities < 0)
            std::abort();
    } catch (const ApkReadError&) {
    }
    return 0;
}
