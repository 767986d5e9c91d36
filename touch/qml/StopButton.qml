import QtQuick 2.15

Image {
    id: button
    source: "images/stop.png"
    fillMode: Image.PreserveAspectFit

    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: playerModel.stop()
    }
    states: State {
        when: area.pressed
        PropertyChanges { target: button; source: "images/stopd.png" }
    }
}
