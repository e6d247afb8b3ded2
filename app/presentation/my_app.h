#pragma once

#include <QObject>
#include <QPointer>

#include <memory>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace parvolan {

class SlicedIncubation;

// The root view handed to the main window: it owns the QML engine of the interface and the
// root item, which fills the window's whole content.
class MyApp : public QObject {
    Q_OBJECT
public:
    // In the module `Parvolan.App`, under the resource prefix of every QML module of ours.
    static constexpr const char* kRootUrl = "qrc:/qt-project.org/imports/Parvolan/App/MyApp.qml";

    // Builds the root item inside `window`; throws std::runtime_error when it cannot load.
    explicit MyApp(QQuickWindow* window, QObject* parent = nullptr);
    ~MyApp() override;

    QQuickItem* root() const;
    QQmlEngine& engine() const;

private:
    // Before the engine, so it outlives the engine that holds it.
    std::unique_ptr<SlicedIncubation> m_incubation;
    std::unique_ptr<QQmlEngine> m_engine;
    QPointer<QQuickItem> m_root;
};

} // namespace parvolan
