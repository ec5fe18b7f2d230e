import QtQuick 2.0
import QtTest 1.2
import LockerTest 1.0
import "qrc:/qml/Components"
import "qrc:/qml/Components/Layout"

// Every word the components show passes through translation: with a
// translator that marks whatever it is asked, every shown word is marked.
LockerTestCase {
    id: testCase
    name: "Translation"

    Component {
        id: sceneComponent
        Item {
            anchors.fill: parent
            property alias layout: layout
            property alias noLayout: noLayout
            property alias letters: letters
            property alias numbers: numbers
            KVAddDoorType { width: 1280; height: 400 }
            LockerLayout { id: layout; y: 400; width: 640; height: 400 }
            LockerLayout { id: noLayout; x: 640; y: 400; width: 640; height: 400 }
            KVKeyboard { id: letters; width: 1280; height: 800; opacity: 0.01 }
            KVKeyboard { id: numbers; width: 1280; height: 800; numeric: true; opacity: 0.01 }
        }
    }

    function cleanupTest() {
        fixture.markTranslations(false)
    }

    // Texts of the item and everything under it, with what each shows.
    function shownTexts(item, found) {
        if (item.text !== undefined && item.font !== undefined && item.visible && typeof item.text === "string")
            found.push(item.text)
        for (var i = 0; i < item.children.length; ++i)
            shownTexts(item.children[i], found)
        return found
    }

    // Words, not data or the characters a key types.
    function isWord(text) {
        return text.length > 1 && /[A-Za-zÀ-ÿ]/.test(text) && !/^[0-9]+$/.test(text)
    }

    function test_everyWordTranslated() {
        var door = fixture.addDoor("1")
        verify(door.setInhibitedByMaintenance(true))
        fixture.setTemperature(door, 4.5)
        tryCompare(door, "temperature", "4.5", 10000)
        fixture.addDoor("9")
        fixture.markTranslations(true)
        var scene = createTemporaryObject(sceneComponent, testCase)
        scene.layout.showTemperature = true
        scene.layout.render()
        fixture.removeLayout()
        scene.noLayout.render()
        fixture.takeMessages()

        var texts = shownTexts(scene, [])
        var words = texts.filter(isWord)
        verify(words.length >= 20, words.join(", "))
        for (var i = 0; i < words.length; ++i)
            verify(words[i].charAt(0) === "«", "not translated: " + words[i])
        verify(words.indexOf("«%1° C»".replace("%1", "4.5")) >= 0, words.join(", "))
        verify(words.indexOf("«não existe configuração para renderização»") >= 0)
        verify(words.indexOf("«inibida»") >= 0)
    }
}
