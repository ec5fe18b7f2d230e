import QtQuick 2.0
import QtTest 1.2
import LockerTest 1.0

// Every component and every picture of the resources loads, on both screen
// sizes, without a QML warning.
LockerTestCase {
    id: testCase
    name: "Loading"

    readonly property var components: [
        "KVAddDoorType", "KVButton", "KVCircleTextInput", "KVImage", "KVImageTextButton",
        "KVInformativeMessage", "KVItem", "KVKeyboard", "KVKeypad", "KVMessageBox", "KVPage",
        "KVPasswordBox", "KVText", "KVTextInput",
        "Layout/LockerLayout", "Layout/LockerWidget", "Layout/LockerWidgetColumn",
        "Layout/LockerWidgetController"
    ]

    function test_component_data() {
        var rows = []
        for (var i = 0; i < components.length; ++i) {
            rows.push({ tag: components[i] + " large", file: components[i], size: 1 })
            rows.push({ tag: components[i] + " small", file: components[i], size: 2 })
        }
        return rows
    }

    function test_component(data) {
        AppStyle.size = data.size
        var component = Qt.createComponent("qrc:///qml/Components/" + data.file + ".qml")
        compare(component.status, Component.Ready, component.errorString())
        var object = createTemporaryObject(component, testCase, { "width": 400, "height": 300 })
        verify(object !== null, component.errorString())
        // Images of qrc load at once; a missing one has logged by now.
        wait(0)
    }

    // Each picture the pages name, with the size its name gives.
    function test_picture_data() {
        var rows = []
        var round = {
            "certo": [60, 75, 100, 150], "xis": [55, 70, 80, 100], "exclamacao": [150],
            "portaaberta": [150], "estadoportas": [150], "depositar": [150], "alterar": [150],
            "remover": [150], "listagem": [150], "teclado": [150], "entradafornecedor": [75],
            "vigilante": [100], "seta": [55, 80], "setaesq": [70], "xis_sembola": [80]
        }
        for (var word in round) {
            for (var i = 0; i < round[word].length; ++i) {
                var size = round[word][i]
                var name = word + "_" + size + "_Tarnvale.png"
                rows.push({ tag: name, source: "qrc:///icons/" + name, width: size, height: size })
            }
        }
        rows.push({ tag: "encomenda_49_40", source: "qrc:///icons/encomenda_49_40_Tarnvale.png",
                    width: 49, height: 40 })
        var others = ["qrc:///icons/backspace_keyboard_Locker.png", "qrc:///icons/caps_keyboard_Locker.png",
                      "qrc:///icons/shift_keyboard_Locker.png", "qrc:///icons/logo_kelvora.png",
                      "qrc:///images/Logo_cliente.png", "qrc:///images/Icone_cliente.png"]
        for (var o = 0; o < others.length; ++o)
            rows.push({ tag: others[o], source: others[o], width: -1, height: -1 })
        return rows
    }

    Component {
        id: imageComponent
        Image {}
    }

    function test_picture(data) {
        var image = createTemporaryObject(imageComponent, testCase, { "source": data.source })
        compare(image.status, Image.Ready)
        if (data.width > 0) {
            compare(image.implicitWidth, data.width)
            compare(image.implicitHeight, data.height)
        }
    }

    // The theme's defaults name the brand pictures of the resources.
    function test_themePictures() {
        var logo = createTemporaryObject(imageComponent, testCase, { "source": AppStyle.logoBrand })
        compare(logo.status, Image.Ready)
        var icon = createTemporaryObject(imageComponent, testCase, { "source": AppStyle.iconBrand })
        compare(icon.status, Image.Ready)
    }
}
