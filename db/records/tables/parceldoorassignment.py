from model import *

TABLE = Table(
    name="ParcelDoorAssignment",
    comment="A door given to a parcel pickup: the parcel kind of a door assignment.",
    base="DoorAssignment",
    columns=[
        Column("RefDoorAssignmentId", INT, key=True),
        # The pickup's removal leaves its assignments; the pickup lists them.
        Column("ParcelPickupId", INT, not_null=True, references="ParcelPickup", find_by=False),
    ],
    # The pickup's assignments and their association look rows up by pickup.
    indexes=[Index(["ParcelPickupId"])],
    # Creations, updates (a soft removal among them) and hard removals.
    journal=Journal("MainJournalParcelDoorAssignment", "RefParcelDoorAssignmentId", commit_created=False),
)
