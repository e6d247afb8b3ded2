#pragma once

// What every tag-reader fuzz target shares: the input as an in-memory file, read with pictures
// wanted so that the loaders run too. Malformed input must end the parser quietly.

#include "app/services/media/tag_parsing.h"

#include <cstddef>
#include <cstdint>

namespace parvolan::fuzz {

template <typename Parse> void readTags(const std::uint8_t* data, std::size_t size, Parse parse) {
    tags::MemorySource source(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    tags::Collector collector(true);
    parse(source, collector);
    qsizetype total = 0;
    for (const AudioTag& tag : collector.tags())
        total += tag.key.size() + tag.value.size();
    (void)total;
}

} // namespace parvolan::fuzz
