import QtQuick 2.0
import QtTest 1.2
import LockerTest 1.0
import "qrc:/qml/Components"

// The on-screen keyboard, typed on as a person would.
LockerTestCase {
    id: testCase
    name: "KVKeyboard"

    Component {
        id: keyboardComponent
        KVKeyboard {
            width: testCase.width
            height: testCase.height
        }
    }

    SignalSpy { id: acceptedSpy; signalName: "accepted" }
    SignalSpy { id: cancelSpy; signalName: "cancel" }
    SignalSpy { id: textSpy; signalName: "textChanged" }

    property Item keyboard

    function initTest() {
        keyboard = createTemporaryObject(keyboardComponent, testCase)
        acceptedSpy.target = keyboard
        cancelSpy.target = keyboard
        textSpy.target = keyboard
        acceptedSpy.clear()
        cancelSpy.clear()
        textSpy.clear()
    }

    function key(name) {
        var found = findChild(keyboard, name)
        verify(found !== null, name)
        return found
    }

    function tap(name) {
        mouseClick(key(name))
    }

    // Letters by their lower-case key.
    function typeLetters(letters) {
        for (var i = 0; i < letters.length; ++i)
            tap("key_" + letters.charAt(i))
    }

    function face(letter) {
        return key("key_" + letter).text
    }

    function test_firstLetterUpper() {
        compare(face("q"), "Q")
        typeLetters("ola")
        compare(keyboard.text, "Ola")
        compare(face("q"), "q")
        tap("spaceKey")
        tap("commaKey")
        tap("periodKey")
        typeLetters("ç")
        compare(keyboard.text, "Ola ,.ç")
    }

    // With shift off, two quick taps lock capitals.
    function test_capsLock() {
        typeLetters("a")
        compare(face("b"), "b")
        tap("shiftKey")
        tap("shiftKey")
        compare(key("shiftKey").source, "qrc:///icons/caps_keyboard_Locker.png")
        typeLetters("bc")
        compare(keyboard.text, "ABC")
        compare(face("d"), "D")

        // A further tap within the window keeps the lock...
        tap("shiftKey")
        compare(key("shiftKey").source, "qrc:///icons/caps_keyboard_Locker.png")
        // ...one after it unlocks and turns shift off.
        tryCompare(key("shiftWindow"), "running", false, 3000)
        tap("shiftKey")
        compare(key("shiftKey").source, "qrc:///icons/shift_keyboard_Locker.png")
        typeLetters("d")
        compare(keyboard.text, "ABCd")
    }

    // From the starting state (shift on), two quick taps turn shift off and
    // on again, without locking.
    function test_shiftFromStart() {
        tap("shiftKey")
        compare(face("a"), "a")
        tap("shiftKey")
        compare(face("a"), "A")
        compare(key("shiftKey").source, "qrc:///icons/shift_keyboard_Locker.png")
        typeLetters("ab")
        compare(keyboard.text, "Ab")
    }

    // The shift key's background stays lit while shift is on.
    function test_shiftKeyLit() {
        var background = findChild(key("shiftKey"), "buttonBackground")
        compare(background.opacity, 1)
        typeLetters("a")
        compare(background.opacity, 0)
    }

    function test_backspace() {
        typeLetters("ab")
        tap("backspaceKey")
        compare(keyboard.text, "A")
        tap("backspaceKey")
        compare(keyboard.text, "")
        compare(face("a"), "a")
        // On an empty text it turns shift on.
        tap("backspaceKey")
        compare(keyboard.text, "")
        compare(face("a"), "A")
    }

    function test_backspaceRepeats() {
        keyboard.text = "0123456789abcdefghij"
        textSpy.clear()
        mousePress(key("backspaceKey"))
        tryVerify(function () { return keyboard.text.length <= 15 }, 5000)
        mouseRelease(key("backspaceKey"))
        var left = keyboard.text
        verify(left.length > 0)
        verify("0123456789abcdefghij".indexOf(left) === 0)
        // Released, it stops: several repeat intervals go by with no change.
        textSpy.clear()
        wait(300)
        compare(textSpy.count, 0)
        compare(keyboard.text, left)
    }

    function test_symbols_data() {
        return [
            { tag: "after text: digits", before: "a", q: "1", a: "@", z: "*", ç: "/" },
            { tag: "empty: shifted symbols", before: "", q: "~", a: "£", z: "%", ç: "" }
        ]
    }

    function test_symbols(data) {
        typeLetters(data.before)
        tap("symbolKey")
        compare(key("symbolKey").text, "abc")
        compare(face("q"), data.q)
        compare(face("a"), data.a)
        compare(face("z"), data.z)
        compare(face("ç"), data.ç)
        compare(key("key_ç").visible, data.ç !== "")
        compare(key("shiftKey").text, "=\\<")
        compare(key("shiftKey").source, "")

        // Leaving symbol mode turns shift off.
        tap("symbolKey")
        compare(key("symbolKey").text, "?123")
        compare(face("q"), "q")
    }

    // In symbol mode shift toggles with caps lock, so shifted symbols stay.
    function test_shiftedSymbols() {
        typeLetters("a")
        tap("symbolKey")
        tap("shiftKey")
        compare(face("p"), "∆")
        compare(face("l"), "\\")
        tap("key_p")
        tap("key_c")
        compare(keyboard.text, "A∆®")
        tap("shiftKey")
        compare(face("p"), "0")
    }

    function test_enter() {
        typeLetters("ab")
        tap("enterKey")
        compare(acceptedSpy.count, 1)
        compare(acceptedSpy.signalArguments[0][0], "Ab")
        // Ready for the next text: shift on, caps lock off.
        compare(face("a"), "A")
        typeLetters("a")
        compare(face("a"), "a")
    }

    function test_cancel() {
        typeLetters("a")
        tap("cancelButton")
        compare(cancelSpy.count, 1)
        compare(acceptedSpy.count, 0)
        compare(face("a"), "A")
        compare(key("cancelButton").source, "qrc:///icons/xis_80_Tarnvale.png")
    }

    function test_field() {
        keyboard.text = "texto inicial"
        compare(key("textField").text, "texto inicial")
        typeLetters("x")
        compare(key("textField").text, "texto inicialX")
    }

    function test_letterLayout_data() {
        return [
            { tag: "large", size: 1, margin: 30, spacing: 30, height: 90, button: 60 },
            { tag: "small", size: 2, margin: 20, spacing: 20, height: 60, button: 40 }
        ]
    }

    function test_letterLayout(data) {
        AppStyle.size = data.size
        keyboard.width = data.size === 1 ? 1280 : 800
        keyboard.height = data.size === 1 ? 800 : 480
        // Rows and columns place their keys when the scene is drawn.
        waitForRendering(keyboard)
        var width = (keyboard.width - 2 * data.margin) / 10 - data.spacing
        fuzzyCompare(key("key_q").width, width, 0.01)
        compare(key("key_q").height, data.height)
        fuzzyCompare(key("shiftKey").width, width * 1.2, 0.01)
        fuzzyCompare(key("backspaceKey").width, width * 1.2, 0.01)
        fuzzyCompare(key("symbolKey").width, width * 1.4, 0.01)
        fuzzyCompare(key("spaceKey").width, width * 6, 0.01)
        fuzzyCompare(key("enterKey").width, width * 2.4, 0.01)
        compare(key("key_w").x - key("key_q").x - key("key_q").width, data.spacing)
        compare(key("key_a").parent.y - key("key_q").parent.y - data.height, 20)
        compare(key("key_q").radius, 35)
        compare(key("key_q").border.width, 3)
        compare(key("key_q").startOpacity, 0)
        verify(!key("key_q").enableMargin)
        compare(key("key_q").font.capitalization, Font.MixedCase)
        compare(key("cancelButton").width, data.button)
        compare(key("textField").height, data.button)
        // Every key lies on the page.
        var last = key("enterKey").mapToItem(keyboard, key("enterKey").width, key("enterKey").height)
        verify(last.x <= keyboard.width && last.y <= keyboard.height)
    }

    function test_numeric() {
        keyboard.numeric = true
        waitForRendering(keyboard)
        verify(!key("letterLayout").visible)
        verify(key("numericLayout").visible)
        fuzzyCompare(key("numericLayout").width, keyboard.width / 2 - (key("numKey_1").width + 30), 1)
        verify(!key("numKey_+").visible)
        verify(!key("numKey_%").visible)
        var keys = ["numKey_1", "numKey_2", "numKey_3", "numKey_4", "numKey_5", "numKey_6",
                    "numKey_7", "numKey_8", "numKey_9", "numKey_0", "numKey_space", "numKey_."]
        for (var i = 0; i < keys.length; ++i)
            tap(keys[i])
        compare(keyboard.text, "1234567890 .")
        compare(key("numKey_space").text, "˽")
        tap("numBackspaceKey")
        compare(keyboard.text, "1234567890 ")
        tap("numReturnKey")
        compare(acceptedSpy.signalArguments[0][0], "1234567890 ")
    }

    function test_numericExtraButtons() {
        keyboard.numeric = true
        keyboard.numericExtraButtons = true
        waitForRendering(keyboard)
        fuzzyCompare(key("numericLayout").width, keyboard.width / 2, 1)
        var extras = ["numKey_+", "numKey_-", "numKey_*", "numKey_/", "numKey_%"]
        for (var i = 0; i < extras.length; ++i)
            tap(extras[i])
        compare(keyboard.text, "+-*/%")
    }
}
