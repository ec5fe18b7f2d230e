import QtQuick 2.0

// A button with its label to the left. The label and the gap between label
// and button are part of the touch area.
KVButton {
    id: root

    // Shown beside the button instead of on it.
    property string text: ""
    // What the label takes to the button's left, its gap included.
    readonly property real labelRoom: sideLabel.width + sideLabel.anchors.rightMargin

    KVText {
        id: sideLabel
        objectName: "sideLabel"
        anchors.right: root.left
        anchors.rightMargin: 30
        anchors.verticalCenter: root.verticalCenter
        text: root.text
        disabled: true
    }

    MouseArea {
        objectName: "sideTouch"
        x: sideLabel.x
        width: -sideLabel.x
        height: root.height
        enabled: !root.disabled && root.text !== ""
        onPressed: root.animatePress(1)
        onReleased: {
            root.animatePress(0)
            root.released(mouse)
        }
        onCanceled: root.animatePress(0)
        onClicked: root.clicked(mouse)
        onPressAndHold: root.longClicked(mouse)
    }
}
