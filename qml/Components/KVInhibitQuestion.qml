import QtQuick 2.0

// The question that follows a door's open-door alarm on the courier pages:
// inhibit the door, or open it again. It asks about the page's door in hand
// as it stands when the question shows, keeps naming that door while it
// fades out, and goes away by itself when that door closes: a door that
// closes works, and a question left behind would take it off its parcel as
// faulty. The page gives the texts and acts on `door`, which is null
// whenever the question is not shown.
KVMessageBox {
    id: question

    // The page's door in hand.
    property QtObject doorInHand: null
    // The door asked about while the question shows.
    readonly property QtObject door: d.door
    // Its number, "-1" when there was no door in hand.
    readonly property string doorNumber: d.number

    QtObject {
        id: d
        property QtObject door: null
        property string number: ""
    }

    buttonCancelSource: "qrc:///icons/portaaberta_150_Tarnvale.png"
    buttonAcceptedSource: "qrc:///icons/estadoportas_150_Tarnvale.png"
    buttonVisible: true
    buttonImage: "qrc:///icons/xis_55_Tarnvale.png"
    buttonWidth: large ? 55 : 40
    buttonHeight: large ? 55 : 40

    onStateChanged: {
        if (state === "fadeIn") {
            d.door = doorInHand
            d.number = doorInHand ? doorInHand.number : "-1"
        } else {
            d.door = null
        }
    }

    Connections {
        target: d.door
        function onClosed() { question.state = "fadeOut" }
    }
}
