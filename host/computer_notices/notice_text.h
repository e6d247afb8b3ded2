#pragma once

#include <QString>

namespace parvolan {

// What another program wrote in a notification, made fit to travel as plain text: markup the
// desktop would have drawn is taken out, control characters other than line breaks go, white
// space is trimmed at both ends and the text is cut at `limit` user-perceived characters, never
// inside one.
QString noticePlainText(const QString& text, int limit, bool markup = false);

} // namespace parvolan
