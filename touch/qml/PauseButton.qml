import QtQuick 2.15

Image {
    id: button
    source: "images/pause.png"
    fillMode: Image.PreserveAspectFit

    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: playerModel.pause()
    }
    state: playerModel.state
    states: [
        State { name: "playing"; PropertyChanges { target: button; source: "images/pause.png" } },
        State { name: "paused"; PropertyChanges { target: button; source: "images/paused.png" } }
    ]
}
