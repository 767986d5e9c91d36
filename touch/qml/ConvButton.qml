import QtQuick 2.15

Image {
    id: button
    source: "images/conv.png"
    fillMode: Image.PreserveAspectFit

    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: playerModel.conv()
    }
    state: playerModel.convState
    states: State { name: "enabled"; PropertyChanges { target: button; source: "images/convd.png" } }
}
