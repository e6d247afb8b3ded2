#pragma once

// The browsers' chunked upload routes: a chunk, the status of an upload and its cancel. The
// work is WebUploads'; these routes read the form and turn its refusals into answers.

#include "app/services/file_server/web_route.h"
#include "app/services/file_server/web_uploads.h"

#include <QVariantMap>

#include <functional>
#include <memory>

namespace parvolan {

class WebUploadsFeature : public WebFeature {
public:
    // `changed` runs after a file is complete (listings drop what they cached).
    // The free space of the disk that holds a folder ("freeBytes"), or none when unknown.
    using FolderRoom = std::function<Task<std::optional<QVariantMap>>(QString folder)>;

    // `changed` runs after a file is complete (listings drop what they cached); `room` empty:
    // the file system's own figure.
    explicit WebUploadsFeature(std::shared_ptr<WebUploads> uploads, std::function<void()> changed = {},
                               FolderRoom room = {});

    QList<WebRouteRow> routes() override;
    Task<void> serverStopped() override;

private:
    Task<void> chunk(WebCall call);
    Task<void> status(WebCall call);
    Task<void> cleanup(WebCall call);
    Task<void> formUpload(WebCall call);

    std::shared_ptr<WebUploads> m_uploads;
    std::function<void()> m_changed;
    FolderRoom m_room;
};

// A browser's file name as its last component, made a valid file name; empty when refused.
QString webUploadFileName(const QString& raw);

// The two spellings a file name may come in: as a multipart head carries it, and as given.
QStringList webUploadNamesFor(const QString& name);

} // namespace parvolan
