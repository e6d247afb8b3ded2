/*
 * Restores the editor's font size and line wrapping when constructed, then takes later changes
 * through two setters. Each setter ignores an unchanged value; otherwise it updates the member,
 * emits changed and starts a detached save, so the view never waits for the store. With no store
 * the choices last only as long as the object.
 */
#include "app/presentation/code/code_editor_look.h"

#include "app/core/async/detached.h"
#include "app/core/log/logging_service.h"
#include "app/core/store/settings_store.h"
#include "app/presentation/code/code_context.h"

#include <algorithm>
#include <cmath>

namespace parvolan {

namespace {

const QString kLookTag = QStringLiteral("CodeEditorLook");

// The choice is shown at once; a save that fails is only logged (the next change writes again).
Task<void> saved(Task<bool> save) {
    const bool written = co_await std::move(save);
    if (!written)
        LoggingService::warning(QStringLiteral("The editor's text settings could not be saved"), kLookTag);
}

} // namespace

CodeEditorLook::CodeEditorLook(QObject* parent)
    : CodeEditorLook(CodeContext::current().settings, parent) {}

CodeEditorLook::CodeEditorLook(SettingsStore* settings, QObject* parent)
    : QObject(parent)
    , m_settings(settings) {
    if (!m_settings)
        return;
    // std::clamp would let NaN through, so a stored value that is not finite is dropped and the
    // default size stays.
    if (const std::optional<double> size = m_settings->getDouble(kFontKey); size && std::isfinite(*size))
        m_fontSize = std::clamp(*size, kMinSize, kMaxSize);
    if (const std::optional<bool> wrap = m_settings->getBool(kWrapKey))
        m_wrap = *wrap;
}

QString CodeEditorLook::sizeText() const {
    const bool whole = m_fontSize == std::floor(m_fontSize);
    return QString::number(m_fontSize, 'f', whole ? 0 : 1) + QStringLiteral(" pt");
}

void CodeEditorLook::shrink() {
    setFontSize(m_fontSize - 1);
}

void CodeEditorLook::grow() {
    setFontSize(m_fontSize + 1);
}

// Clamping comes before the comparison, so a step at the limit neither signals nor writes: from
// 21.5, grow asks for 22.5 and gets 22; the next asks for 23, gets 22 again and returns.
void CodeEditorLook::setFontSize(double size) {
    size = std::clamp(size, kMinSize, kMaxSize);
    if (size == m_fontSize)
        return;
    m_fontSize = size;
    emit changed();
    if (m_settings)
        startDetached(saved(m_settings->setDouble(kFontKey, size)), kLookTag);
}

void CodeEditorLook::setWrap(bool wrap) {
    if (wrap == m_wrap)
        return;
    m_wrap = wrap;
    emit changed();
    if (m_settings)
        startDetached(saved(m_settings->setBool(kWrapKey, wrap)), kLookTag);
}

} // namespace parvolan
