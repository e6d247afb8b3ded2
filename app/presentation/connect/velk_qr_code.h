#pragma once

#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace parvolan {

// The modules of a QR code: `size` × `size` dark (true) or light squares, row by row; empty
// when the text cannot be encoded.
struct QrModules {
    int size = 0;
    std::vector<bool> dark;

    bool at(int x, int y) const { return dark[static_cast<size_t>(y) * size + x]; }
    static QrModules encode(const QString& text);
};

// A QR code of `text`, drawn dark on the item's light background with the quiet zone the
// readers need; the modules are whole device pixels, so phone cameras read it from a screen.
class VelkQrCode : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(QColor darkColor MEMBER m_darkColor NOTIFY colorsChanged)
    Q_PROPERTY(QColor lightColor MEMBER m_lightColor NOTIFY colorsChanged)
public:
    explicit VelkQrCode(QQuickItem* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    void paint(QPainter* painter) override;

signals:
    void textChanged();
    void colorsChanged();

private:
    QString m_text;
    QrModules m_modules;
    QColor m_darkColor = Qt::black;
    QColor m_lightColor = Qt::white;
};

} // namespace parvolan
