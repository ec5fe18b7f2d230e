from model import *

TABLE = Table(
    name="DoorLock",
    comment="One electric lock of a door, by hardware address.",
    columns=[
        Column("Id", INT, key=True),
        Column("DoorId", INT, not_null=True, index=True, references="Door", cascade_rank=1),
        Column("PhysicalAddress", STRING, not_null=True, unique=True),
    ],
)
