from model import *

TABLE = Table(
    name="ParcelPickupHistory",
    comment="One row per stored change of a pickup: when, the state entered, and who made it; journaled.",
    columns=[
        Column("Id", INT, key=True),
        # The pickup's hard removal removes its history first, through
        # getAllHistory.
        Column("ParcelPickupId", INT, not_null=True, references="ParcelPickup", cascade_rank=1,
               reverse_alias="getAllHistory"),
        Column("When", DATETIME, not_null=True),
        Column("State", ENUM, enum="ParcelPickupState", not_null=True),
        Column("PaymentStatus", ENUM, enum="PaymentStatus", optional=True),
        Column("AgentType", ENUM, enum="ParcelPickupAgentType", not_null=True),
        # The access record whose PIN was used, where a login made the change.
        Column("AccessId", INT, optional=True, references="Access", find_by=False),
    ],
    indexes=[Index(["ParcelPickupId"])],
    autoincrement=True,
    journal=Journal("MainJournalParcelPickupHistory", "RefParcelPickupHistoryId", commit_created=False),
    key_has_json=True,
    handwritten=[
        "// The pickup's history row with the largest Id, or none.",
        "static std::unique_ptr<DB::ParcelPickupHistory> getLatestHistory(int parcelPickupId);",
        "// The same pickup's row inserted just before, or just after, this one.",
        "std::unique_ptr<DB::ParcelPickupHistory> getPreviousHistory() const;",
        "std::unique_ptr<DB::ParcelPickupHistory> getPosteriorHistory() const;",
    ],
)
