import QtQuick 2.0

// Start-up splash: the logo drops in from above, then the program's name
// rises from below and the footer slides into place.
Rectangle {
    id: splashScreen
    width: 640
    height: 480

    Rectangle {
        x: 0
        y: 0
        width: parent.width
        height: parent.height / 2
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#e0e0e0" }
            GradientStop { position: 1.0; color: "#7f7f7f" }
        }
    }

    Rectangle {
        y: parent.height / 2
        width: parent.width
        height: parent.height / 2
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#3f3f3f" }
            GradientStop { position: 1.0; color: "#000000" }
        }
    }

    Image {
        id: logo
        source: "images/logo.png"
        fillMode: Image.PreserveAspectFit
        anchors.horizontalCenter: parent.horizontalCenter
        y: -height
    }

    Item {
        id: appLogo
        anchors.horizontalCenter: parent.horizontalCenter
        y: splashScreen.height
        width: appIcon.width + appName.width
        height: Math.max(appIcon.height, appName.height)

        Image {
            id: appIcon
            source: "images/vorlenta-icon.png"
            anchors.top: parent.top
            anchors.left: parent.left
        }

        Text {
            id: appName
            text: "Vorlenta"
            font.family: "Helvetica [Arial]"
            font.pixelSize: appIcon.height / 2
            color: "white"
            anchors.left: appIcon.right
            anchors.leftMargin: 16
            anchors.verticalCenter: appIcon.verticalCenter
        }
    }

    Text {
        id: footer
        text: "Brasmere Vorlenta Desktop \u2014 high-resolution audio player"
        font.family: "Helvetica [Arial]"
        font.pixelSize: 9
        color: "lightgrey"
        anchors.right: parent.right
        anchors.rightMargin: 8
        y: splashScreen.height
    }

    SequentialAnimation {
        running: true

        ParallelAnimation {
            NumberAnimation {
                target: logo; property: "y"
                from: -logo.height; to: ((splashScreen.height / 2) - logo.height) / 2
                easing.type: Easing.OutElastic; duration: 1000
            }
            NumberAnimation {
                target: logo; property: "opacity"
                from: 0.25; to: 1.0; duration: 1000
            }
        }

        ParallelAnimation {
            NumberAnimation {
                target: appLogo; property: "y"
                from: splashScreen.height; to: splashScreen.height / 2 + appIcon.height / 2
                easing.type: Easing.OutElastic; duration: 1000
            }
            NumberAnimation {
                target: appLogo; property: "opacity"
                from: 0.25; to: 1.0; duration: 1000
            }
            NumberAnimation {
                target: footer; property: "y"
                from: splashScreen.height; to: splashScreen.height - footer.height - 8
                duration: 500
            }
        }
    }
}
