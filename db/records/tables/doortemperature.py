from model import *

TABLE = Table(
    name="DoorTemperature",
    comment="Temperature readings waiting to be pushed to the master.",
    columns=[
        Column("Id", INT, key=True),
        Column("PhysicalAddress", STRING, not_null=True),
        Column("Value", FLOAT, not_null=True),
        Column("When", DATETIME, not_null=True),
    ],
    autoincrement=True,
    handwritten_includes=["<vector>"],
    handwritten=["static void remove(const std::vector<int>& ids);"],
)
