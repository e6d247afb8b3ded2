#pragma once

#include "app/services/space/space_records.h"

#include <QDateTime>
#include <QList>

namespace parvolan {

// Deletes the items a person chose, but only strictly inside the plan's root, never a main
// folder and never through a link that leads out of the root. The program's own cache folders
// are emptied instead of deleted. Synchronous, for a worker; never throws for a single item.
class SpaceCleaner {
public:
    // `now` decides which cache files are old enough to go (the clock at the cleaning's start).
    static SpaceCleaned deleteSync(const SpacePlan& plan, const QList<SpaceItem>& items,
                                   const QDateTime& now = QDateTime::currentDateTimeUtc());

    // Refusal texts.
    static inline const QString kOutside = QStringLiteral("Outside this device's storage");
    static inline const QString kMainFolder = QStringLiteral("A main folder");
    static inline const QString kLeadsOutside = QStringLiteral("Leads outside this device's storage");
};

} // namespace parvolan
