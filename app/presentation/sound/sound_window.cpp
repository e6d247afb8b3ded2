/*
 * Registers the sound module's QML files in the DesktopRegistry under string keys: a sheet for the
 * sound question, one page file shared by the four started/ keys, and one for liveLine/below, with
 * each file name resolved against Parvolan.Sound.
 */
#include "app/presentation/sound/sound_window.h"

#include "app/presentation/context/desktop_registry.h"

namespace parvolan {

void registerSoundWindow(DesktopRegistry& registry) {
    const QString module = QStringLiteral("Parvolan.Sound");
    registry.addQuestionSheet({kSoundQuestionKind, moduleFile(module, QStringLiteral("VelkSoundAskSheet.qml"))});
    // The rows under each running sound tile of a device's tray.
    for (const char* ability : {"speaker", "hear", "mic", "lendMic"})
        registry.addPage({QStringLiteral("started/") + QLatin1String(ability), moduleFile(module, QStringLiteral("VelkSoundStarted.qml"))});
    registry.addPage({QStringLiteral("liveLine/below"), moduleFile(module, QStringLiteral("VelkSoundLineVolume.qml"))});
}

} // namespace parvolan
