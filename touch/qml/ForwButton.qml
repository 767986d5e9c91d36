import QtQuick 2.15

Image {
    id: button
    source: "images/forw.png"
    fillMode: Image.PreserveAspectFit

    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: playerModel.forw()
    }
    states: State {
        when: area.pressed
        PropertyChanges { target: button; source: "images/forwd.png" }
    }
}
