#pragma once

#include <QString>

namespace parvolan {

class DesktopRegistry;

// The kind of owner question a device's wish for this computer's microphone, sound or speaker
// is asked under; its words are "what" and "text", its answers "no", "once" and "always".
inline const QString kSoundQuestionKind = QStringLiteral("sound");

// The sheet of the sound question.
void registerSoundWindow(DesktopRegistry& registry);

} // namespace parvolan
