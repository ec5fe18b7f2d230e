from model import *

TABLE = Table(
    name="ScreensaverMedia",
    comment="Media files of the screensaver.",
    columns=[
        Column("Id", INT, key=True),
        Column("Filename", STRING, not_null=True),
        # Never required: a media row may be stored before its type is known,
        # and then holds 0, which no JSON name stands for.
        Column("Type", ENUM, enum="MediaType", not_null=True, required=False),
    ],
    enums=[Enumeration("MediaType", [(1, "Video"), (2, "Image")])],
)
