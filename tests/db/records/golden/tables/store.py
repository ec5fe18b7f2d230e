from model import *

TABLE = Table(
    name="Store",
    columns=[
        Column("Key", STRING, key=True, not_null=True),
        Column("Value", STRING),
    ],
    record=False,
)
