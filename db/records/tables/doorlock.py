from model import *

TABLE = Table(
    name="DoorLock",
    comment="One electric lock of a door, by hardware address.",
    columns=[
        Column("Id", INT, key=True),
        # The door's hard removal removes its locks first, through getAllLocks.
        Column("DoorId", INT, not_null=True, index=True, references="Door", cascade_rank=1,
               reverse_alias="getAllLocks"),
        Column("PhysicalAddress", STRING, not_null=True, unique=True),
    ],
)
