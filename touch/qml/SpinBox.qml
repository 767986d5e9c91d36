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

    // Moves the current row by iSteps (up the list for negative ones),
    // within the list; nothing while no row is set, so that a touch never
    // jumps to the first row.
    function step(iSteps) {
        if (spinList.currentIndex < 0 || spinList.count === 0)
            return
        var iRow = Math.max(0, Math.min(spinList.count - 1, spinList.currentIndex + iSteps))
        if (iRow !== spinList.currentIndex)
            spinList.currentIndex = iRow
    }

    ListView {
        id: spinList
        objectName: "spinList"
        anchors.fill: parent
        anchors.margins: 1
        clip: true
        // The wheel and drags are read by the area over the box, one row at
        // a time: the list's own scrolling, snapped and pulled back by the
        // row the window sets, moved one way only.
        interactive: false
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
        }
    }

    MouseArea {
        id: spinInput
        objectName: "spinInput"
        anchors.fill: parent
        // A vertical drag stays with the box, not with the page strip.
        preventStealing: true

        // Wheel turns not yet worth a row (a fine wheel sends parts of a notch).
        property int iWheel: 0
        property real rPressY: 0
        property int iDragRows: 0
        readonly property real rRowDrag: spinRoot.height / 2

        // A notch up moves up the list; a finger drawn up moves the list up
        // with it, bringing the next row in.
        onWheel: {
            if (wheel.angleDelta.y === 0) {
                wheel.accepted = false
                return
            }
            iWheel += wheel.angleDelta.y
            var iNotches = iWheel > 0 ? Math.floor(iWheel / 120) : Math.ceil(iWheel / 120)
            iWheel -= iNotches * 120
            spinRoot.step(-iNotches)
        }
        onPressed: {
            rPressY = mouse.y
            iDragRows = 0
        }
        onPositionChanged: {
            var iRows = Math.trunc((rPressY - mouse.y) / rRowDrag)
            if (iRows !== iDragRows) {
                spinRoot.step(iRows - iDragRows)
                iDragRows = iRows
            }
        }
    }
}
