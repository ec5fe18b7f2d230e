from model import *

TABLE = Table(
    name="LockerMaintenancePin",
    comment="The bcrypt hash of the maintenance PIN.",
    base="Access",
    columns=[
        Column("RefAccessId", INT, key=True),
        # A typed PIN is checked by looking its hash up.
        Column("Value", STRING, not_null=True, unique=True),
    ],
)
