import QtQuick 2.0

// A full-page message under a large image, with an optional accept button
// at the bottom right.
KVPage {
    id: root

    property alias imageSource: image.source
    property alias imageBackground: image.backgroundColor
    property string message: ""
    property string secondaryMessage: ""
    property string explanation: ""
    property alias acceptButtonImage: acceptButton.source
    property alias acceptButtonText: acceptButton.text

    signal clicked(var mouse)

    buttonVisible: false
    fadeDuration: 300

    KVButton {
        id: image
        objectName: "messageImage"
        anchors.horizontalCenter: root.horizontalCenter
        anchors.verticalCenter: root.verticalCenter
        anchors.verticalCenterOffset: -40
        width: root.large ? 150 : 90
        height: width
        source: "qrc:///icons/certo_150_Tarnvale.png"
    }

    Column {
        id: messages
        anchors.top: image.bottom
        anchors.topMargin: root.large ? 30 : 15
        anchors.horizontalCenter: root.horizontalCenter
        width: root.width - (root.large ? 120 : 60)
        spacing: root.large ? 12 : 6

        KVText {
            objectName: "message"
            width: messages.width
            visible: text !== ""
            text: root.message
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.pixelSize: root.large ? 55 : 35
            font.weight: Font.ExtraBold
            disabled: true
        }
        KVText {
            objectName: "secondaryMessage"
            width: messages.width
            visible: text !== ""
            text: root.secondaryMessage
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.pixelSize: root.large ? 40 : 18
            disabled: true
        }
        KVText {
            objectName: "explanation"
            width: messages.width
            visible: text !== ""
            text: root.explanation
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.pixelSize: root.large ? 38 : 20
            disabled: true
        }
    }

    KVImageTextButton {
        id: acceptButton
        objectName: "acceptButton"
        anchors.right: root.right
        anchors.bottom: root.bottom
        anchors.rightMargin: 50
        anchors.bottomMargin: 30
        width: root.large ? 60 : 40
        height: width
        source: "qrc:///icons/certo_60_Tarnvale.png"
        visible: text !== ""
        disabled: text === ""
        // Not once the message is going away: a second touch as it fades
        // would do again what the first did (choose yet another door).
        onClicked: {
            if (root.state !== "fadeOut")
                root.clicked(mouse)
        }
    }
}
