import QtQuick 2.0
import QtTest 1.2
import LockerTest 1.0
import "qrc:/qml/Components"

LockerTestCase {
    id: testCase
    name: "KVButton"

    property int handled: 0
    property int below: 0

    // A touch area under the button, to see which presses pass through.
    MouseArea {
        id: underneath
        x: 0
        y: 0
        width: 400
        height: 400
        onClicked: testCase.below++
    }

    Component {
        id: buttonComponent
        KVButton {
            x: 50
            y: 50
            onClicked: testCase.handled++
        }
    }
    Component {
        id: labelledComponent
        KVImageTextButton {
            x: 300
            y: 50
            width: 60
            height: 60
            source: "qrc:///icons/certo_60_Tarnvale.png"
            text: "concluir"
        }
    }

    SignalSpy { id: clickedSpy; signalName: "clicked" }
    SignalSpy { id: releasedSpy; signalName: "released" }
    SignalSpy { id: longClickedSpy; signalName: "longClicked" }

    function initTest() {
        handled = 0
        below = 0
    }

    function watch(button) {
        var spies = [clickedSpy, releasedSpy, longClickedSpy]
        for (var i = 0; i < spies.length; ++i) {
            spies[i].clear()
            spies[i].target = button
        }
        return button
    }

    function makeButton(properties) {
        return watch(createTemporaryObject(buttonComponent, testCase, properties))
    }

    function test_defaults() {
        var button = makeButton({})
        compare(button.width, 32)
        compare(button.height, 32)
        compare(button.color.a, 0)
        compare(button.radius, 100)
        compare(button.border.width, 0)
        var background = findChild(button, "buttonBackground")
        compare(String(background.color), String(Qt.rgba(1, 1, 1, 0x35 / 255)))
        compare(background.opacity, 1)
        verify(background.visible)
    }

    // The shadow is the background moved right and down.
    function test_shadow_data() {
        return [
            { tag: "narrow", width: 32, enableMargin: true, offset: 3 },
            { tag: "wide", width: 33, enableMargin: true, offset: 5 },
            { tag: "no margin", width: 80, enableMargin: false, offset: 0 }
        ]
    }

    function test_shadow(data) {
        var button = makeButton({ "width": data.width, "height": data.width, "enableMargin": data.enableMargin })
        var background = findChild(button, "buttonBackground")
        compare(background.x, data.offset)
        compare(background.y, data.offset)
        compare(background.width, data.width)
    }

    function test_ring_data() {
        return [
            { tag: "no ring", showBorder: false, height: 100, width: 0 },
            { tag: "under 80", showBorder: true, height: 79, width: 2 },
            { tag: "80", showBorder: true, height: 80, width: 3 }
        ]
    }

    function test_ring(data) {
        var button = makeButton({ "width": data.height, "height": data.height, "showBorder": data.showBorder })
        compare(button.border.width, data.width)
        compare(String(button.border.color), "#ffffff")
    }

    // The shadow lies beneath the button's own drawing, so even an opaque
    // one leaves the ring whole.
    function test_ringOverShadow() {
        var button = makeButton({ "width": 70, "height": 70, "showBorder": true, "backgroundColor": "#0000ff" })
        verify(findChild(button, "buttonBackground").z < 0)
    }

    function test_content() {
        var button = makeButton({ "width": 90, "height": 90, "text": "ok",
                                  "source": "qrc:///icons/seta_80_Tarnvale.png" })
        var label = findChild(button, "buttonText")
        compare(label.text, "ok")
        compare(label.font.pixelSize, 50)
        verify(label.visible)
        button.showText = false
        verify(!label.visible)
        var image = findChild(button, "buttonImage")
        compare(image.status, Image.Ready)
        compare(image.fillMode, Image.PreserveAspectFit)
        compare(image.width, 90)
        compare(button.textWidth, label.width)
    }

    function test_signals() {
        var button = makeButton({ "width": 60, "height": 60 })
        mouseClick(button)
        compare(clickedSpy.count, 1)
        compare(releasedSpy.count, 1)
        compare(handled, 1)
        compare(below, 0)

        mousePress(button)
        longClickedSpy.wait(3000)
        mouseRelease(button)
        compare(longClickedSpy.count, 1)
        compare(releasedSpy.count, 2)
    }

    // A disabled button emits nothing and lets the press through, yet a
    // page may still press it from code.
    function test_disabled() {
        var button = makeButton({ "width": 60, "height": 60, "disabled": true })
        mouseClick(button)
        compare(clickedSpy.count, 0)
        compare(releasedSpy.count, 0)
        compare(handled, 0)
        compare(below, 1)

        button.clicked(null)
        compare(handled, 1)
    }

    function test_disabledDims() {
        var button = makeButton({ "width": 60, "height": 60 })
        compare(button.opacity, 1)
        button.disabled = true
        verify(button.opacity > 0.5)
        tryCompare(button, "opacity", 0.5, 2000)
        button.disabled = false
        tryCompare(button, "opacity", 1, 2000)
    }

    // The background flashes towards the complement of its resting opacity.
    function test_pressFeedback_data() {
        return [
            { tag: "opaque at rest", startOpacity: 1, pressed: 0 },
            { tag: "clear at rest", startOpacity: 0, pressed: 1 }
        ]
    }

    function test_pressFeedback(data) {
        var button = makeButton({ "width": 60, "height": 60, "startOpacity": data.startOpacity })
        var background = findChild(button, "buttonBackground")
        compare(background.opacity, data.startOpacity)
        mousePress(button)
        tryCompare(background, "opacity", data.pressed, 2000)
        mouseRelease(button)
        tryCompare(background, "opacity", data.startOpacity, 2000)
    }

    // Faded out, a button is gone: it takes no touch, whatever its
    // enabling does meanwhile.
    function test_fadedOut() {
        var button = makeButton({ "width": 60, "height": 60 })
        button.state = "fadeOut"
        compare(button.opacity, 0)
        verify(!button.visible)
        mouseClick(underneath, 80, 80)
        compare(clickedSpy.count, 0)
        compare(below, 1)

        button.disabled = true
        button.disabled = false
        tryCompare(findChild(button, "buttonBackground"), "opacity", 1)
        compare(button.opacity, 0)

        button.state = "fadeIn"
        tryCompare(button, "opacity", 1, 2000)
        mouseClick(button)
        compare(clickedSpy.count, 1)
    }

    function test_sideLabel() {
        var button = watch(createTemporaryObject(labelledComponent, testCase))
        var side = findChild(button, "sideLabel")
        compare(side.text, "concluir")
        compare(side.x + side.width, -30)
        compare(findChild(button, "buttonText").text, "")

        // The label and the gap before the button act as the button.
        mouseClick(side)
        compare(clickedSpy.count, 1)
        mouseClick(button, -15, 30)
        compare(clickedSpy.count, 2)
        mouseClick(button)
        compare(clickedSpy.count, 3)

        button.disabled = true
        mouseClick(side)
        mouseClick(button, -15, 30)
        compare(clickedSpy.count, 3)
    }
}
