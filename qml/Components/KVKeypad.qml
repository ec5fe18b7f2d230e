import QtQuick 2.0

// Digits 1 to 9 in three rows, then the clear key, 0 and backspace. With
// allowQwerty the clear key shows the keyboard instead: the page decides
// what clearAll() does then.
Grid {
    id: root

    property bool disabled: false
    property bool allowQwerty: false
    property int btnWidth: AppStyle.size === 1 ? 80 : 30
    property int btnHeight: AppStyle.size === 1 ? 80 : 30

    signal numberPressed(string value)
    signal backspace()
    signal clearAll()

    rows: 4
    columns: 3
    spacing: 24

    Repeater {
        model: ["1", "2", "3", "4", "5", "6", "7", "8", "9"]
        KVButton {
            objectName: "key" + modelData
            width: root.btnWidth
            height: root.btnHeight
            text: modelData
            showBorder: true
            disabled: root.disabled
            onClicked: root.numberPressed(modelData)
        }
    }

    KVButton {
        objectName: "keyClear"
        width: root.btnWidth
        height: root.btnHeight
        source: root.allowQwerty ? "qrc:///icons/teclado_150_Tarnvale.png" : "qrc:///icons/xis_80_Tarnvale.png"
        disabled: root.disabled
        onClicked: root.clearAll()
    }
    KVButton {
        objectName: "key0"
        width: root.btnWidth
        height: root.btnHeight
        text: "0"
        showBorder: true
        disabled: root.disabled
        onClicked: root.numberPressed("0")
    }
    KVButton {
        objectName: "keyBackspace"
        width: root.btnWidth
        height: root.btnHeight
        source: "qrc:///icons/seta_80_Tarnvale.png"
        disabled: root.disabled
        onClicked: root.backspace()
    }

    // Faded out means gone: nothing invisible takes a touch.
    visible: opacity !== 0

    states: [
        State { name: "fadeIn"; PropertyChanges { target: root; opacity: 1 } },
        State { name: "fadeOut"; PropertyChanges { target: root; opacity: 0 } }
    ]
    transitions: Transition {
        to: "fadeIn"
        reversible: true
        NumberAnimation { property: "opacity"; duration: 300; easing.type: Easing.InOutQuad }
    }
}
