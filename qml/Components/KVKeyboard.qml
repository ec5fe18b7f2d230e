import QtQuick 2.0

// The on-screen keyboard, pushed over a page to edit one text. Letters and
// symbols with a shift key and caps lock, or a numeric pad.
KVPage {
    id: root

    property alias text: field.text
    property bool numeric: false
    property bool numericExtraButtons: false

    signal accepted(string text)
    signal cancel()

    color: AppStyle.addParcelColor
    buttonVisible: false

    QtObject {
        id: d
        readonly property int margin: root.large ? 30 : 20
        readonly property int keySpacing: root.large ? 30 : 20
        readonly property int rowSpacing: 20
        readonly property real keyWidth: (root.width - 2 * margin) / 10 - keySpacing
        readonly property int keyHeight: root.large ? 90 : 60
        readonly property int wordPixelSize: root.large ? 30 : 20

        property bool shift: true
        property bool capsLock: false
        // Symbols instead of letters.
        property bool alternate: false
        // The key held down for repeated backspaces, if any.
        property Item repeatKey: null
    }

    // Two shift taps within this window lock capitals.
    Timer {
        id: shiftWindow
        objectName: "shiftWindow"
        interval: 1200
    }

    Timer {
        id: backspaceRepeat
        interval: 60
        repeat: true
        running: d.repeatKey !== null && d.repeatKey.pressed
        onTriggered: root.backspaceOnce()
    }

    function face(letter, symbol, shiftedSymbol) {
        if (d.alternate)
            return d.shift ? shiftedSymbol : symbol
        return d.shift ? letter.toUpperCase() : letter
    }

    function typeCharacter(c) {
        text = text + c
        if (!d.capsLock)
            d.shift = false
    }

    function tapShift() {
        if (d.alternate) {
            d.shift = !d.shift
            d.capsLock = !d.capsLock
        } else if (d.shift && shiftWindow.running) {
            d.capsLock = true
        } else {
            d.capsLock = false
            d.shift = !d.shift
            shiftWindow.restart()
        }
    }

    function tapSymbols() {
        if (d.alternate) {
            d.shift = false
        } else if (text === "") {
            d.shift = true
            d.capsLock = false
        }
        d.alternate = !d.alternate
    }

    function backspaceOnce() {
        if (text === "")
            d.shift = true
        else
            text = text.substring(0, text.length - 1)
    }

    function holdBackspace(key) {
        backspaceOnce()
        d.repeatKey = key
    }

    function enter() {
        d.capsLock = false
        d.shift = true
        root.accepted(text)
    }

    function cancelEditing() {
        d.shift = true
        d.capsLock = false
        root.cancel()
    }

    component Key: KVButton {
        width: d.keyWidth
        height: d.keyHeight
        radius: 35
        showBorder: true
        border.width: 3
        enableMargin: false
        startOpacity: 0
        font.weight: Font.ExtraBold
        font.capitalization: Font.MixedCase
    }

    component CharacterKey: Key {
        property string letter
        property string symbol
        property string shiftedSymbol
        objectName: "key_" + letter
        text: root.face(letter, symbol, shiftedSymbol)
        visible: text !== ""
        onClicked: root.typeCharacter(text)
    }

    component NumberKey: Key {
        property string value
        objectName: "numKey_" + value
        width: numbers.keyWidth
        text: value
        onClicked: root.text = root.text + value
    }

    KVButton {
        id: cancelButton
        objectName: "cancelButton"
        x: d.margin
        y: d.margin
        width: root.large ? 60 : 40
        height: width
        source: "qrc:///icons/xis_80_Tarnvale.png"
        onClicked: root.cancelEditing()
    }

    KVCircleTextInput {
        id: field
        objectName: "textField"
        anchors.left: cancelButton.right
        anchors.leftMargin: 20
        anchors.right: root.right
        // Clear of the brand icon in the page's top right corner.
        anchors.rightMargin: AppStyle.iconBrandRight + AppStyle.iconBrandWidth + 20
        anchors.verticalCenter: cancelButton.verticalCenter
        height: root.large ? 60 : 40
        font.pixelSize: root.large ? 35 : 22
    }

    Rectangle {
        id: bar
        anchors.top: field.bottom
        anchors.topMargin: 20
        anchors.left: root.left
        anchors.right: root.right
        height: 8
        color: AppStyle.buttonShadowColor
    }

    Item {
        id: keyArea
        anchors.top: bar.bottom
        anchors.bottom: root.bottom
        anchors.left: root.left
        anchors.right: root.right

        Column {
            id: letters
            objectName: "letterLayout"
            visible: !root.numeric
            anchors.centerIn: parent
            spacing: d.rowSpacing

            Row {
                anchors.horizontalCenter: letters.horizontalCenter
                spacing: d.keySpacing
                Repeater {
                    model: ["q", "w", "e", "r", "t", "y", "u", "i", "o", "p"]
                    CharacterKey {
                        letter: modelData
                        symbol: "1234567890".charAt(index)
                        shiftedSymbol: ["~", "`", "|", "•", "√", "π", "÷", "×", "¶", "∆"][index]
                    }
                }
            }

            Row {
                anchors.horizontalCenter: letters.horizontalCenter
                spacing: d.keySpacing
                Repeater {
                    model: ["a", "s", "d", "f", "g", "h", "j", "k", "l", "ç"]
                    CharacterKey {
                        letter: modelData
                        symbol: ["@", "#", "€", "_", "&", "-", "+", "(", ")", "/"][index]
                        shiftedSymbol: ["£", "¥", "$", "¢", "°", "=", "{", "}", "\\", ""][index]
                    }
                }
            }

            Row {
                anchors.horizontalCenter: letters.horizontalCenter
                spacing: d.keySpacing
                Key {
                    objectName: "shiftKey"
                    width: d.keyWidth * 1.2
                    // The background stays lit while shift is on.
                    startOpacity: d.shift ? 1 : 0
                    text: d.alternate ? "=\\<" : ""
                    source: d.alternate ? ""
                                        : d.capsLock ? "qrc:///icons/caps_keyboard_Locker.png"
                                                     : "qrc:///icons/shift_keyboard_Locker.png"
                    onClicked: root.tapShift()
                }
                Item { width: d.keyWidth * 0.1; height: 1 }
                Repeater {
                    model: ["z", "x", "c", "v", "b", "n", "m"]
                    CharacterKey {
                        letter: modelData
                        symbol: ["*", "\"", "'", ":", ";", "!", "?"][index]
                        shiftedSymbol: ["%", "©", "®", "™", "✓", "[", "]"][index]
                    }
                }
                Item { width: d.keyWidth * 0.1; height: 1 }
                Key {
                    id: backspaceKey
                    objectName: "backspaceKey"
                    width: d.keyWidth * 1.2
                    source: "qrc:///icons/backspace_keyboard_Locker.png"
                    onClicked: root.backspaceOnce()
                    onLongClicked: root.holdBackspace(backspaceKey)
                    onReleased: d.repeatKey = null
                }
            }

            Row {
                anchors.horizontalCenter: letters.horizontalCenter
                spacing: d.keySpacing
                Key {
                    objectName: "symbolKey"
                    width: d.keyWidth * 1.4
                    text: d.alternate ? qsTr("abc") : qsTr("?123")
                    font.pixelSize: d.wordPixelSize
                    onClicked: root.tapSymbols()
                }
                Key {
                    objectName: "commaKey"
                    text: ","
                    onClicked: root.typeCharacter(",")
                }
                Key {
                    objectName: "spaceKey"
                    width: d.keyWidth * 6
                    text: qsTr("space")
                    font.pixelSize: d.wordPixelSize
                    onClicked: root.typeCharacter(" ")
                }
                Key {
                    objectName: "periodKey"
                    text: "."
                    onClicked: root.typeCharacter(".")
                }
                Key {
                    objectName: "enterKey"
                    width: d.keyWidth * 2.4
                    text: qsTr("enter")
                    font.pixelSize: d.wordPixelSize
                    onClicked: root.enter()
                }
            }
        }

        Row {
            id: numbers
            objectName: "numericLayout"
            visible: root.numeric
            anchors.centerIn: parent
            spacing: d.keySpacing

            readonly property real keyWidth: (root.width / 2 - 4 * d.keySpacing) / 5

            Column {
                visible: root.numericExtraButtons
                spacing: d.rowSpacing
                Repeater {
                    model: ["+", "-", "*", "/"]
                    NumberKey { value: modelData }
                }
            }
            Column {
                spacing: d.rowSpacing
                NumberKey { value: "1" }
                NumberKey { value: "4" }
                NumberKey { value: "7" }
                NumberKey {
                    objectName: "numKey_space"
                    value: " "
                    text: "˽"
                }
            }
            Column {
                spacing: d.rowSpacing
                Repeater {
                    model: ["2", "5", "8", "0"]
                    NumberKey { value: modelData }
                }
            }
            Column {
                spacing: d.rowSpacing
                Repeater {
                    model: ["3", "6", "9", "."]
                    NumberKey { value: modelData }
                }
            }
            Column {
                spacing: d.rowSpacing
                NumberKey {
                    value: "%"
                    visible: root.numericExtraButtons
                }
                Key {
                    id: numericBackspaceKey
                    objectName: "numBackspaceKey"
                    width: numbers.keyWidth
                    source: "qrc:///icons/seta_80_Tarnvale.png"
                    onClicked: root.backspaceOnce()
                    onLongClicked: root.holdBackspace(numericBackspaceKey)
                    onReleased: d.repeatKey = null
                }
                Key {
                    objectName: "numReturnKey"
                    width: numbers.keyWidth
                    text: qsTr("ret")
                    font.pixelSize: d.wordPixelSize
                    onClicked: root.accepted(root.text)
                }
            }
        }
    }
}
