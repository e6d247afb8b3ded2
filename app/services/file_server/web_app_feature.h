#pragma once

// The browser application under "/app/": one ZIP archive packaged with the program, opened once
// on first use and answered entry by entry to allowed browsers. A program without the archive,
// or with a damaged one, sends "/app" to the folder page instead.

#include "app/services/file_server/web_route.h"

#include <QByteArray>
#include <QHash>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

struct WebAppOptions {
    // The archive's bytes; empty: the one packaged with the program.
    std::function<QByteArray()> archive;
};

class WebAppFeature : public WebFeature {
public:
    explicit WebAppFeature(WebAppOptions options = {});
    QList<WebRouteRow> routes() override;

    // The archive's files by their names inside it ("index.html", "assets/logo.png").
    using Files = QHash<QString, QByteArray>;
    struct State;

private:
    std::shared_ptr<State> m_state;
};

// The files of a ZIP archive (folders left out), or nothing when it cannot be read.
std::optional<WebAppFeature::Files> unzipWebApp(const QByteArray& archive);

} // namespace parvolan
