import QtQuick 2.15

Rectangle {
    id: coverRoot
    height: parent ? parent.height : 768
    color: "#00000000"
    focus: true

    property alias flowModel: flowView.model
    property alias flowIndex: flowView.currentIndex

    Rectangle {
        id: panel
        anchors.fill: parent
        anchors.margins: 8
        color: "#7f19191a"
        border.color: "#7fa4acb0"
        border.width: 2
        radius: 4
        focus: true

        TextInput {
            id: flowSearch
            objectName: "flowSearch"
            anchors.top: parent.top
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.margins: 4
            focus: true
            color: "#f3fbff"
            horizontalAlignment: TextInput.AlignHCenter
            font.underline: true
            font.pixelSize: 24
            onAccepted: playerModel.search(text)

            MouseArea {
                anchors.fill: parent
                onClicked: {
                    flowSearch.forceActiveFocus()
                    playerModel.launchVirtualKeyboard()
                }
            }
        }

        GridView {
            id: flowView
            objectName: "flowView"
            anchors.top: flowSearch.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 2
            clip: true
            cellWidth: 304
            cellHeight: 304
            model: playerModel.transports
            currentIndex: -1
            highlightFollowsCurrentItem: false
            highlight: Rectangle {
                width: flowView.cellWidth
                height: flowView.cellHeight
                color: "#7f737b7f"
                radius: 4
                x: flowView.currentItem ? flowView.currentItem.x : 0
                y: flowView.currentItem ? flowView.currentItem.y : 0
                visible: flowView.currentItem !== null
                Behavior on x { SmoothedAnimation { velocity: 200 } }
                Behavior on y { SmoothedAnimation { velocity: 200 } }
            }

            delegate: Item {
                width: 296
                height: 296

                Image {
                    anchors.top: parent.top
                    anchors.topMargin: 4
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 256
                    height: 256
                    // The library keeps plain file paths; URLs pass as they are.
                    source: cover === "" || cover.indexOf(":") > 1 ? cover : "file://" + cover
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                    smooth: true
                }
                Text {
                    id: albumText
                    anchors.bottom: parent.bottom
                    anchors.bottomMargin: 4
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 2
                    anchors.rightMargin: 2
                    text: album
                    font.pixelSize: 12
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    color: "#f3fbff"
                }
                Text {
                    anchors.bottom: albumText.top
                    anchors.left: parent.left
                    anchors.right: parent.right
                    anchors.leftMargin: 2
                    anchors.rightMargin: 2
                    text: artist
                    font.pixelSize: 12
                    horizontalAlignment: Text.AlignHCenter
                    elide: Text.ElideRight
                    color: "#f3fbff"
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        flowView.currentIndex = index
                        flickToCenter.start()
                    }
                }
            }
        }
    }
}
