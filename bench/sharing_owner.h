#pragma once

// The owner's side of the two-host download benchmarks: device B on its host shares one file
// (hard-linked into its files), leaves its code link as the note "b-link", and runs until the
// other side leaves the note `done`.

#include "app/services/hub/device_hub.h"
#include "bench/two_host_bench.h"
#include "tests/support/lan_hub.h"

#include <QFile>
#include <QFileInfo>

#include <unistd.h>

#include <cstdio>
#include <functional>

namespace parvolan::bench {

inline int shareAndWait(const QString& file, const QString& done, const std::function<void(test::LanHub&)>& tune = {}) {
    test::LanHub b(notesFolder(), QStringLiteral("B"));
    b.hub->hooks().askNearby = [](std::shared_ptr<PeerRequest>) -> Task<std::optional<PeerGrant>> {
        co_return PeerGrant{};
    };
    if (tune)
        tune(b);
    const QString shared = b.folder + QStringLiteral("/files/") + QFileInfo(file).fileName();
    if (::link(QFile::encodeName(file).constData(), QFile::encodeName(shared).constData()) != 0) {
        std::fprintf(stderr, "bench: cannot share the file\n");
        return 1;
    }
    await(b.hub->startNearby());
    leaveNote(QStringLiteral("b-link"), await(b.pairing->myCodeLink()));
    waitFor([done] { return readNote(done).has_value(); }, 3'600'000, "the other side");
    return 0;
}

} // namespace parvolan::bench
