/*
 * Copies an Avahi string list into Qt values, so the result does not depend on the list's
 * lifetime.
 */
#include "app/services/file_server/avahi_txt.h"

#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

namespace parvolan {

MdnsTxtEntries avahiTxtEntries(AvahiStringList* txt) {
    MdnsTxtEntries entries;
    for (AvahiStringList* entry = txt; entry; entry = avahi_string_list_get_next(entry)) {
        char* key = nullptr;
        char* value = nullptr;
        size_t size = 0;
        if (avahi_string_list_get_pair(entry, &key, &value, &size) < 0)
            continue;
        std::optional<QByteArray> bytes;
        // "key" leaves the optional empty, while "key=" gives a value of zero bytes; the two stay
        // distinct.
        if (value)
            bytes = QByteArray(value, static_cast<qsizetype>(size));
        entries.append({QString::fromUtf8(key), bytes});
        avahi_free(key);
        avahi_free(value);
    }
    return entries;
}

} // namespace parvolan
