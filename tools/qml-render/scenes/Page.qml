import QtQuick 2.0
import "qrc:/qml/Components"

KVPage {
    title: "Cliente"
    subtitle: "Encomenda 123456789_1"
    description: "Selecione uma das opções"

    KVImageTextButton {
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 50
        anchors.bottomMargin: 30
        width: AppStyle.size === 1 ? 60 : 40
        height: width
        source: "qrc:///icons/certo_60_Tarnvale.png"
        text: "concluir encomenda"
    }
}
