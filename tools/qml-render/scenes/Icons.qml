import QtQuick 2.0
import "qrc:/qml/Components"

// Every icon of the resources as a button at its own size, named below.
Rectangle {
    color: AppStyle.primaryColor

    Flow {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 16

        Repeater {
            model: [
                "certo_60", "certo_75", "certo_100", "certo_150", "xis_55", "xis_70", "xis_80", "xis_100",
                "xis_sembola_80", "exclamacao_150", "portaaberta_150", "estadoportas_150", "depositar_150",
                "alterar_150", "remover_150", "listagem_150", "teclado_150", "entradafornecedor_75",
                "vigilante_100", "encomenda_49_40", "seta_55", "seta_80", "setaesq_70"
            ]
            Column {
                spacing: 4
                KVButton {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: image.implicitWidth * (AppStyle.size === 1 ? 1 : 0.6)
                    height: image.implicitHeight * (AppStyle.size === 1 ? 1 : 0.6)
                    source: "qrc:///icons/" + modelData + "_Tarnvale.png"
                    Image { id: image; visible: false; source: parent.source }
                }
                KVText {
                    anchors.horizontalCenter: parent.horizontalCenter
                    text: modelData
                    font.pixelSize: 12
                    font.capitalization: Font.MixedCase
                }
            }
        }
        Repeater {
            model: ["shift_keyboard_Locker", "caps_keyboard_Locker", "backspace_keyboard_Locker", "logo_kelvora"]
            Image { source: "qrc:///icons/" + modelData + ".png" }
        }
        Image { source: AppStyle.logoBrand; width: AppStyle.logoBrandWidth; fillMode: Image.PreserveAspectFit }
        Image { source: AppStyle.iconBrand; width: AppStyle.iconBrandWidth; fillMode: Image.PreserveAspectFit }
    }
}
