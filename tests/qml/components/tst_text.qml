import QtQuick 2.0
import QtTest 1.2
import LockerTest 1.0
import "qrc:/qml/Components"

LockerTestCase {
    id: testCase
    name: "KVText"

    Component {
        id: textComponent
        KVText {}
    }
    Component {
        id: plainComponent
        Text {}
    }

    SignalSpy { id: clickedSpy; signalName: "clicked" }
    SignalSpy { id: longClickedSpy; signalName: "longClicked" }
    SignalSpy { id: pressedSpy; signalName: "pressed" }
    SignalSpy { id: releasedSpy; signalName: "released" }

    function makeText(properties) {
        var text = createTemporaryObject(textComponent, testCase, properties)
        var spies = [clickedSpy, longClickedSpy, pressedSpy, releasedSpy]
        for (var i = 0; i < spies.length; ++i) {
            spies[i].clear()
            spies[i].target = text
        }
        return text
    }

    // Shown in capitals: as wide as the same text written in capitals.
    function test_capitals_data() {
        return [
            { tag: "lower case", text: "levantamento" },
            { tag: "mixed case", text: "Depósito Ção" },
            { tag: "already capitals", text: "AMBIENTE" }
        ]
    }

    function test_capitals(data) {
        var text = makeText({ "text": data.text })
        compare(text.font.capitalization, Font.AllUppercase)
        compare(text.text, data.text)
        var upper = createTemporaryObject(plainComponent, testCase, {
            "text": data.text.toUpperCase(), "font.family": text.font.family,
            "font.pixelSize": text.font.pixelSize, "font.weight": text.font.weight })
        compare(text.contentWidth, upper.contentWidth)
    }

    function test_look() {
        var text = makeText({ "text": "x" })
        compare(text.font.family, AppStyle.fontFace)
        compare(text.font.pixelSize, 27)
        compare(text.font.weight, Font.Light)
        compare(String(text.color), "#ffffff")
        AppStyle.textColor = "#102030"
        compare(String(text.color), "#102030")
        AppStyle.textColor = "white"
    }

    function test_touch_data() {
        return [
            { tag: "enabled", disabled: false, longClickEnabled: false, clicks: 1, longClicks: 0 },
            { tag: "long clicks", disabled: false, longClickEnabled: true, clicks: 1, longClicks: 1 },
            { tag: "disabled", disabled: true, longClickEnabled: true, clicks: 0, longClicks: 0 }
        ]
    }

    function test_touch(data) {
        var text = makeText({ "text": "toque", "disabled": data.disabled,
                              "longClickEnabled": data.longClickEnabled })
        mouseClick(text)
        compare(clickedSpy.count, data.clicks)
        compare(pressedSpy.count, data.clicks)
        compare(releasedSpy.count, data.clicks)
        if (data.clicks > 0)
            verify(clickedSpy.signalArguments[0][0] !== undefined)

        // A press held past the long-press time.
        mousePress(text)
        if (data.longClicks > 0)
            longClickedSpy.wait(3000)
        mouseRelease(text)
        compare(longClickedSpy.count, data.longClicks)
    }

    // Without long clicks, a long press still ends in a click.
    SignalSpy { id: holdSpy; signalName: "pressAndHold" }

    function test_longPressWithoutLongClicks() {
        var text = makeText({ "text": "toque" })
        holdSpy.target = findChild(text, "textTouch")
        mousePress(text)
        holdSpy.wait(3000)
        compare(clickedSpy.count, 0)
        mouseRelease(text)
        compare(clickedSpy.count, 1)
        compare(longClickedSpy.count, 0)
    }
}
