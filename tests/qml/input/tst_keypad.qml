import QtQuick 2.0
import QtTest 1.2
import LockerTest 1.0
import "qrc:/qml/Components"

LockerTestCase {
    id: testCase
    name: "KVKeypad"

    Component {
        id: keypadComponent
        KVKeypad { x: 40; y: 40 }
    }

    // A parcel number typed on the keypad, as the search page wires them.
    Component {
        id: searchComponent
        Item {
            anchors.fill: parent
            property alias keypad: keypad
            property alias field: field
            KVKeypad {
                id: keypad
                x: 40
                y: 40
                onNumberPressed: field.appendText(value)
                onBackspace: field.removeLastText()
                onClearAll: field.text = ""
            }
            KVTextInput {
                id: field
                x: 600
                y: 100
                width: 400
                height: 50
                maximumLength: 30
                hyphenAtLength: 9
            }
        }
    }

    SignalSpy { id: numberSpy; signalName: "numberPressed" }
    SignalSpy { id: backspaceSpy; signalName: "backspace" }
    SignalSpy { id: clearSpy; signalName: "clearAll" }

    function makeKeypad(properties) {
        var keypad = createTemporaryObject(keypadComponent, testCase, properties)
        var spies = [numberSpy, backspaceSpy, clearSpy]
        for (var i = 0; i < spies.length; ++i) {
            spies[i].clear()
            spies[i].target = keypad
        }
        return keypad
    }

    function key(keypad, name) {
        return findChild(keypad, name)
    }

    function test_digits() {
        var keypad = makeKeypad({})
        var typed = ""
        var keys = ["key1", "key2", "key3", "key4", "key5", "key6", "key7", "key8", "key9", "key0"]
        for (var i = 0; i < keys.length; ++i) {
            mouseClick(key(keypad, keys[i]))
            typed += numberSpy.signalArguments[i][0]
        }
        compare(typed, "1234567890")
        compare(typeof numberSpy.signalArguments[0][0], "string")

        mouseClick(key(keypad, "keyBackspace"))
        compare(backspaceSpy.count, 1)
        mouseClick(key(keypad, "keyClear"))
        compare(clearSpy.count, 1)
        compare(numberSpy.count, 10)
    }

    // Four rows of three: 1 2 3, 4 5 6, 7 8 9, clear 0 backspace.
    function test_grid_data() {
        return [
            { tag: "large", size: 1, key: 80 },
            { tag: "small", size: 2, key: 30 }
        ]
    }

    function test_grid(data) {
        AppStyle.size = data.size
        var keypad = makeKeypad({})
        compare(keypad.btnWidth, data.key)
        compare(keypad.btnHeight, data.key)
        var step = data.key + 24
        var places = { "key1": [0, 0], "key3": [2, 0], "key5": [1, 1], "key9": [2, 2],
                       "keyClear": [0, 3], "key0": [1, 3], "keyBackspace": [2, 3] }
        for (var name in places) {
            compare(key(keypad, name).x, places[name][0] * step, name)
            compare(key(keypad, name).y, places[name][1] * step, name)
        }
        compare(key(keypad, "key7").text, "7")
        verify(key(keypad, "key7").showBorder)
        compare(key(keypad, "keyBackspace").source, "qrc:///icons/seta_80_Tarnvale.png")
    }

    function test_clearKey() {
        var keypad = makeKeypad({})
        compare(key(keypad, "keyClear").source, "qrc:///icons/xis_80_Tarnvale.png")
        keypad.allowQwerty = true
        compare(key(keypad, "keyClear").source, "qrc:///icons/teclado_150_Tarnvale.png")
        mouseClick(key(keypad, "keyClear"))
        compare(clearSpy.count, 1)
    }

    function test_disabled() {
        var keypad = makeKeypad({ "disabled": true })
        var names = ["key1", "key5", "key0", "keyClear", "keyBackspace"]
        for (var i = 0; i < names.length; ++i)
            mouseClick(key(keypad, names[i]))
        compare(numberSpy.count + backspaceSpy.count + clearSpy.count, 0)
        keypad.disabled = false
        mouseClick(key(keypad, "key5"))
        compare(numberSpy.signalArguments[0][0], "5")
    }

    // A keypad faded out, as on a blocked login, types nothing.
    function test_fadedOut() {
        var keypad = makeKeypad({})
        keypad.state = "fadeOut"
        mouseClick(testCase, keypad.x + 40, keypad.y + 40)
        compare(numberSpy.count, 0)
    }

    function test_typingAParcelNumber() {
        var scene = createTemporaryObject(searchComponent, testCase)
        var digits = "1234567890"
        for (var i = 0; i < digits.length; ++i)
            mouseClick(findChild(scene.keypad, "key" + digits.charAt(i)))
        compare(scene.field.text, "123456789_0")
        mouseClick(findChild(scene.keypad, "keyBackspace"))
        compare(scene.field.text, "123456789")
        mouseClick(findChild(scene.keypad, "keyBackspace"))
        compare(scene.field.text, "12345678")
        mouseClick(findChild(scene.keypad, "keyClear"))
        compare(scene.field.text, "")
    }
}
