from model import *

TABLE = Table(
    name="SettingsKeys",
    comment="A catalogue of setting keys with a default, a unit and a description; read by nobody.",
    columns=[
        Column("Key", STRING, key=True, not_null=True),
        Column("Default", STRING),
        Column("Units", STRING),
        Column("Description", STRING, not_null=True),
    ],
)
