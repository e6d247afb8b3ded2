#pragma once

// What the window is made of besides its shell: the layers over every page (players, corners,
// sheets, toasts) and the pages opened by name (the file viewer, a device's files, …). Each
// interface module adds its own rows from its registration in the composition root, so the
// root view and the shell name no other module's file: a feature joins the window by a line
// in app/main, not by an edit of the root view.

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace parvolan {

// A layer over the whole window, made once the window has shown its first frame.
struct DesktopLayer {
    // For logs and tests.
    QString name;
    QUrl url;
    // Where it stacks: lower orders are made first and lie below higher ones; rows of one order
    // keep the order they were added in.
    int order = 0;
    // Made in slices between frames (a layer that only shows a state); a layer that must answer
    // at once (sheets, toasts) is made in one go.
    bool asynchronous = false;
    // What the root view hands the layer once it is made, by property name: "shell" (the
    // desktop shell, which opens the viewer) and "backdrop" (the page under the sheets).
    QStringList takes = {};
};

// A page or sheet another module opens by its name, with the arguments it always had.
struct DesktopPage {
    QString name;
    QUrl url;
};

// The sheet that shows the owner questions of one kind (what a feature asks the owner through
// the owner desk). The sheet gets the question's words (`what`, with "device" set to the asking
// device's name) and closes with the answer, as every approval sheet does; questions of a kind
// without a sheet are answered by their default.
struct DesktopQuestionSheet {
    QString kind;
    QUrl url;
};

class DesktopRegistry {
public:
    void addLayer(DesktopLayer layer);
    void addPage(DesktopPage page);
    void addQuestionSheet(DesktopQuestionSheet sheet);

    // In stacking order.
    const QList<DesktopLayer>& layers() const { return m_layers; }
    // The file of the page registered as `name`; empty when none is.
    QUrl pageUrl(const QString& name) const;
    // The kinds of question that have a registered sheet, in registration order, and the sheet
    // of `kind` (empty when none is).
    QStringList questionKinds() const;
    QUrl questionSheetUrl(const QString& kind) const;

    // The registry of this run; an empty one until a scope set one.
    static const DesktopRegistry& current();

private:
    QList<DesktopLayer> m_layers;
    QList<DesktopPage> m_pages;
    QList<DesktopQuestionSheet> m_questionSheets;
};

// Makes `registry` the current one while it lives and puts back the one before when it goes.
class DesktopRegistryScope {
public:
    explicit DesktopRegistryScope(const DesktopRegistry& registry);
    ~DesktopRegistryScope();
    DesktopRegistryScope(const DesktopRegistryScope&) = delete;
    DesktopRegistryScope& operator=(const DesktopRegistryScope&) = delete;

private:
    const DesktopRegistry* m_previous;
};

// The url of `file` in the QML module `uri` ("Parvolan.Music"), as its module's resources hold it.
QUrl moduleFile(const QString& uri, const QString& file);

} // namespace parvolan
