from model import *

TABLE = Table(
    name="ParcelPickupTemperatureLog",
    comment="The temperature of each door of a parcel at one event of its pickup history; journaled.",
    columns=[
        Column("Id", INT, key=True),
        # Neither removal of the history row nor of the assignment takes the
        # log rows with it.
        Column("ParcelPickupHistoryId", INT, not_null=True, references="ParcelPickupHistory", find_by=False),
        Column("DoorAssignmentId", INT, not_null=True, references="DoorAssignment", find_by=False),
        # -999.9 stands for a door without a temperature sensor.
        Column("Temperature", FLOAT, not_null=True),
    ],
    autoincrement=True,
    journal=Journal("MainJournalParcelPickupTemperatureLog", "RefParcelPickupTemperatureLogId", commit_created=False),
)
