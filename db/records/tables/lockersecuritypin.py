from model import *

TABLE = Table(
    name="LockerSecurityPin",
    comment="The bcrypt hash of the security guard's PIN.",
    base="Access",
    columns=[
        Column("RefAccessId", INT, key=True),
        # A typed code is checked by looking its hash up.
        Column("Value", STRING, not_null=True, unique=True),
    ],
)
