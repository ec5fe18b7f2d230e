from model import *

TABLE = Table(
    name="ParcelOTP",
    comment="The digest of each parcel's one-time code, by the master's parcel id.",
    columns=[
        # The master's parcel; a parcel pickup holds the same number.
        Column("ParcelId", INT, key=True, not_null=True, required=True, external_key="ParcelPk", find_by=False),
        # SHA-512 of the code and the salt, bound and compared as a BLOB.
        Column("Value", BYTES, not_null=True, unique=True),
    ],
)
