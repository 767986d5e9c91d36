// Makes the touch view's QML types and files available to a QML engine:
// PlayerModel and ImageItem in the program's own module, and the view's
// files under "qrc:files/qml/". Called once by the program (and tests)
// before any view is loaded.
#pragma once

void RegisterTouchView();
