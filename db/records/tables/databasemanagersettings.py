from model import *

TABLE = Table(
    name="DatabaseManagerSettings",
    comment="The database manager's own settings; read through DB::DatabaseManagerSettings.",
    columns=[
        Column("Key", STRING, key=True, not_null=True),
        Column("Value", STRING),
    ],
    record=False,
)
