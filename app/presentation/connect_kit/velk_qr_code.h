#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

namespace parvolan {

// A QR code of `text`, drawn dark on white with whole pixels per module so a camera reads it
// sharp at any size. It draws no quiet zone: the card around it is white.
class VelkQrCode : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
    Q_PROPERTY(int modules READ modules NOTIFY textChanged)
public:
    explicit VelkQrCode(QQuickItem* parent = nullptr);

    // The code as an image at most `size` pixels wide (never less than one pixel per module);
    // a null image when the text cannot be encoded (empty or too long).
    static QImage render(const QString& text, int size);

    QString text() const { return m_text; }
    void setText(const QString& text);
    // Modules per side; 0 without a code.
    int modules() const { return m_code.width(); }

    void paint(QPainter* painter) override;

signals:
    void textChanged();

private:
    QString m_text;
    QImage m_code; // one pixel per module
};

} // namespace parvolan
