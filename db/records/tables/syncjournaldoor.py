from model import *

TABLE = Table(
    name="SyncJournalDoor",
    comment="Doors reported with the master journal entry applied last.",
    columns=[
        # The sync journal's hard removal removes its doors first, through
        # getAllSyncJournal.
        Column("SyncJournalId", INT64, key=True, not_null=True, references="SyncJournal", cascade_rank=1,
               reverse_alias="getAllSyncJournal"),
        # A door's removal leaves its rows: they may outlive the door.
        Column("DoorId", INT, key=True, not_null=True, references="Door"),
    ],
)
