import QtQuick 2.15
import QtQuick.Window 2.15

// One page: a coloured background, a title and a line of text.
Window {
    visible: true
    width: 800
    height: 480

    Rectangle {
        anchors.fill: parent
        color: "#1d3557"

        Column {
            anchors.centerIn: parent
            spacing: 16

            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Bem-vindo"
                color: "white"
                font.pixelSize: 48
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                text: "Toque no ecrã para começar"
                color: "#f1faee"
                font.pixelSize: 24
            }
        }
    }
}
