import QtQuick 2.0

// Covers a working page while one of its doors is opening or open: a large
// picture, the state, the door's number and what to do, with an optional
// accept button.
KVPage {
    id: root
    objectName: "DoorOpenPage"

    property string doorNumber: ""
    property string parcelNumber: ""
    property alias imageSource: image.source
    property alias imageBackground: image.backgroundColor
    property alias imageEnableMargin: image.enableMargin
    property alias topMessage: topText.text
    property alias middleMessage: middleText.text
    property alias bottomMessage: bottomText.text
    property alias acceptButtonText: acceptButton.text
    property alias acceptButtonImage: acceptButton.source

    signal clicked()

    color: AppStyle.addParcelColor
    buttonVisible: false
    title: qsTr("depositar encomenda")
    subtitle: qsTr("encomenda %1").arg(parcelNumber)

    function pageClose() {}

    KVButton {
        id: image
        objectName: "doorImage"
        anchors.horizontalCenter: root.horizontalCenter
        anchors.verticalCenter: root.verticalCenter
        anchors.verticalCenterOffset: root.large ? -110 : -80
        width: root.large ? 150 : 80
        height: width
        source: "qrc:///icons/portaaberta_150_Tarnvale.png"
    }

    KVText {
        id: topText
        objectName: "topMessage"
        anchors.top: image.bottom
        anchors.topMargin: root.large ? 30 : 20
        anchors.horizontalCenter: root.horizontalCenter
        text: qsTr("PORTA ABERTA")
        font.pixelSize: root.large ? 40 : 20
        disabled: true
    }

    KVText {
        id: middleText
        objectName: "middleMessage"
        anchors.top: topText.bottom
        anchors.topMargin: 15
        anchors.horizontalCenter: root.horizontalCenter
        text: qsTr("№ %1").arg(root.doorNumber)
        font.pixelSize: root.large ? 60 : 40
        font.weight: Font.ExtraBold
        disabled: true
    }

    KVText {
        id: bottomText
        objectName: "bottomMessage"
        anchors.top: middleText.bottom
        anchors.topMargin: 65
        anchors.horizontalCenter: root.horizontalCenter
        width: root.width - (root.large ? 120 : 60)
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.WordWrap
        text: qsTr("introduza o volume e feche a porta para continuar")
        font.pixelSize: root.large ? 30 : 20
        disabled: true
    }

    KVImageTextButton {
        id: acceptButton
        objectName: "acceptButton"
        anchors.right: root.right
        anchors.bottom: root.bottom
        anchors.rightMargin: root.large ? 50 : 40
        anchors.bottomMargin: root.large ? 30 : 20
        width: root.large ? 60 : 40
        height: width
        source: "qrc:///icons/certo_60_Tarnvale.png"
        text: ""
        visible: text !== ""
        disabled: text === ""
        // Only while the page shows: once it is going away (its door has
        // closed, or its flow has moved on), what the button offered is
        // about a door that no longer asks for it, and a touch as it fades
        // would act on that door unasked.
        onClicked: {
            if (root.state === "fadeIn")
                root.clicked()
        }
    }
}
