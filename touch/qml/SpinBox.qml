import QtQuick 2.15

Rectangle {
    id: spinRoot
    width: 48
    height: 48
    color: "#7f19191a"
    radius: 8
    border.width: 2
    border.color: "#7ff7fbff"

    property alias model: spinList.model
    property alias currentIndex: spinList.currentIndex

    ListView {
        id: spinList
        objectName: "spinList"
        anchors.fill: parent
        anchors.margins: 1
        clip: true
        // Nothing is selected until the window says which step is set, so
        // loading the view never changes the volume.
        currentIndex: -1
        snapMode: ListView.SnapOneItem
        highlightFollowsCurrentItem: true
        // A step set from outside shows at once, not after a long scroll.
        highlightMoveDuration: 150
        highlightMoveVelocity: -1
        // One step fills the box: the current one is the only one shown,
        // and scrolling moves the next one in.
        highlightRangeMode: ListView.StrictlyEnforceRange
        preferredHighlightBegin: 0
        preferredHighlightEnd: spinList.height

        delegate: Text {
            width: spinList.width
            height: spinList.height
            verticalAlignment: Text.AlignVCenter
            text: name
            font.family: "Sans Serif"
            font.pixelSize: 22
            horizontalAlignment: Text.AlignHCenter
            color: "#7ff7fbff"

            MouseArea {
                anchors.fill: parent
            }
        }
    }
}
