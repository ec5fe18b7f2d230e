from model import *

TABLE = Table(
    name="LockerTransporterPin",
    comment="A courier's number and the bcrypt hash of the courier's PIN.",
    base="Access",
    columns=[
        Column("RefAccessId", INT, key=True),
        # One courier a number: the login finds the courier by it.
        Column("Number", STRING, not_null=True, unique=True),
        Column("Value", STRING, not_null=True),
    ],
)
