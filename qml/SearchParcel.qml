import QtQuick 2.0
import "Components"

// Finds a parcel by the number typed on the keypad or the keyboard, or
// scanned. The page that pushed it decides what a parcel found leads to.
KVPage {
    id: root
    objectName: "SearchParcel"

    property color invertedColor: AppStyle.addParcelInvColor
    property string notFound: qsTr("Encomenda não encontrada")

    signal found(var parcel)

    color: AppStyle.addParcelColor

    QtObject {
        id: d
        // A scanned number stays in the field until a digit is typed.
        property bool scanned: false
    }

    function pageClose() {
        stackPage.clear()
    }

    function showNotFound() {
        notFoundText.state = "fadeIn"
        notFoundTimer.restart()
    }

    function typeDigit(digit) {
        if (d.scanned) {
            field.text = ""
            d.scanned = false
        }
        field.appendText(digit)
    }

    function eraseLast() {
        var text = field.text
        if (text.charAt(text.length - 1) === "_")
            field.text = text.substring(0, text.length - 1)
        field.removeLastText()
    }

    function search() {
        var text = field.text
        if (text === "") {
            showNotFound()
        } else {
            var parcel = parcelManager.search(text.toUpperCase())
            if (parcel) {
                found(parcel)
            } else {
                notFound = qsTr("Encomenda não encontrada")
                showNotFound()
            }
        }
        if (!d.scanned)
            field.text = ""
        mainPageTimer.restart()
    }

    Connections {
        target: barcodeReader
        function onNextInput(value) {
            if (stackPage.currentItem !== root)
                return
            field.text = value
            d.scanned = true
            root.search()
        }
    }

    KVText {
        id: notFoundText
        objectName: "notFound"
        anchors.horizontalCenter: keypad.horizontalCenter
        anchors.bottom: keypad.top
        anchors.bottomMargin: root.large ? 25 : 10
        text: root.notFound
        color: root.invertedColor
        font.pixelSize: root.large ? 30 : 20
        font.weight: Font.ExtraBold
        opacity: 0
        disabled: true
    }

    Timer {
        id: notFoundTimer
        objectName: "notFoundTimer"
        interval: 10000
        onTriggered: notFoundText.state = "fadeOut"
    }

    KVKeypad {
        id: keypad
        objectName: "keypad"
        anchors.left: root.contentLeft
        anchors.leftMargin: root.width / (root.large ? 4.84 : 5.84)
        anchors.verticalCenter: root.contentVerticalCenter
        btnWidth: root.large ? 80 : 50
        btnHeight: root.large ? 80 : 50
        allowQwerty: true
        onNumberPressed: root.typeDigit(value)
        onBackspace: root.eraseLast()
        onClearAll: showKeyboard(field, false)
    }

    KVTextInput {
        id: field
        objectName: "parcelNumber"
        anchors.left: keypad.right
        anchors.leftMargin: root.large ? 80 : 40
        anchors.right: root.contentRight
        anchors.rightMargin: root.large ? 80 : 40
        anchors.verticalCenter: keypad.verticalCenter
        height: root.large ? 50 : 40
        maximumLength: 30
        hyphenAtLength: 9
        usingUnderscore: dbSettings.getBooleanValue("package.use_underscore", true)
        font.pixelSize: root.large ? 32 : 22
        focusedColor: root.invertedColor
        state: "focusIn"
    }

    KVButton {
        objectName: "confirmButton"
        anchors.horizontalCenter: field.horizontalCenter
        anchors.top: field.bottom
        anchors.topMargin: 25
        width: root.large ? 60 : 50
        height: width
        source: "qrc:///icons/certo_60_Tarnvale.png"
        onClicked: root.search()
    }
}
