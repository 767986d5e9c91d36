import QtQuick 2.15

Image {
    id: button
    source: "images/back.png"
    fillMode: Image.PreserveAspectFit

    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: playerModel.back()
    }
    states: State {
        when: area.pressed
        PropertyChanges { target: button; source: "images/backd.png" }
    }
}
