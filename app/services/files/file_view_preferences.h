#pragma once

#include "app/core/async/task.h"

#include <QObject>
#include <QString>

#include <array>

namespace parvolan {

class SettingsStore;

// The on/off view choices of the file pages, kept in the settings store: grid or list, newest
// first or by name, and photos and videos as a grid. A choice shows at once; when the store does
// not take it, the value last known to be stored comes back (unless a newer choice of the same
// kind is on its way).
class FileViewPreferences : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool grid READ grid NOTIFY gridChanged)
    Q_PROPERTY(bool newest READ newest NOTIFY newestChanged)
    Q_PROPERTY(bool mediaGrid READ mediaGrid NOTIFY mediaGridChanged)

public:
    static constexpr const char* kGridKey = "parvolan.file_view.grid";
    static constexpr const char* kNewestKey = "parvolan.file_view.newest";
    static constexpr const char* kMediaGridKey = "parvolan.file_view.media_grid";

    explicit FileViewPreferences(SettingsStore& store, QObject* parent = nullptr);

    bool grid() const { return m_choices[0].value; }
    bool newest() const { return m_choices[1].value; }
    bool mediaGrid() const { return m_choices[2].value; }

    // Reads the three choices; an absent or non-boolean value reads as true. A choice set since
    // the load was asked for keeps its value.
    Task<void> load();
    // Each answers whether the store took the value.
    Task<bool> setGrid(bool value);
    Task<bool> setNewest(bool value);
    Task<bool> setMediaGrid(bool value);

signals:
    void gridChanged();
    void newestChanged();
    void mediaGridChanged();

private:
    struct Choice {
        const char* key;
        bool value = true;
        bool saved = true;
        int revision = 0;
    };

    Task<bool> set(int which, bool value);
    void show(int which, bool value);

    SettingsStore& m_store;
    std::array<Choice, 3> m_choices{Choice{kGridKey}, Choice{kNewestKey}, Choice{kMediaGridKey}};
};

} // namespace parvolan
