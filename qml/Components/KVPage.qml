import QtQuick 2.0

// The frame of every page and full-page overlay: a title block between the
// close button (top left) and the brand icon (top right), and below it the
// content pane, which takes the rest of the page at full width.
Rectangle {
    id: root

    property string title: ""
    property string subtitle: ""
    property string description: ""
    property real titleOpacity: 1

    property bool buttonVisible: true
    property int buttonSize: 55
    property int buttonWidth: buttonSize
    property int buttonHeight: buttonSize
    property string buttonImage: "qrc:///icons/xis_%1_Tarnvale.png".arg(buttonSize)
    property string buttonText: ""
    // The close button's action; a page may put its own in place.
    property var buttonClick: function (mouse) { root.close() }

    property alias contentTop: contentPane.top
    property alias contentBottom: contentPane.bottom
    property alias contentLeft: contentPane.left
    property alias contentRight: contentPane.right
    property alias contentHorizontalCenter: contentPane.horizontalCenter
    property alias contentVerticalCenter: contentPane.verticalCenter
    property alias contentPaneId: contentPane

    signal close()

    readonly property bool large: AppStyle.size === 1
    // The lowest edge of the close button and the brand icon: content that
    // reaches into the page's top corners starts below it.
    readonly property real cornersBottom: Math.max(closeButton.y + closeButton.height, brandIcon.y + brandIcon.height)
    // Pages fade in 380 ms, the overlays built on them in 300 ms.
    property int fadeDuration: 380

    color: AppStyle.primaryColor
    // Hidden pages take no input: an overlay faded out lets the page
    // beneath it work.
    visible: opacity !== 0

    // Touches that no control of the page takes stop here, so nothing
    // under an overlay reacts.
    MouseArea {
        objectName: "pageTouchStop"
        anchors.fill: parent
    }

    KVButton {
        id: closeButton
        objectName: "closeButton"
        anchors.top: root.top
        anchors.left: root.left
        anchors.topMargin: root.large ? 30 : 20
        anchors.leftMargin: root.large ? 30 : 20
        width: root.buttonWidth
        height: root.buttonHeight
        visible: root.buttonVisible
        disabled: !root.buttonVisible
        source: root.buttonText === "" ? root.buttonImage : ""
        text: root.buttonText
        showBorder: root.buttonText !== ""
        onClicked: root.buttonClick(mouse)
    }

    Image {
        id: brandIcon
        objectName: "brandIcon"
        anchors.top: root.top
        anchors.right: root.right
        anchors.topMargin: AppStyle.iconBrandTop
        anchors.rightMargin: AppStyle.iconBrandRight
        width: AppStyle.iconBrandWidth
        fillMode: Image.PreserveAspectFit
        source: AppStyle.iconBrand
        smooth: true
    }

    Column {
        id: titleBlock
        anchors.top: root.top
        anchors.topMargin: root.large ? 30 : 20
        anchors.left: root.left
        anchors.right: root.right
        // The title block takes the room between the close button and the
        // brand icon. The close button's room is kept when it is hidden, so
        // that an overlay's title lies where its page's does.
        anchors.leftMargin: closeButton.anchors.leftMargin + root.buttonWidth + 10
        anchors.rightMargin: AppStyle.iconBrandRight + AppStyle.iconBrandWidth + 10
        opacity: root.titleOpacity
        spacing: 4

        // A title too long for the room shrinks before it is cut short.
        KVText {
            objectName: "pageTitle"
            width: titleBlock.width
            height: text === "" ? 0 : implicitHeight
            visible: text !== ""
            text: root.title
            horizontalAlignment: Text.AlignHCenter
            elide: Text.ElideRight
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: Math.round(font.pixelSize * 0.6)
            font.pixelSize: root.large ? 50 : 30
            font.weight: Font.ExtraBold
            disabled: true
        }
        KVText {
            objectName: "pageSubtitle"
            width: titleBlock.width
            height: text === "" ? 0 : implicitHeight
            visible: text !== ""
            text: root.subtitle
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.pixelSize: root.large ? 30 : 20
            font.weight: Font.ExtraBold
            disabled: true
        }
        KVText {
            objectName: "pageDescription"
            width: titleBlock.width
            height: text === "" ? 0 : implicitHeight
            visible: text !== ""
            text: root.description
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            font.pixelSize: root.large ? 30 : 20
            disabled: true
        }
    }

    Item {
        id: contentPane
        objectName: "contentPane"
        anchors.top: titleBlock.bottom
        anchors.bottom: root.bottom
        anchors.left: root.left
        anchors.right: root.right
    }

    states: [
        State { name: "fadeIn"; PropertyChanges { target: root; opacity: 1 } },
        State { name: "fadeOut"; PropertyChanges { target: root; opacity: 0 } }
    ]
    transitions: Transition {
        to: "fadeIn"
        reversible: true
        NumberAnimation { property: "opacity"; duration: root.fadeDuration; easing.type: Easing.InOutQuad }
    }
}
