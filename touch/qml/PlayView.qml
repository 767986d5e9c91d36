import QtQuick 2.15
import com.brasmere.vorlenta 2.0

Rectangle {
    id: playRoot
    height: parent ? parent.height : 768
    color: "#00000000"

    property alias currentVolume: spinVolume.currentIndex
    function stepVolume(iSteps) { spinVolume.step(iSteps) }
    property alias tracksModel: tracksView.model
    property alias currentTrack: tracksView.currentIndex

    Item {
        id: infoArea
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: playButton.top
        anchors.margins: 8

        Text {
            id: infoText
            objectName: "infoText"
            anchors.fill: parent
            anchors.margins: 8
            text: playerModel.info
            textFormat: Text.RichText
            clip: true
            smooth: true
            font.family: "Sans Serif"
            font.pointSize: 12
            color: "#7ff3fbff"
            style: Text.Outline
            styleColor: "#7fa4acb0"
        }
    }

    // The player's last failure or warning: the status bar is not shown
    // over the full-screen view. It keeps to the band left of the cover,
    // which fills the middle of the page as high as the page.
    Text {
        id: messageText
        objectName: "messageText"
        anchors.left: parent.left
        anchors.bottom: infoArea.bottom
        anchors.margins: 16
        width: Math.max((playRoot.width - playRoot.height) / 2 - 32, 96)
        text: playerModel.message
        wrapMode: Text.Wrap
        font.family: "Sans Serif"
        font.pointSize: 12
        color: "#ffffc040"
    }

    CloseButton {
        id: closeButton
        objectName: "closeButton"
        anchors.top: parent.top
        anchors.topMargin: 16
        anchors.right: parent.right
        anchors.rightMargin: 16
    }

    PlayButton {
        id: playButton
        objectName: "playButton"
        x: 48
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 48
    }
    PauseButton {
        objectName: "pauseButton"
        x: 48 + playRoot.width / 10
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 48
    }
    StopButton {
        objectName: "stopButton"
        x: 48 + 2 * playRoot.width / 10
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 48
    }
    PrevButton {
        objectName: "prevButton"
        x: 48 + 3 * playRoot.width / 10
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 48
    }
    NextButton {
        objectName: "nextButton"
        x: 48 + 4 * playRoot.width / 10
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 48
    }
    BackButton {
        objectName: "backButton"
        x: 48 + 5 * playRoot.width / 10
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 48
    }
    ForwButton {
        objectName: "forwButton"
        x: 48 + 6 * playRoot.width / 10
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 48
    }

    SpinBox {
        id: spinVolume
        objectName: "spinVolume"
        anchors.right: parent.right
        anchors.rightMargin: 48
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 48
        model: playerModel.volumes
    }

    Item {
        id: trackPanel
        anchors.right: parent.right
        anchors.top: closeButton.bottom
        anchors.bottom: spinVolume.top
        anchors.margins: 8
        width: (playRoot.width - playRoot.height) / 2 - 16

        ListView {
            id: tracksView
            objectName: "tracksView"
            anchors.fill: parent
            anchors.margins: 2
            clip: true
            model: playerModel.tracks
            currentIndex: playerModel.currentTrack
            highlight: Rectangle { color: "#7f5a6266" }
            highlightMoveDuration: 500

            delegate: Item {
                width: tracksView.width
                height: songText.height

                Text {
                    id: songText
                    anchors.left: parent.left
                    anchors.leftMargin: 8
                    anchors.right: timeText.left
                    text: song
                    elide: Text.ElideRight
                    font.pointSize: 12
                    color: "#7ff3fbff"
                    style: Text.Outline
                    styleColor: "#7fa4acb0"
                }
                Text {
                    id: timeText
                    anchors.right: parent.right
                    anchors.rightMargin: 8
                    text: time
                    font.italic: true
                    font.pointSize: 12
                    color: "#7ff3fbff"
                    style: Text.Outline
                    styleColor: "#7fa4acb0"
                }
                MouseArea {
                    anchors.fill: parent
                    onClicked: playerModel.gotoTrack(index)
                }
            }
        }
    }
}
