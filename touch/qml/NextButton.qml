import QtQuick 2.15

Image {
    id: button
    source: "images/next.png"
    fillMode: Image.PreserveAspectFit

    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: playerModel.next()
    }
    states: State {
        when: area.pressed
        PropertyChanges { target: button; source: "images/nextd.png" }
    }
}
