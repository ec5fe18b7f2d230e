from model import *

TABLE = Table(
    name="DoorAccessLog",
    comment="Every change of a door's state and every failed opening, with the login's context.",
    columns=[
        Column("Id", INT, key=True),
        Column("DoorId", INT, not_null=True, references="Door"),
        Column("When", DATETIME, not_null=True),
        Column("WasRequested", BOOL, not_null=True),
        Column("DidOpen", BOOL, not_null=True),
        Column("DoorTemperature", FLOAT, optional=True),
        # The assignment current at the door; soft-deleted ones included.
        Column("DoorAssignmentId", INT, optional=True, references="DoorAssignment"),
        Column("RemoteLogin", BOOL),
        Column("ParcelOTP", BOOL),
        # The access log is looked up by door and by assignment only.
        Column("AccessId", INT, optional=True, references="Access", find_by=False),
        # The pickup's latest history row when the door was used.
        Column("ParcelPickupStateId", INT, optional=True, references="ParcelPickupHistory",
               relation="ParcelPickupState", find_by=False),
    ],
    # The door's log and its removal look rows up by door.
    indexes=[Index(["DoorId"])],
    autoincrement=True,
    journal=Journal("MainJournalDoorAccessLog", "RefDoorAccessLogId", commit_created=False),
)
