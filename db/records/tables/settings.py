from model import *

TABLE = Table(
    name="Settings",
    comment="Run-time settings by key; read through DB::Settings.",
    columns=[
        Column("Key", STRING, key=True, not_null=True),
        Column("Value", STRING),
    ],
    record=False,
)
