import QtQuick 2.15

Rectangle {
    id: button
    width: 48
    height: 48
    radius: 8
    border.width: 2
    border.color: "#7ff7fbff"
    color: area.pressed ? "#7ff7fbff" : "#7f19191a"

    Text {
        anchors.centerIn: parent
        text: "↑"
        font.family: "Sans Serif"
        font.pixelSize: 22
        color: area.pressed ? "#7f19191a" : "#7ff7fbff"
    }
    MouseArea {
        id: area
        anchors.fill: parent
        onClicked: playerModel.playlistMoveUpSong()
    }
}
