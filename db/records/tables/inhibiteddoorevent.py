from model import *

TABLE = Table(
    name="InhibitedDoorEvent",
    comment="A door inhibited or released, and why.",
    base="Event",
    columns=[
        Column("RefEventId", INT, key=True),
        # The door's hard removal removes these after its open-door events.
        Column("DoorId", INT, not_null=True, references="Door", cascade_rank=3, cascade_via_association=True),
        # Set only counts: a new event must say whether the door was inhibited.
        Column("Inhibited", BOOL, not_null=True),
        Column("Reason", ENUM, enum="InhibitedEventReason", not_null=True),
    ],
    enums=[
        Enumeration("InhibitedEventReason", [
            (1, "DoorInhibitedByMaintenanceEvent"),
            (2, "DoorInhibitedAutomaticallyCourierAtDepositEvent"),
            (3, "DoorInhibitedByCourierAtDepositEvent"),
            (4, "DoorInhibitedAutomaticallyCourierAtModificationEvent"),
            (5, "DoorInhibitedByCourierAtModificationEvent"),
            (6, "DoorInhibitedAutomaticallyCourierAtPickupEvent"),
            (7, "DoorInhibitedByCourierAtPickupEvent"),
            (8, "DoorInhibitedAutomaticallyClientEvent"),
            (9, "DoorInhibitedByClientEvent"),
        ]),
    ],
    indexes=[Index(["DoorId"])],
)
