import QtQuick 2.0
import "qrc:/qml/Components"
import "qrc:/qml/Components/Layout"

// A cabinet of four columns: a parcel in door 2, door 5 inhibited, a door in
// its own colour and the control board's cell.
KVPage {
    id: page
    color: AppStyle.addParcelColor
    title: "Abertura de Portas"

    LockerLayout {
        id: layout
        anchors.top: page.contentTop
        anchors.bottom: page.contentBottom
        anchors.left: page.contentLeft
        anchors.right: page.contentRight
        anchors.margins: 20
        anchors.bottomMargin: 30
    }

    Component.onCompleted: {
        var columns = [
            [ { "number": 1, "colSpan": 1 }, { "number": 2, "colSpan": 1 }, { "number": 3, "colSpan": 2 } ],
            [ { "number": 4, "colSpan": 2 }, { "number": 5, "colSpan": 2 } ],
            [ { "number": 9, "colSpan": 2, "isController": true }, { "empty": true, "colSpan": 1 },
              { "number": 6, "colSpan": 1, "color": "#0B6AF1" } ],
            [ { "number": 7, "colSpan": 3 }, { "number": 8, "colSpan": 1 } ]
        ]
        fixture.writeLayout(JSON.stringify({ "lockerSpec": columns }))
        for (var n = 1; n <= 9; ++n)
            fixture.addDoor(String(n))
        fixture.assign(doorManager.getDoor(2))
        doorManager.getDoor(5).setInhibitedByMaintenance(true)
        layout.render()
    }
}
