import QtQuick 2.15

Image {
    id: button
    source: "images/play.png"
    fillMode: Image.PreserveAspectFit

    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: playerModel.play()
    }
    state: playerModel.state
    states: [
        State { name: "playing"; PropertyChanges { target: button; source: "images/playd.png" } },
        State { name: "paused"; PropertyChanges { target: button; source: "images/playd.png" } }
    ]
}
