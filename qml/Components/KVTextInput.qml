import QtQuick 2.0

// A centred one-line field with an underline that shows the focus. Pages
// feed it from the keypad with appendText() and removeLastText().
Item {
    id: root

    property alias text: input.text
    property alias font: input.font
    property alias inputMask: input.inputMask
    property alias maximumLength: input.maximumLength
    // With usingUnderscore, "_" is put after this many characters.
    property int hyphenAtLength: -1
    property bool usingUnderscore: true
    property color defaultColor: "white"
    property color focusedColor: "green"

    function appendText(value) {
        input.text = input.text + value
        var current = input.text
        if (usingUnderscore && hyphenAtLength > 0 && current.indexOf("_", 1) < 0
                && current.length >= hyphenAtLength) {
            input.text = current.substring(0, hyphenAtLength) + "_" + current.substring(hyphenAtLength)
        }
    }

    function removeLastText() {
        var current = input.text
        current = current.substring(0, current.length - 1)
        if (usingUnderscore && current.charAt(current.length - 1) === "_")
            current = current.substring(0, current.length - 1)
        input.text = current
    }

    TextInput {
        id: input
        objectName: "textInput"
        anchors.left: root.left
        anchors.right: root.right
        anchors.verticalCenter: root.verticalCenter
        horizontalAlignment: TextInput.AlignHCenter
        clip: true
        color: AppStyle.textColor
        font.family: AppStyle.fontFace
        font.pixelSize: AppStyle.size === 1 ? 35 : 20
        // Typed on the page's own keys, never through a system keyboard.
        activeFocusOnPress: false
        cursorVisible: false
    }

    Rectangle {
        id: underline
        objectName: "underline"
        anchors.top: input.bottom
        anchors.topMargin: 6
        anchors.left: root.left
        anchors.right: root.right
        height: 2
        color: root.defaultColor
    }

    states: [
        State { name: "focusIn"; PropertyChanges { target: underline; color: root.focusedColor } },
        State { name: "focusOut"; PropertyChanges { target: underline; color: root.defaultColor } }
    ]
    transitions: Transition {
        ColorAnimation { duration: 400 }
    }
}
