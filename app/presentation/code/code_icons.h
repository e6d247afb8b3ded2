#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace parvolan {

// The icon of a source or configuration file, from its name alone: a well-known tool's file
// gets its tool's icon, a compound suffix (".component.ts", ".d.ts") a specific one, anything
// else its language's icon. Files that are not code get none. The tables are data compiled in
// (code_icons.txt), read once.
class CodeIcons {
public:
    static std::optional<QString> name(const QString& path);
    // "qrc:/parvolan/code_icons/<icon>.svg", the light variant when `light` and there is one.
    static std::optional<QString> asset(const QString& path, bool light);

    // Expands "{a,b}.{x,y}" into a.x a.y b.x b.y.
    static QStringList expand(const QString& pattern);
    // Rows in each table, for checking the data against what it should hold.
    static int nameRows();
    static int suffixRows();
};

} // namespace parvolan
