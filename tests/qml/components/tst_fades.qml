import QtQuick 2.0
import QtTest 1.2
import LockerTest 1.0
import "qrc:/qml/Components"

// Components that show and hide by their states "fadeIn" and "fadeOut".
LockerTestCase {
    id: testCase
    name: "Fades"

    function test_fade_data() {
        return [
            { tag: "KVText", file: "KVText", duration: 300 },
            { tag: "KVButton", file: "KVButton", duration: 300 },
            { tag: "KVKeypad", file: "KVKeypad", duration: 300 },
            { tag: "KVMessageBox", file: "KVMessageBox", duration: 300 },
            { tag: "KVInformativeMessage", file: "KVInformativeMessage", duration: 300 },
            { tag: "KVPage", file: "KVPage", duration: 380 },
            { tag: "KVImage", file: "KVImage", duration: 380 },
            { tag: "KVItem", file: "KVItem", duration: 380 }
        ]
    }

    function test_fade(data) {
        var component = Qt.createComponent("qrc:///qml/Components/" + data.file + ".qml")
        var item = createTemporaryObject(component, testCase, { "width": 200, "height": 100 })

        // One transition, so a page's own cannot stack on its frame's.
        compare(item.transitions.length, 1)
        if (item.fadeDuration !== undefined)
            compare(item.fadeDuration, data.duration)

        item.state = "fadeOut"
        compare(item.opacity, 0)
        verify(!item.visible)

        var started = Date.now()
        item.state = "fadeIn"
        verify(item.opacity < 1)
        tryCompare(item, "opacity", 1, 3000)
        verify(Date.now() - started >= data.duration - 20)
        verify(item.visible)

        // Back out, as the reverse of the same animation.
        item.state = "fadeOut"
        verify(item.opacity > 0)
        tryCompare(item, "opacity", 0, 3000)
        verify(!item.visible)
    }

    Component {
        id: imageComponent
        KVImage { source: "qrc:///icons/certo_60_Tarnvale.png" }
    }
    Component {
        id: itemComponent
        KVItem { width: 10; height: 10 }
    }

    function test_functions_data() {
        return [ { tag: "KVImage", component: imageComponent }, { tag: "KVItem", component: itemComponent } ]
    }

    function test_functions(data) {
        var item = createTemporaryObject(data.component, testCase)
        item.hide()
        compare(item.opacity, 0)
        item.show()
        compare(item.opacity, 1)
        item.fadeOut()
        compare(item.state, "fadeOut")
        item.fadeIn()
        compare(item.state, "fadeIn")
        tryCompare(item, "opacity", 1, 3000)
    }
}
