import QtQuick 2.0

// A full-page question with a cancel button on the left and an accept
// button on the right. It does not hide itself: the page decides.
KVPage {
    id: root

    property string boxTitle: ""
    property string boxSubtitle: ""
    property string boxDescription: ""
    property string buttonCancelSource: "qrc:///icons/xis_100_Tarnvale.png"
    property string buttonCancelText: ""
    property string buttonAcceptedSource: "qrc:///icons/certo_100_Tarnvale.png"
    property string buttonAcceptedText: ""

    signal accepted()
    signal cancelled()

    objectName: "MessageBox"
    color: AppStyle.primaryColor
    buttonVisible: false
    fadeDuration: 300

    Column {
        id: box
        anchors.centerIn: root.contentPaneId
        width: root.width - (root.large ? 120 : 60)
        spacing: root.large ? 20 : 12

        KVText {
            objectName: "boxTitle"
            width: box.width
            visible: text !== ""
            text: root.boxTitle
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.pixelSize: root.large ? 60 : 40
            font.weight: Font.ExtraBold
            disabled: true
        }
        KVText {
            objectName: "boxSubtitle"
            width: box.width
            visible: text !== ""
            text: root.boxSubtitle
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.pixelSize: root.large ? 30 : 20
            disabled: true
        }
        KVText {
            objectName: "boxDescription"
            width: box.width
            visible: text !== ""
            text: root.boxDescription
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.pixelSize: root.large ? 20 : 15
            disabled: true
        }

        Item {
            width: box.width
            height: root.large ? 30 : 15
        }

        Row {
            anchors.horizontalCenter: box.horizontalCenter
            spacing: root.large ? 65 : 40

            Column {
                id: cancelColumn
                spacing: 10
                KVButton {
                    objectName: "cancelButton"
                    anchors.horizontalCenter: cancelColumn.horizontalCenter
                    width: root.large ? 100 : 65
                    height: width
                    source: root.buttonCancelSource
                    onClicked: root.cancelled()
                }
                KVText {
                    anchors.horizontalCenter: cancelColumn.horizontalCenter
                    text: root.buttonCancelText
                    visible: text !== ""
                    disabled: true
                }
            }
            Column {
                id: acceptColumn
                spacing: 10
                KVButton {
                    objectName: "acceptButton"
                    anchors.horizontalCenter: acceptColumn.horizontalCenter
                    width: root.large ? 100 : 65
                    height: width
                    source: root.buttonAcceptedSource
                    onClicked: root.accepted()
                }
                KVText {
                    anchors.horizontalCenter: acceptColumn.horizontalCenter
                    text: root.buttonAcceptedText
                    visible: text !== ""
                    disabled: true
                }
            }
        }
    }
}
