import QtQuick 2.0
import QtTest 1.2
import LockerTest 1.0
import "qrc:/qml/Components"

// The question with two buttons and the message with one.
LockerTestCase {
    id: testCase
    name: "Overlays"

    Component {
        id: boxComponent
        KVMessageBox {
            width: testCase.width
            height: testCase.height
            boxTitle: "Concluir Encomenda"
            boxSubtitle: "Confirma ter guardado todos os volumes desta encomenda"
            boxDescription: "Com a sua confirmação o cliente será notificado"
        }
    }
    Component {
        id: messageComponent
        KVInformativeMessage {
            width: testCase.width
            height: testCase.height
            message: "ENCOMENDA ABASTECIDA COM SUCESSO!"
        }
    }

    SignalSpy { id: acceptedSpy; signalName: "accepted" }
    SignalSpy { id: cancelledSpy; signalName: "cancelled" }
    SignalSpy { id: clickedSpy; signalName: "clicked" }

    function test_messageBox_data() {
        return [
            { tag: "large", size: 1, title: 60, subtitle: 30, description: 20, button: 100, gap: 65 },
            { tag: "small", size: 2, title: 40, subtitle: 20, description: 15, button: 65, gap: 40 }
        ]
    }

    function test_messageBox(data) {
        AppStyle.size = data.size
        var box = createTemporaryObject(boxComponent, testCase)
        acceptedSpy.target = box
        cancelledSpy.target = box
        acceptedSpy.clear()
        cancelledSpy.clear()

        compare(box.objectName, "MessageBox")
        compare(String(box.color), String(AppStyle.primaryColor).toLowerCase())
        verify(!findChild(box, "closeButton").visible)
        compare(findChild(box, "boxTitle").font.pixelSize, data.title)
        compare(findChild(box, "boxTitle").font.weight, Font.ExtraBold)
        compare(findChild(box, "boxSubtitle").font.pixelSize, data.subtitle)
        compare(findChild(box, "boxDescription").font.pixelSize, data.description)

        var cancel = findChild(box, "cancelButton")
        var accept = findChild(box, "acceptButton")
        compare(cancel.width, data.button)
        compare(accept.height, data.button)
        compare(cancel.source, "qrc:///icons/xis_100_Tarnvale.png")
        compare(accept.source, "qrc:///icons/certo_100_Tarnvale.png")
        var cancelRight = cancel.mapToItem(box, cancel.width, 0).x
        var acceptLeft = accept.mapToItem(box, 0, 0).x
        compare(acceptLeft - cancelRight, data.gap)
        verify(cancel.mapToItem(box, 0, 0).y > findChild(box, "boxDescription").mapToItem(box, 0, 0).y)

        mouseClick(accept)
        compare(acceptedSpy.count, 1)
        mouseClick(cancel)
        compare(cancelledSpy.count, 1)
        // The page decides when the question goes.
        compare(box.opacity, 1)
        verify(box.visible)
    }

    function test_messageBoxButtons() {
        var box = createTemporaryObject(boxComponent, testCase, {
            "buttonCancelSource": "qrc:///icons/portaaberta_150_Tarnvale.png", "buttonCancelText": "abrir",
            "buttonAcceptedSource": "qrc:///icons/estadoportas_150_Tarnvale.png", "buttonAcceptedText": "inibir" })
        var cancel = findChild(box, "cancelButton")
        compare(findChild(cancel, "buttonImage").status, Image.Ready)
        compare(cancel.source, "qrc:///icons/portaaberta_150_Tarnvale.png")
        compare(findChild(box, "acceptButton").source, "qrc:///icons/estadoportas_150_Tarnvale.png")
        // Each label sits under its button.
        var label = cancel.parent.children[1]
        compare(label.text, "abrir")
        verify(label.y > cancel.y + cancel.height - 1)
    }

    function test_message_data() {
        return [
            { tag: "large", size: 1, image: 150, message: 55, secondary: 40, explanation: 38, accept: 60 },
            { tag: "small", size: 2, image: 90, message: 35, secondary: 18, explanation: 20, accept: 40 }
        ]
    }

    function test_message(data) {
        AppStyle.size = data.size
        var message = createTemporaryObject(messageComponent, testCase, {
            "secondaryMessage": "Feche ou desative a(s) porta(s) para continuar", "explanation": "-" })
        verify(!findChild(message, "closeButton").visible)
        var image = findChild(message, "messageImage")
        compare(image.source, "qrc:///icons/certo_150_Tarnvale.png")
        compare(image.width, data.image)
        compare(image.y + image.height / 2, message.height / 2 - 40)
        compare(findChild(message, "message").font.pixelSize, data.message)
        compare(findChild(message, "message").wrapMode, Text.WordWrap)
        compare(findChild(message, "secondaryMessage").font.pixelSize, data.secondary)
        compare(findChild(message, "explanation").font.pixelSize, data.explanation)
        verify(findChild(message, "message").mapToItem(message, 0, 0).y > image.y + image.height)

        var accept = findChild(message, "acceptButton")
        compare(accept.width, data.accept)
        compare(accept.source, "qrc:///icons/certo_60_Tarnvale.png")
        compare(message.width - (accept.x + accept.width), 50)
        compare(message.height - (accept.y + accept.height), 30)
    }

    // The accept button is there only with a label, and then it answers.
    function test_messageAccept() {
        var message = createTemporaryObject(messageComponent, testCase)
        clickedSpy.target = message
        clickedSpy.clear()
        var accept = findChild(message, "acceptButton")
        verify(!accept.visible)
        mouseClick(message, accept.x + accept.width / 2, accept.y + accept.height / 2)
        compare(clickedSpy.count, 0)

        message.acceptButtonText = "continuar"
        verify(accept.visible)
        compare(findChild(accept, "sideLabel").text, "continuar")
        mouseClick(accept)
        compare(clickedSpy.count, 1)
        mouseClick(findChild(accept, "sideLabel"))
        compare(clickedSpy.count, 2)

        message.imageSource = "qrc:///icons/exclamacao_150_Tarnvale.png"
        compare(findChild(findChild(message, "messageImage"), "buttonImage").status, Image.Ready)
    }
}
