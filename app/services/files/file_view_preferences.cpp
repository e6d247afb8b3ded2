/*
 * Keeps three on/off view choices in step with the settings store. The setters share one routine
 * that shows the new value first, then awaits the write and goes back to the last stored value if
 * the write fails. A revision number per choice, raised by the setters, lets loading and failed
 * writes notice a newer choice and leave it alone.
 */
#include "app/services/files/file_view_preferences.h"

#include "app/core/log/logging_service.h"
#include "app/core/store/settings_store.h"

namespace parvolan {

FileViewPreferences::FileViewPreferences(SettingsStore& store, QObject* parent)
    : QObject(parent)
    , m_store(store) {}

// Signals only on a real change, and after the value is in place, so a slot that reads the
// property gets the new one.
void FileViewPreferences::show(int which, bool value) {
    if (m_choices[which].value == value)
        return;
    m_choices[which].value = value;
    switch (which) {
    case 0: emit gridChanged(); break;
    case 1: emit newestChanged(); break;
    default: emit mediaGridChanged(); break;
    }
}

Task<void> FileViewPreferences::load() {
    std::array<int, 3> snapshot{};
    for (size_t i = 0; i < m_choices.size(); ++i)
        snapshot[i] = m_choices[i].revision;
    for (size_t i = 0; i < m_choices.size(); ++i) {
        const bool stored = m_store.getBool(QString::fromLatin1(m_choices[i].key)).value_or(true);
        m_choices[i].saved = stored;
        if (m_choices[i].revision == snapshot[i])
            show(int(i), stored);
    }
    co_return;
}

Task<bool> FileViewPreferences::setGrid(bool value) {
    return set(0, value);
}

Task<bool> FileViewPreferences::setNewest(bool value) {
    return set(1, value);
}

Task<bool> FileViewPreferences::setMediaGrid(bool value) {
    return set(2, value);
}

Task<bool> FileViewPreferences::set(int which, bool value) {
    const int revision = ++m_choices[which].revision;
    show(which, value);
    bool written = false;
    try {
        written = co_await m_store.setBool(QString::fromLatin1(m_choices[which].key), value);
    } catch (const std::exception& e) {
        LoggingService::error(QStringLiteral("A view choice was not saved"), QStringLiteral("FileViewPreferences"), e);
    } catch (...) {
        LoggingService::error(QStringLiteral("A view choice was not saved"), QStringLiteral("FileViewPreferences"),
                              QStringLiteral("unknown error"));
    }
    Choice& choice = m_choices[which];
    if (written) {
        choice.saved = value;
        co_return true;
    }
    // With true saved, a failed switch to false at revision 1 shows true again; if another call
    // has raised it to 2, the display is left alone.
    if (choice.revision == revision)
        show(which, choice.saved);
    co_return false;
}

} // namespace parvolan
