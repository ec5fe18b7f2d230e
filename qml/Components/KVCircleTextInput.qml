import QtQuick 2.0

// A rounded field that wraps long text; the keyboard edits its text.
Rectangle {
    id: root

    property alias text: input.text
    property alias font: input.font
    property alias inputMask: input.inputMask
    property alias maximumLength: input.maximumLength
    property alias validator: input.validator
    property color defaultColor: AppStyle.textColor
    property color focusedColor: "green"

    color: "transparent"
    radius: 50
    border.width: 2
    border.color: input.activeFocus ? focusedColor : defaultColor

    TextInput {
        id: input
        objectName: "circleInput"
        anchors.left: root.left
        anchors.right: root.right
        anchors.leftMargin: 10
        anchors.rightMargin: 10
        anchors.verticalCenter: root.verticalCenter
        horizontalAlignment: TextInput.AlignLeft
        wrapMode: TextInput.WrapAtWordBoundaryOrAnywhere
        clip: true
        color: AppStyle.textColor
        font.family: AppStyle.fontFace
        font.pixelSize: 35
        activeFocusOnPress: false
    }
}
