/*
 * Registers the touch view's two QML types and its compiled-in files, once however often it is
 * called.
 */
#include "touch/TouchView.h"

#include <QtQml>

#include "app/Globals.h"
#include "touch/ImageItem.h"
#include "touch/PlayerModel.h"

// Q_INIT_RESOURCE must name the resource outside any namespace.
static void InitTouchResources()
{
    Q_INIT_RESOURCE(touch);
}

void RegisterTouchView()
{
    static bool bDone = false;
    if (bDone)
        return;
    // Set before the work, so a later call returns above.
    bDone = true;
    InitTouchResources();
    qmlRegisterType<clPlayerModel>(VLT_QML_MODULE, 2, 0, "PlayerModel");
    qmlRegisterType<clImageItem>(VLT_QML_MODULE, 2, 0, "ImageItem");
}
