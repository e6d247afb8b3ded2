#pragma once

#include "app/presentation/context/context_scope.h"

namespace parvolan {

class FavoritesService;
class FolderPeeker;
class SystemMotion;
class Thumbnails;

// What the thumbs module's QML-facing types read: the thumbnailer, the peeks of local folders, the
// starred files and folders, and whether motion is reduced.
struct ThumbsContext {
    Thumbnails* thumbnails = nullptr;
    FolderPeeker* folderPeek = nullptr;
    FavoritesService* favorites = nullptr;
    SystemMotion* motion = nullptr;

    // The context of this run; every pointer is null until one was set.
    static const ThumbsContext& current() { return slot(); }

private:
    friend class ContextScope<ThumbsContext>;
    static ThumbsContext& slot();
};

using ThumbsContextScope = ContextScope<ThumbsContext>;

} // namespace parvolan
