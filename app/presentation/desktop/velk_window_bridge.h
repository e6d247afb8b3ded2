#pragma once

#include "app/presentation/desktop/velk_tabs.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace parvolan {



// What the shell asks of the main window itself: its title follows the active tab, closing the
// last tab closes the window, and the frame's own buttons and drag areas move, zoom, minimise and
// close it. Everything goes through the main window's channel; without a host it does nothing.
class VelkWindowBridge : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(parvolan::VelkTabs* tabs READ tabs WRITE setTabs NOTIFY tabsChanged)
    Q_PROPERTY(QString sentTitle READ sentTitle NOTIFY sentTitleChanged)
    Q_PROPERTY(bool fullScreen READ fullScreen NOTIFY fullScreenChanged)
public:
    explicit VelkWindowBridge(QObject* parent = nullptr);
    ~VelkWindowBridge() override;

    VelkTabs* tabs() const { return m_tabs; }
    void setTabs(VelkTabs* tabs);
    // The last title handed to the window.
    QString sentTitle() const { return m_sentTitle; }
    bool fullScreen() const { return m_fullScreen; }

    Q_INVOKABLE void close();
    Q_INVOKABLE void minimize();
    Q_INVOKABLE void zoom();
    Q_INVOKABLE void startDrag();
    // The desktop's own choice for a double click on a title bar (zoom, minimise or nothing).
    Q_INVOKABLE void titleBarDoubleClick();

signals:
    void tabsChanged();
    void sentTitleChanged();
    void fullScreenChanged();
    // The window was asked to close (the last tab went); tests and the frame hear it.
    void closeRequested();

private:
    void sendTitle();

    QPointer<VelkTabs> m_tabs;
    QMetaObject::Connection m_changed;
    QMetaObject::Connection m_closing;
    QString m_sentTitle;
    bool m_fullScreen = false;
};

} // namespace parvolan
