#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace parvolan {

struct CodeSpan;
using CodeSpanRef = std::shared_ptr<const CodeSpan>;

// One run of a highlighted line as the code view draws it: its own text, the highlighter
// class it carries (empty for none), the size and line height it sets (nothing inherits them),
// and the runs nested after its text. A run that is not text (an inline picture) is drawn as
// it is and takes no columns.
struct CodeSpan {
    QString text;
    QString highlight;
    std::optional<double> fontSize;
    std::optional<double> lineHeight; // times the size
    bool isText = true;
    QList<CodeSpanRef> children;
};

// The font a line is drawn in, as far as the width of a space and of a tab depend on it.
struct CodeLineFont {
    QString family;
    std::optional<double> size;
    double letterSpacing = 0;
    std::optional<double> lineHeight; // times the size; 1.55 when nothing is set
};

// Makes tab characters line up on stops every four columns whatever width the font gives a
// tab: each tab becomes a run of its own whose size is scaled so that it is drawn exactly as
// wide as the spaces to the next stop, with its line height scaled back so the line keeps its
// height. The widths of a space and a tab are measured once per family, size and spacing.
class CodeTabStops {
public:
    struct Advances {
        double space = 0;
        double tab = 0;
    };
    using Measure = std::function<Advances(const CodeLineFont&)>;

    explicit CodeTabStops(Measure measure);
    // The one the code view uses: measures with Qt's text layout and keeps its widths for the
    // whole run.
    static CodeTabStops& shared();
    static Advances measureWithQt(const CodeLineFont& font);

    // The line rewritten, or the very same `line` when it has no tab, no size is known or the
    // font gives tabs no usable width.
    CodeSpanRef apply(const CodeSpanRef& line, const CodeLineFont& font);
    int measurements() const { return m_measured; }

private:
    struct Rewrite;
    std::optional<Advances> advancesFor(const CodeLineFont& font);

    Measure m_measure;
    QHash<QString, Advances> m_cache;
    int m_measured = 0;
};

} // namespace parvolan
