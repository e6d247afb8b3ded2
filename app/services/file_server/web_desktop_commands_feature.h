#pragma once

// "/commands": browser desktops poll it for the files this computer asks them to open, and
// acknowledge the ones that start playing.

#include "app/services/file_server/desktop_commands.h"
#include "app/services/file_server/web_route.h"

#include <memory>

namespace parvolan {

class WebDesktopCommandsFeature : public WebFeature {
public:
    static constexpr qsizetype kBodyLimit = 4'096;

    explicit WebDesktopCommandsFeature(DesktopCommandsOptions options = {});

    QList<WebRouteRow> routes() override;
    Task<void> serverStopped() override;
    void browsersDropped(const QString& address) override;

    DesktopCommands& commands() { return *m_commands; }

private:
    static Task<void> answer(std::shared_ptr<DesktopCommands> commands, WebCall call);
    static Task<void> acknowledge(std::shared_ptr<DesktopCommands> commands, WebCall call, QString client,
                                  QString address);

    std::shared_ptr<DesktopCommands> m_commands;
};

} // namespace parvolan
