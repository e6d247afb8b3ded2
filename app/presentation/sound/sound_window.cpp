#include "app/presentation/sound/sound_window.h"

#include "app/presentation/context/desktop_registry.h"

namespace parvolan {

void registerSoundWindow(DesktopRegistry& registry) {
    registry.addQuestionSheet(
        {kSoundQuestionKind, moduleFile(QStringLiteral("Parvolan.Sound"), QStringLiteral("VelkSoundAskSheet.qml"))});
}

} // namespace parvolan
