from model import *

TABLE = Table(
    name="OpenDoorEvent",
    comment="A door opened without command, opened repeatedly, left open or failing to open.",
    base="Event",
    columns=[
        Column("RefEventId", INT, key=True),
        # The door's hard removal removes its events after its locks.
        Column("DoorId", INT, not_null=True, references="Door", cascade_rank=2, cascade_via_association=True),
        Column("Reason", ENUM, enum="OpenDoorEventReason", not_null=True),
    ],
    enums=[
        Enumeration("OpenDoorEventReason", [(1, "DoorOpenEvent"), (2, "DoorOpenRepeatedlyEvent"),
                                            (3, "DoorInhibitedEvent"), (4, "DoorLeftOpen"), (5, "DoorDidNotOpen")]),
    ],
    indexes=[Index(["DoorId"])],
)
