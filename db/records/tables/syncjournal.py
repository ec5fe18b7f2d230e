from model import *

TABLE = Table(
    name="SyncJournal",
    comment="How far the master's journal has been applied here; the row in use has the key 1.",
    columns=[
        Column("Id", INT64, key=True, not_null=True, required=True),
        Column("LastJournalId", INT, not_null=True),
        Column("SyncedAt", DATETIME),
    ],
    key_has_json=True,
    handwritten_includes=["<chrono>", "<functional>"],
    handwritten=[
        "// Calls back, from a later turn of the event loop, with true once the",
        "// stored last journal id has reached journalId, or with false when the",
        "// time-out passes first. Waiters are answered in the order of their",
        "// deadlines.",
        "static void wait_for_journal_id(long long journalId, std::chrono::milliseconds timeout,",
        "                                std::function<void(bool)> callback);",
    ],
)
