import QtQuick 2.15

Image {
    id: button
    source: "images/prev.png"
    fillMode: Image.PreserveAspectFit

    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: playerModel.prev()
    }
    states: State {
        when: area.pressed
        PropertyChanges { target: button; source: "images/prevd.png" }
    }
}
