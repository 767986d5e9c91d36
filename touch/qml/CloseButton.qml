import QtQuick 2.15

Image {
    id: button
    source: "images/close.png"
    fillMode: Image.PreserveAspectFit

    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: playerModel.close()
    }
    states: State {
        when: area.pressed
        PropertyChanges { target: button; source: "images/closed.png" }
    }
}
