#pragma once

// A TXT record as the Avahi client library hands it over, turned into the entries a browse
// reports. The record is what another computer announced: any bytes, in any number of strings.

#include "app/services/file_server/mdns.h"

struct AvahiStringList;

namespace parvolan {

// One entry per string of the list in its order; "key=value" splits at the first "=", a
// string without one is a key without a value, and a string the library cannot split is left out.
MdnsTxtEntries avahiTxtEntries(AvahiStringList* txt);

} // namespace parvolan
