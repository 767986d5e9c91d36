import QtQuick 2.15

Rectangle {
    id: transportRoot
    height: parent ? parent.height : 768
    color: "#00000000"

    property alias artistModel: artistsView.model
    property alias albumModel: albumsView.model
    property alias songModel: songsView.model
    property alias playlistModel: playlistView.model
    property alias artistIndex: artistsView.currentIndex
    property alias albumIndex: albumsView.currentIndex
    property alias songIndex: songsView.currentIndex
    property alias playlistIndex: playlistView.currentIndex

    // One line of a list: its text, and a tap that makes the row current.
    Component {
        id: nameRow
        Item {
            width: parent ? parent.width : 0
            height: rowText.height
            Text {
                id: rowText
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 8
                anchors.rightMargin: 8
                text: name
                font.pointSize: 16
                color: "#f3fbff"
                horizontalAlignment: Text.AlignLeft
                elide: Text.ElideMiddle
            }
            MouseArea {
                anchors.fill: parent
                onClicked: parent.ListView.view.currentIndex = index
            }
        }
    }

    Rectangle {
        id: artistPanel
        color: "#7f19191a"
        border.color: "#7fa4acb0"
        border.width: 2
        radius: 4
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.margins: 8
        width: transportRoot.width / 4 - 8

        ListView {
            id: artistsView
            anchors.fill: parent
            anchors.margins: 2
            clip: true
            currentIndex: -1
            highlight: Rectangle { color: "#7f5a6266" }
            highlightMoveDuration: 500
            objectName: "artistsView"
            model: playerModel.artists
            delegate: nameRow
        }
    }

    Rectangle {
        id: albumPanel
        color: "#7f19191a"
        border.color: "#7fa4acb0"
        border.width: 2
        radius: 4
        anchors.left: artistPanel.right
        anchors.leftMargin: 8
        anchors.right: parent.horizontalCenter
        anchors.rightMargin: 4
        anchors.top: parent.top
        anchors.topMargin: 8
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8

        ListView {
            id: albumsView
            anchors.fill: parent
            anchors.margins: 2
            clip: true
            currentIndex: -1
            highlight: Rectangle { color: "#7f5a6266" }
            highlightMoveDuration: 500
            objectName: "albumsView"
            model: playerModel.albums
            section.property: "performer"
            section.delegate: Text {
                width: albumsView.width
                text: section
                font.bold: true
                font.pointSize: 16
                horizontalAlignment: Text.AlignHCenter
                color: "#f3fbff"
            }
            delegate: Item {
                id: albumRow
                width: parent ? parent.width : 0
                height: albumText.height
                Text {
                    id: albumText
                    anchors.left: parent.left
                    anchors.right: albumCover.left
                    anchors.leftMargin: 8
                    text: album
                    font.pointSize: 16
                    color: "#f3fbff"
                    horizontalAlignment: Text.AlignLeft
                    elide: Text.ElideMiddle
                }
                Image {
                    id: albumCover
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    height: albumRow.height
                    width: albumRow.height
                    // The library keeps plain file paths; URLs pass as they are.
                    source: cover === "" || cover.indexOf(":") > 1 ? cover : "file://" + cover
                    fillMode: Image.PreserveAspectFit
                    asynchronous: true
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: albumsView.currentIndex = index
                }
            }
        }
    }

    Rectangle {
        id: songPanel
        color: "#7f19191a"
        border.color: "#7fa4acb0"
        border.width: 2
        radius: 4
        anchors.left: parent.horizontalCenter
        anchors.leftMargin: 4
        anchors.right: playlistPanel.left
        anchors.rightMargin: 8
        anchors.top: parent.top
        anchors.topMargin: 8
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8

        ListView {
            id: songsView
            anchors.fill: parent
            anchors.margins: 2
            clip: true
            currentIndex: -1
            highlight: Rectangle { color: "#7f5a6266" }
            highlightMoveDuration: 500
            objectName: "songsView"
            model: playerModel.songs
            delegate: nameRow
        }
    }

    Rectangle {
        id: playlistPanel
        color: "#7f19191a"
        border.color: "#7fa4acb0"
        border.width: 2
        radius: 4
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: addButton.top
        anchors.margins: 8
        width: transportRoot.width / 4 - 8

        ListView {
            id: playlistView
            anchors.fill: parent
            anchors.margins: 2
            clip: true
            currentIndex: -1
            highlight: Rectangle { color: "#7f5a6266" }
            highlightMoveDuration: 500
            objectName: "playlistView"
            model: playerModel.playlist
            delegate: nameRow
        }
    }

    // The five edit buttons share the panel's width with equal gaps.
    property real buttonGap: (playlistPanel.width - 5 * addButton.width) / 4

    PlaylistAddButton {
        id: addButton
        objectName: "playlistAddButton"
        anchors.left: playlistPanel.left
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
    }
    PlaylistRemoveButton {
        id: removeButton
        objectName: "playlistRemoveButton"
        anchors.left: addButton.right
        anchors.leftMargin: transportRoot.buttonGap
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
    }
    PlaylistMoveUpButton {
        id: moveUpButton
        objectName: "playlistMoveUpButton"
        anchors.left: removeButton.right
        anchors.leftMargin: transportRoot.buttonGap
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
    }
    PlaylistMoveDownButton {
        objectName: "playlistMoveDownButton"
        anchors.left: moveUpButton.right
        anchors.leftMargin: transportRoot.buttonGap
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
    }
    PlaylistClearButton {
        objectName: "playlistClearButton"
        anchors.right: playlistPanel.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 8
    }
}
