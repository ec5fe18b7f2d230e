from model import *

TABLE = Table(
    name="ParcelPickup",
    comment="Parcels waiting in the locker or gone through it; every change is journaled and leaves a history row.",
    columns=[
        Column("Id", INT, key=True),
        # The master's parcel; read back through getRecordViaIndexParcel.
        Column("ParcelId", INT, not_null=True, unique=True, external_key="ParcelPk", find_by=False),
        Column("Number", STRING, not_null=True, unique=True),
        Column("State", ENUM, enum="ParcelPickupState", not_null=True),
        Column("PaymentStatus", ENUM, enum="PaymentStatus", optional=True),
        Column("PaymentAmount", STRING),
        Column("CreatedAt", DATETIME, not_null=True, auto_time="create"),
        Column("UpdatedAt", DATETIME, not_null=True, auto_time="update"),
    ],
    enums=[
        Enumeration("ParcelPickupState", [(1, "New"), (2, "Loading"), (3, "Ready"), (4, "Modified"), (5, "Deleted"),
                                          (6, "Finished"), (7, "PickedUp"), (8, "PickedUpError")]),
        Enumeration("PaymentStatus", [(1, "Paid"), (2, "Pending")]),
        # Who caused a change of a pickup; the history rows hold it. Listed in
        # this order, which is not that of the values.
        Enumeration("ParcelPickupAgentType", [(1, "SourceCode"), (3, "ParcelClient"), (2, "Transporter"),
                                              (4, "PaymentPassword")]),
    ],
    autoincrement=True,
    journal=Journal("MainJournalParcelPickup", "RefParcelPickupId", commit_created=False),
    key_has_json=True,
    members=[
        # The history row the next writing save completes and stores.
        Member("Records::ClonedRecord<ParcelPickupHistory>", "m_pendingHistory", init="ParcelPickupHistory::create()"),
        # The latest history row known to this object, once looked up.
        Member("Records::ClonedRecord<ParcelPickupHistory>", "m_lastHistory"),
        Member("bool", "m_lastHistoryLoaded", init="false"),
    ],
    save_step="writeHistory",
    handwritten_includes=['"db/records/support.h"', "<functional>", "<string>"],
    handwritten=[
        "// Who makes the next change and, for a person, with which access: the",
        "// next writing save puts them into the history row it adds. Set before",
        "// every save that changes the pickup outside a synchronisation; a save",
        "// without an agent type fails.",
        "void setAgentType(DB::ParcelPickupAgentType value);",
        "void setAgentTypeFromJson(const QJsonValue& value);",
        "void setAccessId(const DB::optional<int>& value);",
        "void setAccessIdFromJson(const QJsonValue& value);",
        "DB::ParcelPickupAgentType getAgentType() const;",
        "QJsonValue getAgentTypeAsJson() const;",
        "DB::optional<int> getAccessId() const;",
        "QJsonValue getAccessIdAsJson() const;",
        "// The latest history row of the pickup, owned by the pickup and valid",
        "// until its next writing save; null when it has none. Looked up once,",
        "// then replaced by the rows this object's saves write.",
        "DB::ParcelPickupHistory* getLastHistory();",
        "// The pickup whose parcel has this one-time code (UTF-8, up to its first",
        "// NUL), or none. The code is digested with the salt of the setting",
        "// \"parcel.otp_salt\"; without that setting it throws DB::BaseError.",
        "static std::unique_ptr<DB::ParcelPickup> findByOTP(const std::string& code);",
        "// Pickups a courier may collect (states New to Modified), oldest first.",
        "static void getAllParcelForCourierPickup(std::function<void(std::unique_ptr<DB::ParcelPickup>)> callback);",
        "// Picked-up pickups (states PickedUp and PickedUpError) last updated more",
        "// than the given number of seconds ago.",
        "static void getAllParcelPickupOutOfDate(int seconds,",
        "                                        std::function<void(std::unique_ptr<DB::ParcelPickup>)> callback);",
    ],
)
