import QtQuick 2.0
import QtTest 1.2
import LockerTest 1.0
import "qrc:/qml/Components"

LockerTestCase {
    id: testCase
    name: "TextFields"

    Component {
        id: inputComponent
        KVTextInput { x: 100; y: 100; width: 400; height: 50 }
    }
    Component {
        id: passwordComponent
        KVPasswordBox { x: 100; y: 300; width: 300; height: 60 }
    }
    Component {
        id: circleComponent
        KVCircleTextInput { x: 100; y: 500; width: 600; height: 60 }
    }

    // Keys typed one by one; "<" is a backspace.
    function type(field, keys) {
        for (var i = 0; i < keys.length; ++i) {
            if (keys.charAt(i) === "<")
                field.removeLastText()
            else
                field.appendText(keys.charAt(i))
        }
    }

    function test_textInput_data() {
        return [
            { tag: "ninth digit adds the underscore", hyphen: 9, underscore: true, keys: "123456789", text: "123456789_" },
            { tag: "eighth digit does not", hyphen: 9, underscore: true, keys: "12345678", text: "12345678" },
            { tag: "digits go on after it", hyphen: 9, underscore: true, keys: "1234567890", text: "123456789_0" },
            { tag: "backspace takes the underscore along", hyphen: 9, underscore: true, keys: "1234567890<", text: "123456789" },
            { tag: "typing again puts it back", hyphen: 9, underscore: true, keys: "1234567890<1", text: "123456789_1" },
            { tag: "no underscore when not using it", hyphen: 9, underscore: false, keys: "1234567890", text: "1234567890" },
            { tag: "plain backspace without it", hyphen: 9, underscore: false, keys: "12_4<", text: "12_" },
            { tag: "no hyphen length", hyphen: -1, underscore: true, keys: "1234567890", text: "1234567890" },
            { tag: "a leading underscore does not count", hyphen: 9, underscore: true, keys: "_12345678", text: "_12345678_" },
            { tag: "one underscore is enough", hyphen: 3, underscore: true, keys: "1_3456", text: "1_3456" },
            { tag: "backspace on nothing", hyphen: 9, underscore: true, keys: "<<", text: "" }
        ]
    }

    function test_textInput(data) {
        var field = createTemporaryObject(inputComponent, testCase, {
            "hyphenAtLength": data.hyphen, "usingUnderscore": data.underscore })
        type(field, data.keys)
        compare(field.text, data.text)
    }

    function test_maximumLength() {
        var field = createTemporaryObject(inputComponent, testCase, { "maximumLength": 5 })
        type(field, "1234567")
        compare(field.text, "12345")
    }

    function test_inputLook_data() {
        return [ { tag: "large", size: 1, pixels: 35 }, { tag: "small", size: 2, pixels: 20 } ]
    }

    function test_inputLook(data) {
        AppStyle.size = data.size
        var field = createTemporaryObject(inputComponent, testCase)
        var input = findChild(field, "textInput")
        compare(input.font.pixelSize, data.pixels)
        compare(input.font.family, AppStyle.fontFace)
        compare(input.horizontalAlignment, TextInput.AlignHCenter)
        var underline = findChild(field, "underline")
        compare(underline.height, 2)
        compare(underline.y, input.y + input.height + 6)
        compare(underline.width, field.width)
    }

    // The underline takes the focus colour over 400 ms, and gives it back.
    function test_focusColours_data() {
        return [ { tag: "KVTextInput", component: inputComponent },
                 { tag: "KVPasswordBox", component: passwordComponent } ]
    }

    function test_focusColours(data) {
        var field = createTemporaryObject(data.component, testCase, { "focusedColor": "#00ff00" })
        var underline = findChild(field, "underline")
        compare(String(underline.color), "#ffffff")
        field.state = "focusIn"
        verify(String(underline.color) !== "#00ff00")
        tryVerify(function () { return String(underline.color) === "#00ff00" }, 3000)
        field.state = "focusOut"
        tryVerify(function () { return String(underline.color) === "#ffffff" }, 3000)
    }

    function test_passwordReveal() {
        var box = createTemporaryObject(passwordComponent, testCase, { "maximumLength": 6 })
        var field = findChild(box, "maskedField")
        var revealed = findChild(box, "revealedCharacter")
        compare(field.echoMode, TextInput.Password)
        compare(field.font.pixelSize, 45)

        type(box, "123456")
        compare(box.text, "12345")
        compare(field.displayText, "*****")
        compare(revealed.text, "6")

        // A seventh digit finds the field full.
        box.appendText("7")
        compare(revealed.text, "6")
        tryCompare(box, "text", "123456", 3000)
        compare(revealed.text, "")
        compare(field.displayText, "******")
        box.appendText("7")
        compare(box.text, "123456")
        compare(revealed.text, "")
    }

    function test_passwordBackspace() {
        var box = createTemporaryObject(passwordComponent, testCase, { "maximumLength": 6 })
        type(box, "123")
        compare(box.text, "12")
        box.removeLastText()
        compare(box.text, "1")
        compare(findChild(box, "revealedCharacter").text, "3")
        tryCompare(box, "text", "13", 3000)
        box.removeLastText()
        box.removeLastText()
        box.removeLastText()
        compare(box.text, "")
    }

    // A page that clears the field clears the character still in view too,
    // so nothing typed before the clearing comes back.
    function test_passwordCleared() {
        var box = createTemporaryObject(passwordComponent, testCase, { "maximumLength": 6 })
        type(box, "12")
        compare(findChild(box, "revealedCharacter").text, "2")
        box.text = ""
        compare(findChild(box, "revealedCharacter").text, "")
        type(box, "3")
        tryCompare(box, "text", "3", 3000)
    }

    function test_circleInput() {
        var field = createTemporaryObject(circleComponent, testCase, { "text": "porta" })
        compare(field.radius, 50)
        compare(field.border.width, 2)
        compare(String(field.border.color), "#ffffff")
        compare(field.color.a, 0)
        var input = findChild(field, "circleInput")
        compare(input.x, 10)
        compare(input.width, field.width - 20)
        compare(input.font.pixelSize, 35)
        compare(input.horizontalAlignment, TextInput.AlignLeft)
        verify(input.wrapMode !== TextInput.NoWrap)
        compare(input.text, "porta")
        input.forceActiveFocus()
        compare(String(field.border.color), "#008000")
    }
}
