// The image item paints its picture fitted into the item with the aspect
// ratio kept, centred between zero bands, and black without a picture.
#include <QGuiApplication>
#include <QPainter>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "touch/ImageItem.h"

namespace
{
QGuiApplication &App()
{
    static int iArgc = 1;
    static char acName[] = "vlt-test";
    static char *apArgv[] = {acName, nullptr};
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static QGuiApplication app(iArgc, apArgv);
    return app;
}

// What the item paints at a size, over a background of grey.
QImage Painted(clImageItem &item, int iWidth, int iHeight)
{
    item.setSize(QSizeF(iWidth, iHeight));
    QImage image(iWidth, iHeight, QImage::Format_ARGB32);
    image.fill(QColor(128, 128, 128));
    QPainter painter(&image);
    item.paint(&painter);
    return image;
}

// The first and last rows (or columns) of red in the painted picture.
std::pair<int, int> RedSpan(const QImage &image, bool bRows)
{
    int iFirst = -1;
    int iLast = -1;
    const int iCount = bRows ? image.height() : image.width();
    for (int i = 0; i < iCount; i++)
    {
        const QRgb rgb = bRows ? image.pixel(image.width() / 2, i) : image.pixel(i, image.height() / 2);
        if (qRed(rgb) > 200 && qGreen(rgb) < 50)
        {
            if (iFirst < 0)
                iFirst = i;
            iLast = i;
        }
    }
    return {iFirst, iLast};
}
}

TEST(ImageItem, NoPictureIsBlack)
{
    App();
    clImageItem item;
    const QImage image = Painted(item, 20, 10);
    for (QPoint pt : {QPoint(0, 0), QPoint(19, 9), QPoint(10, 5)})
        EXPECT_EQ(image.pixel(pt), qRgb(0, 0, 0));
}

TEST(ImageItem, FitsKeepingTheAspectRatio)
{
    App();
    struct sCase
    {
        int iImageW, iImageH, iItemW, iItemH;
        bool bRows;           // bands above and below (else left and right)
        int iFirst, iLast;    // span of the picture across the bands
    } aCases[] = {
        {40, 20, 40, 20, true, 0, 19},      // same ratio: fills exactly
        {40, 20, 40, 41, true, 10, 29},     // wider: 20 rows, bands of 10 and 11
        {20, 40, 41, 40, false, 10, 29},    // taller: the odd column goes right
    };
    for (const sCase &c : aCases)
    {
        QImage picture(c.iImageW, c.iImageH, QImage::Format_RGB32);
        picture.fill(Qt::red);
        clImageItem item;
        item.setImage(picture);
        const QImage image = Painted(item, c.iItemW, c.iItemH);
        EXPECT_EQ(RedSpan(image, c.bRows), std::make_pair(c.iFirst, c.iLast)) << c.iItemW << "x" << c.iItemH;
        if (c.iFirst > 0)
        {
            // The bands are zero pixels, not the background below.
            const QRgb rgbBand = c.bRows ? image.pixel(c.iItemW / 2, 0) : image.pixel(0, c.iItemH / 2);
            EXPECT_EQ(qRed(rgbBand), 0);
            EXPECT_EQ(qGreen(rgbBand), 0);
        }
    }
}

TEST(ImageItem, ScalesOnlyWhenImageOrSizeChanges)
{
    App();
    QImage picture(30, 30, QImage::Format_RGB32);
    picture.fill(Qt::red);
    clImageItem item;
    QSignalSpy spy(&item, &clImageItem::imageChanged);
    item.setImage(picture);
    Painted(item, 50, 50);
    Painted(item, 50, 50);
    EXPECT_EQ(item.fitCount(), 1);
    Painted(item, 60, 50);
    EXPECT_EQ(item.fitCount(), 2);
    item.setImage(picture);
    Painted(item, 60, 50);
    EXPECT_EQ(item.fitCount(), 3);
    EXPECT_EQ(spy.count(), 2);
}
