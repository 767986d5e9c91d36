#include "touch/ImageItem.h"

#include <QPainter>

clImageItem::clImageItem(QQuickItem *pParent) : QQuickPaintedItem(pParent), sizeCached(-1, -1)
{
    setFlag(ItemHasContents, true);
    setClip(true);
    setSmooth(true);
}

clImageItem::~clImageItem() = default;

void clImageItem::setImage(const QImage &image)
{
    imageSource = image;
    sizeCached = QSize(-1, -1);
    imageCached = QImage();
    update();
    emit imageChanged();
}

void clImageItem::paint(QPainter *pPainter)
{
    const QRect rectTarget(0, 0, static_cast<int>(width()), static_cast<int>(height()));
    if (imageSource.isNull())
    {
        pPainter->fillRect(rectTarget, Qt::black);
        return;
    }
    if (rectTarget.size() != sizeCached)
    {
        sizeCached = rectTarget.size();
        const QImage imageScaled =
            imageSource.scaled(sizeCached, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        // Negative offsets centre the fitted picture; the truncating division
        // puts the odd pixel of a band on the bottom or right side.
        const int iX = imageScaled.width() >= sizeCached.width()
                           ? 0
                           : (imageScaled.width() - sizeCached.width()) / 2;
        const int iY = imageScaled.height() >= sizeCached.height()
                           ? 0
                           : (imageScaled.height() - sizeCached.height()) / 2;
        // Pixels outside the scaled image come out zero (transparent black).
        imageCached = imageScaled.copy(iX, iY, sizeCached.width(), sizeCached.height());
        iFitCount++;
    }
    pPainter->drawImage(QRectF(rectTarget), imageCached,
                        QRectF(0, 0, imageCached.width(), imageCached.height()));
}
