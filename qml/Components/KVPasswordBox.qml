import QtQuick 2.0

// A masked field. The last character typed shows in clear beside the masks
// for a moment before it joins them; `text` holds only what has joined.
Item {
    id: root

    property alias text: field.text
    property alias font: field.font
    property int maximumLength: 32767
    property color defaultColor: "white"
    property color focusedColor: "green"

    function appendText(c) {
        // A character still in view counts too: a full field shows nothing
        // it will not keep.
        if (field.text.length + reveal.text.length >= maximumLength)
            return
        commitRevealed()
        reveal.text = c
        revealTimer.restart()
    }

    function removeLastText() {
        edit(field.text.substring(0, field.text.length - 1))
    }

    function commitRevealed() {
        revealTimer.stop()
        if (reveal.text !== "") {
            edit(field.text + reveal.text)
            reveal.text = ""
        }
    }

    function edit(value) {
        d.editing = true
        field.text = value
        d.editing = false
    }

    QtObject {
        id: d
        // True while the box changes its own text.
        property bool editing: false
    }

    TextInput {
        id: field
        objectName: "maskedField"
        anchors.left: root.left
        anchors.right: reveal.left
        anchors.verticalCenter: root.verticalCenter
        horizontalAlignment: TextInput.AlignHCenter
        clip: true
        echoMode: TextInput.Password
        passwordCharacter: "*"
        maximumLength: root.maximumLength
        color: AppStyle.textColor
        font.family: AppStyle.fontFace
        font.pixelSize: 45
        activeFocusOnPress: false
        cursorVisible: false
        // Text set from outside (a page clearing the field) replaces
        // everything, the character still in view included.
        onTextChanged: {
            if (!d.editing) {
                revealTimer.stop()
                reveal.text = ""
            }
        }
    }

    Text {
        id: reveal
        objectName: "revealedCharacter"
        anchors.right: root.right
        anchors.verticalCenter: field.verticalCenter
        width: font.pixelSize
        horizontalAlignment: Text.AlignHCenter
        color: AppStyle.textColor
        font.family: AppStyle.fontFace
        font.pixelSize: 45
    }

    Timer {
        id: revealTimer
        interval: 380
        onTriggered: root.commitRevealed()
    }

    Rectangle {
        id: underline
        objectName: "underline"
        anchors.top: field.bottom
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
