// clImageItem: a QML item that paints a QImage held in memory (the cover of
// the playing track), fitted into the item with its aspect ratio kept.
#pragma once

#include <QImage>
#include <QQuickPaintedItem>
#include <QSize>

class clImageItem : public QQuickPaintedItem
{
    Q_OBJECT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)

public:
    explicit clImageItem(QQuickItem *pParent = nullptr);
    ~clImageItem() override;

    QImage image() const { return imageSource; }
    void setImage(const QImage &image);

    void paint(QPainter *pPainter) override;

    // How many times the picture was fitted to a size (scaling is the costly
    // step and runs only when the image or the painted size changes).
    int fitCount() const { return iFitCount; }

signals:
    void imageChanged();

private:
    QSize sizeCached;
    QImage imageSource;
    QImage imageCached;
    int iFitCount = 0;
};
