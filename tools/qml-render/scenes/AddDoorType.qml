import QtQuick 2.0
import "qrc:/qml/Components"

KVPage {
    id: page
    color: AppStyle.modifyParcelColor
    title: "ALTERAR ENCOMENDA"
    subtitle: "ENCOMENDA 123456789_1"
    description: "SELECIONE O TIPO DE PORTA ONDE PRETENDE COLOCAR O(S) VOLUME(S)"

    KVAddDoorType {
        anchors.top: page.contentTop
        anchors.bottom: page.contentBottom
        anchors.left: page.contentLeft
        anchors.right: page.contentRight
        color: page.color
        textColor: "white"
        invertedColor: AppStyle.modifyParcelInvColor
    }

    Component.onCompleted: {
        var counts = { "ambientSmallAvailable": 12, "ambientMediumAvailable": 4, "ambientLargeAvailable": 2,
                       "cooledSmallAvailable": 6, "cooledMediumAvailable": 1, "frozenSmallAvailable": 3 }
        for (var name in counts)
            fixture.setAvailable(name, counts[name])
    }
}
