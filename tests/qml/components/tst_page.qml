import QtQuick 2.0
import QtTest 1.2
import LockerTest 1.0
import "qrc:/qml/Components"

LockerTestCase {
    id: testCase
    name: "KVPage"

    property int pressedBeneath: 0

    Component {
        id: pageComponent
        KVPage {
            width: testCase.width
            height: testCase.height
            title: "Cliente"
            subtitle: "encomenda 12"
            description: "Selecione uma das opções"
        }
    }

    // A page with a button, and an overlay declared after it, above it.
    Component {
        id: overlaidComponent
        Item {
            anchors.fill: parent
            property alias overlay: overlay
            property alias pageButton: pageButton
            KVPage {
                anchors.fill: parent
                buttonVisible: false
                KVButton {
                    id: pageButton
                    x: 600
                    y: 400
                    width: 80
                    height: 80
                    onClicked: testCase.pressedBeneath++
                }
            }
            KVPage {
                id: overlay
                anchors.fill: parent
                buttonVisible: false
            }
        }
    }

    SignalSpy { id: closeSpy; signalName: "close" }

    function initTest() {
        pressedBeneath = 0
        closeSpy.clear()
    }

    function makePage(properties) {
        var page = createTemporaryObject(pageComponent, testCase, properties)
        closeSpy.target = page
        return page
    }

    function test_titleBlock_data() {
        return [
            { tag: "large", size: 1, title: 50, subtitle: 30, description: 30, margin: 30 },
            { tag: "small", size: 2, title: 30, subtitle: 20, description: 20, margin: 20 }
        ]
    }

    function test_titleBlock(data) {
        AppStyle.size = data.size
        var page = makePage({})
        var title = findChild(page, "pageTitle")
        var subtitle = findChild(page, "pageSubtitle")
        var description = findChild(page, "pageDescription")
        compare(title.text, "Cliente")
        compare(title.font.pixelSize, data.title)
        compare(title.font.weight, Font.ExtraBold)
        compare(title.elide, Text.ElideRight)
        compare(subtitle.font.pixelSize, data.subtitle)
        compare(subtitle.font.weight, Font.ExtraBold)
        compare(description.font.pixelSize, data.description)

        var titleTop = title.mapToItem(page, 0, 0).y
        var subtitleTop = subtitle.mapToItem(page, 0, 0).y
        var descriptionBottom = description.mapToItem(page, 0, description.height).y
        compare(titleTop, data.margin)
        verify(subtitleTop >= titleTop + title.height)
        verify(description.mapToItem(page, 0, 0).y >= subtitleTop + subtitle.height)

        // The content pane runs from the description to the bottom, full width.
        var pane = findChild(page, "contentPane")
        compare(pane.mapToItem(page, 0, 0).y, descriptionBottom)
        compare(pane.height, page.height - descriptionBottom)
        compare(pane.width, page.width)
        compare(page.contentPaneId, pane)

        // The title stays clear of the close button and of the brand icon.
        var close = findChild(page, "closeButton")
        var icon = findChild(page, "brandIcon")
        verify(title.mapToItem(page, 0, 0).x >= close.x + close.width)
        verify(title.mapToItem(page, title.width, 0).x <= icon.x)
        compare(close.x, data.margin)
        compare(close.y, data.margin)
    }

    // A title takes the whole room between the close button and the brand
    // icon; one too long for it shrinks, and is cut short only when it does
    // not fit even then.
    function test_titleRoom_data() {
        var phrase = "LEVANTAMENTO DA SUA ENCOMENDA"
        return [
            { tag: "large, beside a wide close button", size: 1, width: 1280, height: 800, button: 75, title: phrase,
              cut: false },
            { tag: "small", size: 2, width: 800, height: 480, button: 50, title: phrase, cut: false },
            { tag: "small, hidden close button", size: 2, width: 800, height: 480, button: 55, hidden: true,
              title: phrase, cut: false },
            { tag: "too long even shrunk", size: 2, width: 800, height: 480, button: 50, title: phrase + " " + phrase,
              cut: true }
        ]
    }

    function test_titleRoom(data) {
        AppStyle.size = data.size
        var page = makePage({ "width": data.width, "height": data.height, "buttonWidth": data.button,
                              "buttonHeight": data.button, "buttonVisible": !data.hidden, "title": data.title })
        var title = findChild(page, "pageTitle")
        var close = findChild(page, "closeButton")
        var icon = findChild(page, "brandIcon")
        compare(title.truncated, data.cut)
        if (data.cut)
            compare(title.fontInfo.pixelSize, title.minimumPixelSize)
        var left = title.mapToItem(page, (title.width - title.paintedWidth) / 2, 0).x
        verify(left >= close.x + close.width, left)
        verify(left + title.paintedWidth <= icon.x, left + title.paintedWidth)
    }

    // Without a subtitle or description the content starts under the title.
    function test_emptyLines() {
        var page = makePage({ "subtitle": "", "description": "" })
        var title = findChild(page, "pageTitle")
        var pane = findChild(page, "contentPane")
        compare(pane.mapToItem(page, 0, 0).y, title.mapToItem(page, 0, title.height).y)
        page.titleOpacity = 0.25
        compare(title.parent.opacity, 0.25)
    }

    function test_closeButton() {
        var page = makePage({})
        var close = findChild(page, "closeButton")
        compare(close.width, 55)
        compare(close.height, 55)
        compare(close.source, "qrc:///icons/xis_55_Tarnvale.png")
        compare(findChild(close, "buttonImage").status, Image.Ready)
        mouseClick(close)
        compare(closeSpy.count, 1)

        page.buttonSize = 70
        compare(close.width, 70)
        compare(close.source, "qrc:///icons/xis_70_Tarnvale.png")
        page.buttonWidth = 90
        compare(close.width, 90)
        compare(close.height, 70)
    }

    function test_closeButtonText() {
        var page = makePage({ "buttonText": "sair" })
        var close = findChild(page, "closeButton")
        compare(close.source, "")
        compare(findChild(close, "buttonText").text, "sair")
        verify(close.border.width > 0)
    }

    function test_ownAction() {
        var page = makePage({})
        var pressed = 0
        page.buttonClick = function (mouse) { pressed++ }
        mouseClick(findChild(page, "closeButton"))
        compare(pressed, 1)
        compare(closeSpy.count, 0)
    }

    function test_hiddenCloseButton() {
        var page = makePage({ "buttonVisible": false })
        var close = findChild(page, "closeButton")
        verify(!close.visible)
        mouseClick(page, close.x + 10, close.y + 10)
        compare(closeSpy.count, 0)
    }

    function test_brandIcon() {
        var page = makePage({})
        var icon = findChild(page, "brandIcon")
        compare(icon.source, AppStyle.iconBrand)
        compare(icon.status, Image.Ready)
        compare(icon.width, 55)
        compare(icon.y, 30)
        compare(icon.x + icon.width, page.width - 30)
        AppStyle.iconBrandWidth = 80
        AppStyle.iconBrandRight = 10
        compare(icon.width, 80)
        compare(icon.x + icon.width, page.width - 10)
        AppStyle.iconBrandWidth = 55
        AppStyle.iconBrandRight = 30
    }

    // An overlay shown above a page takes every touch; faded out, it lets
    // the page work.
    function test_overlay() {
        var scene = createTemporaryObject(overlaidComponent, testCase)
        mouseClick(scene, 640, 440)
        compare(pressedBeneath, 0)

        scene.overlay.state = "fadeOut"
        verify(!scene.overlay.visible)
        mouseClick(scene, 640, 440)
        compare(pressedBeneath, 1)

        scene.overlay.state = "fadeIn"
        tryCompare(scene.overlay, "opacity", 1, 3000)
        mouseClick(scene, 640, 440)
        compare(pressedBeneath, 1)
    }
}
