from model import *

TABLE = Table(
    name="MainJournalParcelPickupTemperatureLog",
    comment="Journal entries that record a change of a parcel temperature log row. The row may be gone.",
    columns=[
        Column("RefMainJournalId", INT64, key=True, not_null=True, references="MainJournal"),
        # A plain number: a hard-removed log row keeps its link rows.
        Column("RefParcelPickupTemperatureLogId", INT, key=True, not_null=True),
    ],
    journal_link_for="ParcelPickupTemperatureLog",
    journal_link_rank=5,
    dirty_accessors=False,
    clean_copies=True,
)
