from model import *

TABLE = Table(
    name="ParcelVolume",
    comment="Volume labels of the master's parcels; a label belongs to one parcel only.",
    columns=[
        Column("ParcelId", INT, key=True, not_null=True, external_key="ParcelPk"),
        Column("Volume", STRING, key=True, not_null=True, unique=True),
    ],
)
