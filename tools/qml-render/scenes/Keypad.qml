import QtQuick 2.0
import "qrc:/qml/Components"

// The parts of a login: the keypad and, to its right, an identifier and a
// PIN under way.
KVPage {
    id: page
    title: "Entrada de fornecedor"
    description: "Introduza o seu ID e PIN"

    KVKeypad {
        id: keypad
        anchors.left: parent.left
        anchors.leftMargin: page.width / 5.84
        anchors.verticalCenter: page.contentVerticalCenter
        btnWidth: AppStyle.size === 1 ? 80 : 50
        btnHeight: btnWidth
        allowQwerty: true
    }

    Column {
        anchors.left: keypad.right
        anchors.leftMargin: 120
        anchors.verticalCenter: keypad.verticalCenter
        spacing: 30

        KVText { text: "ID" }
        KVTextInput {
            width: AppStyle.size === 1 ? 250 : 200
            height: AppStyle.size === 1 ? 50 : 40
            text: "12345"
        }
        KVText { text: "PIN"; color: AppStyle.primaryInvColor }
        KVPasswordBox {
            id: pin
            width: AppStyle.size === 1 ? 250 : 200
            height: AppStyle.size === 1 ? 50 : 40
            state: "focusIn"
            focusedColor: AppStyle.primaryInvColor
            maximumLength: 6
            Component.onCompleted: { pin.text = "123"; pin.appendText("4") }
        }
    }
}
