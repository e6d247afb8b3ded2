#include "app/presentation/my_app.h"

#include "app/presentation/sliced_incubation.h"
#include "app/presentation/theme/velk_fonts.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>

#include <stdexcept>

namespace parvolan {

namespace {

// Short enough that a key or a click waits at most this long for a layer being made.
constexpr std::chrono::milliseconds kIncubationSlice{5};

} // namespace

MyApp::MyApp(QQuickWindow* window, QObject* parent)
    : QObject(parent)
    , m_incubation(std::make_unique<SlicedIncubation>(kIncubationSlice))
    , m_engine(std::make_unique<QQmlEngine>()) {
    // Before the first text is laid out, so no item measures itself in a fallback face.
    VelkFonts::load();
    // What loads asynchronously (the layers made after the first frame) is made in slices, with
    // input and frames between them; an engine without a controller would make it all at once.
    m_engine->setIncubationController(m_incubation.get());
    QQmlComponent component(m_engine.get(), QUrl(QString::fromLatin1(kRootUrl)));
    // Qt 6.4 crashes making a component that failed to load with initial properties: say why.
    if (!component.isReady())
        throw std::runtime_error(("The interface could not be loaded: " + component.errorString()).toStdString());
    // Before the window is first shown its item has no size yet: the root takes the size the
    // window was given, and is made at that size, so the shell is laid out once for it (a 0-wide
    // start would first build the narrow window's dock, only to drop it at the first frame).
    const auto size = [window] {
        const QSizeF content = window->contentItem()->size();
        return content.isEmpty() ? QSizeF(window->size()) : content;
    };
    const QSizeF initial = size();
    QObject* made = component.createWithInitialProperties(
        {{QStringLiteral("width"), initial.width()}, {QStringLiteral("height"), initial.height()}});
    auto* root = qobject_cast<QQuickItem*>(made);
    if (!root) {
        delete made;
        throw std::runtime_error(("The interface could not be loaded: " + component.errorString()).toStdString());
    }
    m_root = root;
    root->setParentItem(window->contentItem());
    // The root follows the window's size; a binding in QML cannot reach the window's own item.
    const auto fit = [root, size] { root->setSize(size()); };
    connect(window->contentItem(), &QQuickItem::widthChanged, root, fit);
    connect(window->contentItem(), &QQuickItem::heightChanged, root, fit);
}

MyApp::~MyApp() {
    delete m_root.data();
    // Views hand the items they let go (a reset grid's tiles, a popped page) to deleteLater, out of
    // the root's tree, and some still run an animation whose target went with the root: the next
    // animation tick would write into a deleted object. They go now, before anything runs again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QQuickItem* MyApp::root() const {
    return m_root.data();
}

QQmlEngine& MyApp::engine() const {
    return *m_engine;
}

} // namespace parvolan
