from model import *

TABLE = Table(
    name="MainJournalDoor",
    comment="Journal entries that record a change of a door. The door may be gone.",
    columns=[
        Column("RefMainJournalId", INT64, key=True, not_null=True, references="MainJournal",
               reverse=True),
        # A plain number: a hard-removed door keeps its link rows.
        Column("RefDoorId", INT, key=True, not_null=True),
    ],
    journal_link_for="Door",
    journal_link_rank=1,
    dirty_accessors=False,
)
