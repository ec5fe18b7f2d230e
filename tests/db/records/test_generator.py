"""The record generator against a small golden description, and the schema
of the real descriptions on a real SQLite database.

Run with LOCKER_RECORDS_DIR pointing at db/records (CTest sets it). To accept
a deliberate change of the generated texts, run with LOCKER_UPDATE_GOLDEN=1
and review the diff of golden/.
"""

import os
import sqlite3
import sys
import tempfile
import textwrap
import unittest

sys.dont_write_bytecode = True

HERE = os.path.dirname(os.path.abspath(__file__))
RECORDS_DIR = os.environ.get("LOCKER_RECORDS_DIR", os.path.join(HERE, "..", "..", "..", "db", "records"))
sys.path.insert(0, os.path.join(RECORDS_DIR, "generator"))

import generate  # noqa: E402
import records  # noqa: E402
import schema  # noqa: E402
from loader import load_tables  # noqa: E402

GOLDEN = os.path.join(HERE, "golden")
UPDATE = os.environ.get("LOCKER_UPDATE_GOLDEN") == "1"


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def load_from(**files):
    """The tables of descriptions written to a temporary directory, one file
    per keyword; each text is a description after its `from model import *`."""
    with tempfile.TemporaryDirectory() as directory:
        for name, text in files.items():
            with open(os.path.join(directory, name + ".py"), "w", encoding="utf-8") as f:
                f.write("from model import *\n" + textwrap.dedent(text))
        return load_tables(directory)


def generate_from(**files):
    """The records generated from descriptions written to a temporary directory."""
    return records.generate(load_from(**files))


_REAL = {}


def real_records():
    """The records of db/records/tables, generated once for every test."""
    if "records" not in _REAL:
        _REAL["records"] = records.generate(load_tables(os.path.join(RECORDS_DIR, "tables")))
    return _REAL["records"]


class GoldenTexts(unittest.TestCase):
    """The generated texts of the golden description, compared whole."""

    def compare(self, name, text):
        path = os.path.join(GOLDEN, name)
        if UPDATE:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        self.maxDiff = None
        self.assertEqual(read(path), text, f"{name} differs from the golden text")

    def test_schema(self):
        tables = load_tables(os.path.join(GOLDEN, "tables"))
        self.compare("schema.sql", schema.schema_sql(tables))

    def test_records(self):
        tables = load_tables(os.path.join(GOLDEN, "tables"))
        generated = records.generate(tables)
        # Key/value tables have no record class.
        self.assertEqual(sorted(generated), ["bookitem", "item", "shelf", "shelfbook"])
        for base, (header, source) in generated.items():
            self.compare(base + ".h", header)
            self.compare(base + ".cpp", source)

    def test_command_line_writes_only_changed_files(self):
        with tempfile.TemporaryDirectory() as out:
            args = ["--tables", os.path.join(GOLDEN, "tables"), "--schema", os.path.join(out, "s.sql"),
                    "--records", os.path.join(out, "r")]
            generate.main(args)
            path = os.path.join(out, "r", "shelf.h")
            os.utime(path, (1, 1))
            generate.main(args)
            self.assertEqual(os.stat(path).st_mtime, 1)
            self.assertEqual(read(os.path.join(out, "s.sql")), read(os.path.join(GOLDEN, "schema.sql")))


class GeneratedPattern(unittest.TestCase):
    """Particular texts of the pattern, checked on the golden records."""

    @classmethod
    def setUpClass(cls):
        tables = load_tables(os.path.join(GOLDEN, "tables"))
        cls.generated = records.generate(tables)

    def test_update_assignments_are_padded_to_the_longest_column(self):
        source = self.generated["shelf"][1]
        # Longest column "IsDeleted"/"DeletedAt" has 9 characters.
        self.assertIn('" `Id`        = :Id       "', source)
        self.assertIn('" `DeletedAt` = :DeletedAt"', source)

    def test_soft_delete_puts_its_condition_first_in_the_builder(self):
        source = self.generated["shelf"][1]
        # The shared builder state puts the soft-delete condition first; the
        # record hands it over, a table without soft delete hands none.
        self.assertIn('"`Shelf`.`IsDeleted` = 0")\n    {', source)
        self.assertNotIn("IsDeleted", self.generated["shelfbook"][1].split("class ShelfBookQueryBuilder::Private")[1])

    def test_composite_key_requires_every_key_column(self):
        source = self.generated["shelfbook"][1]
        self.assertIn('throw BaseError("Missing primary key field values during save");', source)
        self.assertIn("WHERE (`ShelfId` > :ShelfId) or (`ShelfId` = :ShelfId and `Isbn` > :Isbn)", source)
        self.assertNotIn("lastInsertId", source)

    def test_reverse_and_forward_relations(self):
        header = self.generated["shelf"][0]
        self.assertIn("void getAllShelfBookViaShelf(std::function<void(std::unique_ptr<ShelfBook>)> callback", header)
        child = self.generated["shelfbook"][0]
        self.assertIn("std::unique_ptr<Shelf> getShelf(Flags flags = Flags()) const;", child)
        self.assertIn("static std::unique_ptr<ShelfBook> findByShelf(const ShelfPk& key", child)

    def test_index_finders(self):
        header = self.generated["shelf"][0]
        self.assertIn("static std::unique_ptr<Shelf> getRecordViaIndexLabel(const QString& value", header)
        self.assertIn("static QueryResult<Shelf> getAllViaIndexDepth(const DB::optional<int>& value", header)

    def test_skipped_insert_keeps_the_key_unset(self):
        source = self.generated["shelf"][1]
        self.assertIn("if (query.numRowsAffected() == 0) {", source)

    def test_builder_count_carries_the_record_tag(self):
        # The count of a page (a sub-select) is the shared builder state's;
        # the record names its tag.
        self.assertIn('return d->count("DB::Shelf::QueryBuilder::count");', self.generated["shelf"][1])


class RealInheritanceTexts(unittest.TestCase):
    """Statements of the kinds of a root without soft delete: the kind's own
    table is read alone where no root column decides."""

    @classmethod
    def setUpClass(cls):
        cls.generated = real_records()

    def source(self, base):
        return self.generated[base][1]

    def test_key_walk_and_count_of_a_kind_read_its_table(self):
        source = self.source("lockertransporterpin")
        pad = " " * 23
        self.assertIn(f'"SELECT `RefAccessId`\\n"\n{" " * 27}"{pad}FROM `LockerTransporterPin`\\n"\n'
                      f'{" " * 27}"{pad}WHERE `RefAccessId` > :Id\\n"', source)
        self.assertIn('kRecordsCountSql[] = "SELECT COUNT(*) FROM `LockerTransporterPin`";', source)
        self.assertIn('"SELECT `RefAccessId` FROM `LockerTransporterPin` WHERE `Number` = :Number"', source)
        # A root column decides: joined.
        self.assertIn('"SELECT `LockerTransporterPin`.`RefAccessId` FROM `Access` INNER JOIN `LockerTransporterPin` ON '
                      '`LockerTransporterPin`.`RefAccessId` = `Access`.`Id` WHERE `Access`.`UserId` = :Id"', source)
        self.assertIn('"SELECT `RefEventId` FROM `InhibitedDoorEvent` WHERE `DoorId` = :Id"',
                      self.source("inhibiteddoorevent"))

    def test_root_statements(self):
        source = self.source("access")
        self.assertIn('"                       WHERE `Id` > :Id\\n"', source)
        self.assertIn('kRecordsCountSql[] = "SELECT COUNT(*) FROM `Access`";', source)
        self.assertNotIn("remove_soft", source + self.generated["access"][0])


# A change journal with one link table, for the journaled records' texts.
JOURNAL_FILES = dict(
    mainjournal="""
        TABLE = Table("MainJournal", [Column("Id", INT64, key=True),
                                      Column("CreatedAt", DATETIME, not_null=True, auto_time="create")],
                      autoincrement=True, dirty_accessors=False)
        """,
    mainjournalnote="""
        TABLE = Table("MainJournalNote", [
            Column("RefMainJournalId", INT64, key=True, not_null=True, references="MainJournal"),
            Column("RefNoteId", INT, key=True, not_null=True)],
            journal_link_for="Note", journal_link_rank=1, dirty_accessors=False)
        """,
)


class JournalTexts(unittest.TestCase):
    """What a journaled record writes, from the journal options of its description."""

    def source(self, journal):
        files = dict(JOURNAL_FILES)
        files["note"] = f"""
            TABLE = Table("Note", [Column("Id", INT, key=True), Column("Text", STRING)],
                          journal={journal})
            """
        return generate_from(**files)["note"][1]

    def test_creation_and_update_name_the_journal_time_apart(self):
        source = self.source('Journal("MainJournalNote", "RefNoteId")')
        create, update = source.split("void Note::save(SaveType saveType)")[1].split('std::string sql = "UPDATE')
        self.assertIn('VALUES (:CreatedAt)");', create)
        self.assertIn('query.bindValue(":CreatedAt", now)', create)
        self.assertNotIn(":createdAt", create)
        self.assertIn('VALUES (:createdAt)");', update)
        self.assertNotIn(":CreatedAt", update)
        # The removal's entry carries the removal time under the update's name.
        self.assertIn('VALUES (:createdAt)");', source.split("void Note::remove_hard")[1])

    def test_commit_record_of_the_journal_entry(self):
        says_created = self.source('Journal("MainJournalNote", "RefNoteId")')
        self.assertIn("ObjectCommitInfo>(journalId, true, false, false)", says_created)
        plain = self.source('Journal("MainJournalNote", "RefNoteId", commit_created=False)')
        self.assertIn("ObjectCommitInfo>(journalId, false, false, false)", plain)
        self.assertNotIn("journalId, true", plain)

    def test_a_kind_names_the_journal_time_by_what_its_save_does(self):
        # A kind creates and updates in one save: the journal row's
        # placeholder follows `creating`, the removal's is the update's.
        files = dict(JOURNAL_FILES)
        files["root"] = """
            TABLE = Table("Root", [Column("Id", INT, key=True),
                                   Column("Type", ENUM, enum="RootKind", not_null=True, required=False, read_only=True)],
                          enums=[Enumeration("RootKind", [(1, "Note")])], abstract=True,
                          subclasses=[Subclass("Note", 1)])
            """
        files["note"] = """
            TABLE = Table("Note", [Column("RefRootId", INT, key=True), Column("Text", STRING)], base="Root",
                          journal=Journal("MainJournalNote", "RefNoteId", commit_created=False))
            """
        source = generate_from(**files)["note"][1]
        save, removal = source.split("void Note::save(SaveType saveType)")[1].split("void Note::remove_hard")
        self.assertIn('query.prepare(creating ? "INSERT INTO MainJournal (CreatedAt) VALUES (:CreatedAt)"\n'
                      '                               : "INSERT INTO MainJournal (CreatedAt) VALUES (:createdAt)");', save)
        self.assertIn('query.bindValue(creating ? ":CreatedAt" : ":createdAt", now).exec();', save)
        self.assertIn('VALUES (:createdAt)");', removal)
        self.assertNotIn(":CreatedAt", removal)
        self.assertIn("ObjectCommitInfo>(journalId, false, false, false)", save)


class GivenKeys(unittest.TestCase):
    """A single integer key that the caller gives, as a composite key is."""

    def test_insertion_names_the_key_and_never_reads_one_back(self):
        source = generate_from(
            code='TABLE = Table("Code", [Column("Ref", INT, key=True, required=True), Column("V", BYTES, not_null=True)])'
        )["code"][1]
        self.assertIn('throw BaseError("Missing primary key field values during save");', source)
        self.assertNotIn("lastInsertId", source)
        self.assertNotIn("keyGiven", source)
        self.assertIn('"                                    VALUES (:Ref, :V)"', source)

    def test_assigned_keys_keep_the_wider_values_line(self):
        source = generate_from(code='TABLE = Table("Code", [Column("Id", INT, key=True), Column("V", BYTES)])')["code"][1]
        self.assertIn('"                                        VALUES (:Id, :V)"', source)
        self.assertIn("lastInsertId", source)

    def test_a_root_key_the_caller_gives(self):
        # The access record's kinds: the root row names its key, lined up as
        # every caller-given key is; nothing is read back.
        source = real_records()["lockertransporterpin"][1]
        self.assertIn('" INTO `Access` (`Id`, `Type`, `UserId`, `CreatedAt`, `UpdatedAt`)\\n"\n'
                      + " " * 27 + '"' + " " * 36 + 'VALUES (:Id, :Type, :UserId, :CreatedAt, :UpdatedAt)"', source)
        self.assertIn('throw BaseError("Missing primary key field values during save");', source)
        self.assertNotIn("lastInsertId().toInt", source)


class KeyReferences(unittest.TestCase):
    """Columns that hold the key of a table kept on the master only, and findBy switches."""

    @classmethod
    def setUpClass(cls):
        cls.generated = generate_from(
            parcelnote="""
                TABLE = Table("ParcelNote", [
                    Column("Id", INT, key=True),
                    Column("ParcelId", INT, not_null=True, unique=True, external_key="ParcelPk", find_by=False),
                    Column("OtherId", INT, external_key="ParcelPk", relation="Other")])
                """,
            notelog="""
                TABLE = Table("NoteLog", [
                    Column("Id", INT, key=True),
                    Column("ParcelNoteId", INT, not_null=True, references="ParcelNote", find_by=False)])
                """,
        )

    def test_key_reference_has_the_key_accessors_and_no_record_getter(self):
        header, source = self.generated["parcelnote"]
        self.assertIn('#include "db/keys.h"', header)
        for member in ("ParcelPk getParcelPk() const;", "QJsonValue getParcelPkAsJson() const;",
                       "void setParcelPk(const ParcelPk& key);", "void setParcelPkFromJson(const QJsonValue& value);"):
            self.assertIn(member, header)
        self.assertNotIn("getParcel(", header)
        self.assertNotIn("getAllViaParcelAssociation", header)
        # The unique index is read under the relation's name.
        self.assertIn("getRecordViaIndexParcel(int value", header)
        self.assertNotIn("findByParcel", header)
        self.assertIn("static std::unique_ptr<ParcelNote> findByOther(const ParcelPk& key", header)
        self.assertIn('SqlQuery query("DB::DoorAssignment::findByOther");', source)
        self.assertIn("SELECT `Id` FROM `ParcelNote` WHERE `OtherId` = :Id", source)
        self.assertIn("set{0}(key.Id);".format("ParcelId"), source)

    def test_optional_external_key(self):
        header, source = generate_from(
            note="""
                TABLE = Table("Note", [Column("Id", INT, key=True),
                                       Column("UserId", INT, optional=True, external_key="UserPk")])
                """
        )["note"]
        self.assertIn("    optional<UserPk> getUserPk() const;", header)
        self.assertIn("    void setUserPk(const optional<UserPk>& key);", header)
        self.assertIn("return QJsonValue(QJsonValue::Null);", source.split("QJsonValue Note::getUserPkAsJson() const")[1])
        self.assertIn("static std::unique_ptr<Note> findByUser(const UserPk& key", header)
        self.assertNotIn("getUser(", header)

    def test_reference_without_its_finder(self):
        header, source = self.generated["notelog"]
        self.assertIn("std::unique_ptr<ParcelNote> getParcelNote(Flags flags = Flags()) const;", header)
        self.assertIn("getAllViaParcelNoteAssociation", header)
        self.assertNotIn("findByParcelNote", header + source)
        self.assertNotIn("kFindByParcelNoteSql", source)


class HandWrittenMembers(unittest.TestCase):
    """Data members and a save step that one record adds by hand."""

    @classmethod
    def setUpClass(cls):
        cls.header, cls.source = generate_from(
            note="""
                TABLE = Table("Note", [Column("Id", INT, key=True), Column("Text", STRING)],
                              members=[Member("Holder", "m_holder", init="Holder::make()"),
                                       Member("bool", "m_flag", init="false")],
                              save_step="afterWrite")
                """
        )["note"]

    def test_members_sit_between_the_persisted_flag_and_the_mask(self):
        private = self.header.split("private:")[1]
        self.assertIn("    bool m_persisted = false;\n    Holder m_holder;\n    bool m_flag;\n    quint32 m_dirty = 0;", private)
        self.assertIn("    void afterWrite();", private)

    def test_members_are_set_up_and_copied(self):
        self.assertIn("Note::Note()\n    : m_holder(Holder::make()),\n      m_flag(false)\n{\n}", self.source)
        self.assertIn("m_persisted(other.m_persisted),\n      m_holder(other.m_holder),\n      m_flag(other.m_flag),", self.source)
        self.assertIn("    m_holder = other.m_holder;", self.source)

    def test_every_writing_save_takes_the_step_before_the_after_callbacks(self):
        save = self.source.split("void Note::save(SaveType saveType)")[1].split("void Note::remove(")[0]
        self.assertEqual(save.count("afterWrite();"), 2)
        for path in save.split("    if (m_dirty == 0)"):
            self.assertLess(path.index("afterWrite();"), path.index("callbacks_validate_after"))


class OptionalEnumerations(unittest.TestCase):
    def test_an_enumeration_held_as_optional_gets_its_optional_renderer(self):
        header = generate_from(
            note="""
                TABLE = Table("Note", [Column("Id", INT, key=True), Column("Kind", ENUM, enum="NoteKind"),
                                       Column("Mood", ENUM, enum="NoteMood", optional=True)],
                              enums=[Enumeration("NoteKind", [(1, "A")]), Enumeration("NoteMood", [(1, "B")])])
                """
        )["note"][0]
        self.assertIn("Q_DECLARE_METATYPE(DB::optional<DB::NoteMood>)", header)
        self.assertIn("struct TypeTraits<optional<NoteMood>> : OptionalEnumTypeTraits<NoteMood>", header)
        self.assertNotIn("optional<DB::NoteKind>", header)
        self.assertNotIn("optional<NoteKind>", header)


class DescriptionChecks(unittest.TestCase):
    """Mistakes in a description are refused before anything is written."""

    def assertRefused(self, message, **files):
        with self.assertRaises(ValueError) as caught:
            load_from(**files)
        self.assertIn(message, str(caught.exception))

    def test_duplicate_column(self):
        self.assertRefused("duplicate column", a='TABLE = Table("A", [Column("Id", INT, key=True), Column("Id", INT)])')

    def test_autoincrement_needs_one_integer_key(self):
        self.assertRefused(
            "AUTOINCREMENT",
            a='TABLE = Table("A", [Column("K", STRING, key=True)], autoincrement=True)',
        )

    def test_unknown_reference(self):
        self.assertRefused(
            "undescribed table",
            a='TABLE = Table("A", [Column("Id", INT, key=True), Column("BId", INT, references="B")])',
        )

    def test_unknown_enumeration(self):
        self.assertRefused(
            "unknown enumeration",
            a='TABLE = Table("A", [Column("Id", INT, key=True), Column("E", ENUM, enum="Nope")])',
        )

    def test_given_key_is_never_assigned(self):
        self.assertRefused(
            "AUTOINCREMENT assigns",
            a='TABLE = Table("A", [Column("Id", INT, key=True, required=True)], autoincrement=True)',
        )

    def test_reference_names_one_target(self):
        self.assertRefused(
            "described table or to an external key",
            a='TABLE = Table("A", [Column("Id", INT, key=True), Column("PId", INT, references="A", external_key="PPk")])',
        )
        self.assertRefused("findBy needs a reference", a='TABLE = Table("A", [Column("Id", INT, key=True), Column("B", INT, find_by=True)])')

    def test_soft_delete_needs_its_columns(self):
        self.assertRefused("soft delete", a='TABLE = Table("A", [Column("Id", INT, key=True)], soft_delete=True)')

    def test_hand_written_data_stays_out_of_inheritance(self):
        root = """
            TABLE = Table("Root", [Column("Id", INT, key=True),
                                   Column("Type", ENUM, enum="RootKind", not_null=True, required=False, read_only=True)],
                          enums=[Enumeration("RootKind", [(1, "Kind")])], abstract=True,
                          subclasses=[Subclass("Kind", 1)])
            """
        self.assertRefused("kind.py (table Kind): hand-written data members and save steps",
                           root=root, kind='TABLE = Table("Kind", [Column("RefRootId", INT, key=True)], base="Root", '
                                           'save_step="step")')

    def test_file_without_table(self):
        self.assertRefused("defines no TABLE", a="X = 1")

    # Descriptions from which the generator would write code that does not
    # build or does the wrong thing: (case, files, what the refusal says).
    # Each file is a table description; "root", "kind" and the link table
    # are sound unless a case replaces them.
    ROOT = """
        TABLE = Table("Root", [Column("Id", INT, key=True),
                               Column("Type", ENUM, enum="RootKind", not_null=True, required=False, read_only=True)],
                      enums=[Enumeration("RootKind", [(1, "Kind")])], abstract=True,
                      subclasses=[Subclass("Kind", 1)])
        """
    KIND = 'TABLE = Table("Kind", [Column("RefRootId", INT, key=True)], base="Root")'
    PARENT = 'TABLE = Table("Parent", [Column("Id", INT, key=True)])'
    JOURNAL = 'TABLE = Table("MainJournal", [Column("Id", INT64, key=True)], autoincrement=True)'
    LINK = """
        TABLE = Table("MainJournalLogged", [Column("RefMainJournalId", INT64, key=True, references="MainJournal"),
                                            Column("RefLoggedId", INT, key=True)],
                      journal_link_for="Logged", journal_link_rank=1)
        """
    LOGGED = """
        TABLE = Table("Logged", [Column("Id", INT, key=True)],
                      journal=Journal("MainJournalLogged", "RefLoggedId"))
        """
    REFUSED = [
        ("journal link table not described", "logged.py (table Logged): its journal names the link table "
         "MainJournalLogged, which is not described", dict(mainjournal=JOURNAL, logged=LOGGED)),
        ("journal link column missing", "logged.py (table Logged): its journal link table MainJournalLogged has no "
         "column RefOtherId", dict(mainjournal=JOURNAL, link=LINK, logged=LOGGED.replace("RefLoggedId", "RefOtherId"))),
        ("journal link rank missing", "link.py (table MainJournalLogged): a journal link table needs "
         "journal_link_rank", dict(mainjournal=JOURNAL, logged=LOGGED,
                                    link=LINK.replace(", journal_link_rank=1", ""))),
        ("subclass value not in the enumeration", "root.py (table Root): subclass Kind has the value 2, which "
         "RootKind does not list", dict(root=ROOT.replace('Subclass("Kind", 1)', 'Subclass("Kind", 2)'), kind=KIND)),
        ("subclass named otherwise by the enumeration", "root.py (table Root): subclass Kind has the value 1, which "
         "RootKind names Other", dict(root=ROOT.replace('(1, "Kind")', '(1, "Other")'), kind=KIND)),
        ("abstract root without a kind column", "root.py (table Root): an abstract root needs exactly one "
         "read-only enumeration column", dict(root=ROOT.replace(", read_only=True", ""), kind=KIND)),
        ("kind its root does not list", "other.py (table Other): its base Root does not list it",
         dict(root=ROOT, kind=KIND, other=KIND.replace('"Kind"', '"Other"'))),
        ("two dependants of one rank", "b.py (table B): B.ParentId and A.ParentId both take cascade rank 1 "
         "under Parent", dict(parent=PARENT,
                               a='TABLE = Table("A", [Column("Id", INT, key=True), '
                                 'Column("ParentId", INT, references="Parent", cascade_rank=1)])',
                               b='TABLE = Table("B", [Column("Id", INT, key=True), '
                                 'Column("ParentId", INT, references="Parent", cascade_rank=1)])')),
    ]

    def test_descriptions_that_would_generate_broken_code(self):
        for case, message, files in self.REFUSED:
            with self.subTest(case):
                self.assertRefused(message, **files)

    def test_sound_forms_of_the_refused_descriptions(self):
        # The same building blocks load when nothing is wrong: each refusal
        # above is caused by its own change alone.
        tables = load_from(mainjournal=self.JOURNAL, link=self.LINK, logged=self.LOGGED, root=self.ROOT,
                           kind=self.KIND, parent=self.PARENT,
                           a='TABLE = Table("A", [Column("Id", INT, key=True), '
                             'Column("ParentId", INT, references="Parent", cascade_rank=1)])',
                           b='TABLE = Table("B", [Column("Id", INT, key=True), '
                             'Column("ParentId", INT, references="Parent", cascade_rank=2)])')
        self.assertEqual(len(tables), 8)
        records.generate(tables)


class RealSchema(unittest.TestCase):
    """The schema of db/records/tables on a real SQLite database."""

    @classmethod
    def setUpClass(cls):
        cls.tables = load_tables(os.path.join(RECORDS_DIR, "tables"))
        cls.connection = sqlite3.connect(":memory:")
        cls.connection.executescript(schema.schema_sql(cls.tables))

    @classmethod
    def tearDownClass(cls):
        cls.connection.close()

    def sql_of(self, table):
        row = self.connection.execute("SELECT sql FROM sqlite_master WHERE type='table' AND name=?", (table,)).fetchone()
        self.assertIsNotNone(row, table)
        return row[0]

    # Every table of the database: each described once, and the schema
    # made from the descriptions holds them all and nothing else.
    ALL_TABLES = {
        "Access", "CharTerminal", "ClusterNode", "DatabaseManagerSettings", "Door", "DoorAccessLog",
        "DoorAssignment", "DoorLock", "DoorTemperature", "Event", "InhibitedDoorEvent", "Language",
        "LockerMaintenancePin", "LockerSecurityPin", "LockerTransporterPin", "MainJournal", "MainJournalDoor",
        "MainJournalDoorAccessLog", "MainJournalParcelDoorAssignment", "MainJournalParcelPickup",
        "MainJournalParcelPickupHistory", "MainJournalParcelPickupTemperatureLog", "OpenDoorEvent",
        "ParcelDoorAssignment", "ParcelOTP", "ParcelPickup", "ParcelPickupHistory", "ParcelPickupTemperatureLog",
        "ParcelVolume", "ScreensaverMedia", "Settings", "SettingsKeys", "SyncJournal", "SyncJournalDoor",
    }

    def test_the_schema_holds_every_table(self):
        self.assertEqual(len(self.ALL_TABLES), 34)
        self.assertEqual({t.name for t in self.tables}, self.ALL_TABLES)
        stored = {name for (name,) in self.connection.execute(
            "SELECT name FROM sqlite_master WHERE type='table' AND name != 'sqlite_sequence'")}
        self.assertEqual(stored, self.ALL_TABLES)
        # Every table but the two key/value tables has its record class.
        self.assertEqual(len(real_records()), 32)

    def test_every_table_of_the_door_records_exists(self):
        for table in ("Door", "MainJournal", "MainJournalDoor", "DoorAssignment", "DoorLock", "DoorTemperature",
                      "Settings", "DatabaseManagerSettings"):
            self.sql_of(table)

    def test_every_table_of_the_access_and_event_records_exists(self):
        for table in ("Access", "LockerTransporterPin", "LockerSecurityPin", "LockerMaintenancePin", "DoorAccessLog",
                      "MainJournalDoorAccessLog", "Event", "OpenDoorEvent", "InhibitedDoorEvent"):
            self.sql_of(table)

    def test_event_sync_flag_is_never_null(self):
        # The events service pushes the rows whose flag is 0: a NULL would
        # never be pushed.
        c = self.connection
        c.execute("INSERT INTO Event (Id, Type, CreatedAt, UpdatedAt) VALUES (900, 1, 'x', 'x')")
        self.assertEqual(c.execute("SELECT IsSynced FROM Event WHERE Id = 900").fetchone()[0], 0)
        with self.assertRaises(sqlite3.IntegrityError):
            c.execute("INSERT INTO Event (Id, Type, IsSynced, CreatedAt, UpdatedAt) VALUES (901, 1, NULL, 'x', 'x')")
        c.execute("DELETE FROM Event")

    def test_every_table_of_the_parcel_sync_and_configuration_records_exists(self):
        for table in ("ParcelPickup", "ParcelPickupHistory", "ParcelOTP", "MainJournalParcelPickup",
                      "MainJournalParcelPickupHistory", "ParcelPickupTemperatureLog",
                      "MainJournalParcelPickupTemperatureLog", "ParcelVolume", "SyncJournal", "SyncJournalDoor", "Language",
                      "CharTerminal", "ScreensaverMedia", "SettingsKeys"):
            self.sql_of(table)

    # Tables whose sequence the master's reset sets, and the journal whose
    # sequence it restarts: ids pushed to the master are never reused.
    SEQUENCED = ("DoorAssignment", "DoorTemperature", "DoorAccessLog", "ParcelPickup", "ParcelPickupHistory",
                 "ParcelPickupTemperatureLog", "MainJournal", "Event")

    def test_ids_pushed_to_the_master_are_never_reused(self):
        for table in self.SEQUENCED:
            self.assertIn("AUTOINCREMENT", self.sql_of(table), table)
        self.assertNotIn("AUTOINCREMENT", self.sql_of("Door"))

    def test_a_parcel_assignment_takes_its_id_from_the_root_sequence(self):
        # The kind's rows are keyed by their DoorAssignment row: the reset's
        # sequence of DoorAssignment governs them, and no sequence row named
        # ParcelDoorAssignment ever exists.
        self.assertNotIn("AUTOINCREMENT", self.sql_of("ParcelDoorAssignment"))
        c = self.connection
        c.execute("INSERT INTO DoorAssignment (Type, DoorId, IsDeleted, CreatedAt, UpdatedAt) VALUES (3, 1, 0, 'x', 'x')")
        c.execute("INSERT INTO ParcelDoorAssignment VALUES (last_insert_rowid(), 5)")
        names = {name for (name,) in c.execute("SELECT name FROM sqlite_sequence")}
        self.assertIn("DoorAssignment", names)
        self.assertNotIn("ParcelDoorAssignment", names)
        c.execute("DELETE FROM ParcelDoorAssignment")
        c.execute("DELETE FROM DoorAssignment")

    def indexes(self, table):
        result = {}
        for _, name, unique, *_ in self.connection.execute(f"PRAGMA index_list(`{table}`)"):
            columns = [row[2] for row in self.connection.execute(f"PRAGMA index_info(`{name}`)")]
            result[tuple(columns)] = bool(unique)
        return result

    def test_indexes_the_finders_rely_on(self):
        self.assertTrue(self.indexes("Door")[("Number",)])
        self.assertTrue(self.indexes("DoorLock")[("PhysicalAddress",)])
        self.assertFalse(self.indexes("DoorLock")[("DoorId",)])
        self.assertFalse(self.indexes("DoorAssignment")[("DoorId",)])
        self.assertTrue(self.indexes("MainJournalDoor")[("RefMainJournalId", "RefDoorId")])
        self.assertTrue(self.indexes("LockerTransporterPin")[("Number",)])
        self.assertTrue(self.indexes("LockerSecurityPin")[("Value",)])
        self.assertTrue(self.indexes("LockerMaintenancePin")[("Value",)])
        for table in ("DoorAccessLog", "OpenDoorEvent", "InhibitedDoorEvent"):
            self.assertFalse(self.indexes(table)[("DoorId",)], table)

    def test_unique_indexes_of_the_parcel_and_configuration_records(self):
        self.assertTrue(self.indexes("ParcelPickup")[("ParcelId",)])
        self.assertTrue(self.indexes("ParcelPickup")[("Number",)])
        self.assertFalse(self.indexes("ParcelPickupHistory")[("ParcelPickupId",)])
        self.assertTrue(self.indexes("ParcelOTP")[("Value",)])
        self.assertTrue(self.indexes("Language")[("Order",)])
        self.assertTrue(self.indexes("CharTerminal")[("Address",)])
        self.assertTrue(self.indexes("SyncJournalDoor")[("SyncJournalId", "DoorId")])

    def test_digests_are_blobs(self):
        c = self.connection
        c.execute("INSERT INTO ParcelOTP (ParcelId, Value) VALUES (1, ?)", (b"\x01\xab",))
        self.assertEqual(c.execute("SELECT typeof(Value) FROM ParcelOTP").fetchone()[0], "blob")
        self.assertEqual(c.execute("SELECT ParcelId FROM ParcelOTP WHERE Value = X'01ab'").fetchone()[0], 1)
        with self.assertRaises(sqlite3.IntegrityError):
            c.execute("INSERT INTO ParcelOTP (ParcelId, Value) VALUES (2, X'01ab')")
        c.execute("DELETE FROM ParcelOTP")

    def test_no_enforced_references(self):
        for (sql,) in self.connection.execute("SELECT sql FROM sqlite_master WHERE type='table'"):
            self.assertNotIn("REFERENCES", sql or "")

    def test_text_keys_refuse_null(self):
        with self.assertRaises(sqlite3.IntegrityError):
            self.connection.execute("INSERT INTO Settings (`Key`, Value) VALUES (NULL, 'x')")


class RealRecordTexts(unittest.TestCase):
    """Statement texts of the real records, as the system writes them."""

    @classmethod
    def setUpClass(cls):
        cls.generated = real_records()

    def source(self, name):
        return self.generated[name][1]

    def test_update_assignments_line_up(self):
        for record, fragments in {
            "parcelpickup": ["`Id`            = :Id           ", "`PaymentStatus` = :PaymentStatus"],
            "parcelpickuphistory": ["`Id`             = :Id            ", "`AccessId`       = :AccessId      "],
            "parcelotp": ["`ParcelId` = :ParcelId", "`Value`    = :Value   "],
            "mainjournalparcelpickup": ["`RefMainJournalId`  = :RefMainJournalId ", "`RefParcelPickupId` = :RefParcelPickupId"],
            "syncjournaldoor": ["`DoorId`        = :DoorId       "],
            "parcelvolume": ["`ParcelId` = :ParcelId", "`Volume`   = :Volume  "],
            "parcelpickuptemperaturelog": ["`ParcelPickupHistoryId` = :ParcelPickupHistoryId",
                                           "`Temperature`           = :Temperature          "],
            "syncjournal": ["`SyncedAt`      = :SyncedAt     "],
            "settingskeys": ["`Description` = :Description"],
            "language": ["`Order`    = :Order   "],
        }.items():
            for fragment in fragments:
                self.assertIn('" ' + fragment + '"', self.source(record), record)

    def test_values_line_of_given_and_assigned_keys(self):
        given = " " * 36 + "VALUES ("
        assigned = " " * 40 + "VALUES ("
        for record in ("parcelotp", "syncjournal", "syncjournaldoor", "settingskeys", "mainjournalparcelpickup",
                       "parcelvolume", "mainjournalparcelpickuptemperaturelog", "clusternode"):
            self.assertIn('"' + given, self.source(record), record)
        for record in ("parcelpickup", "parcelpickuphistory", "parcelpickuptemperaturelog", "language",
                       "screensavermedia", "charterminal"):
            self.assertIn('"' + assigned, self.source(record), record)

    def test_journal_rows_of_the_pickup_records(self):
        for record, link in (("parcelpickup", "MainJournalParcelPickup (`RefMainJournalId`, `RefParcelPickupId`)"),
                             ("parcelpickuptemperaturelog",
                              "MainJournalParcelPickupTemperatureLog (`RefMainJournalId`, `RefParcelPickupTemperatureLogId`)"),
                             ("parcelpickuphistory",
                              "MainJournalParcelPickupHistory (`RefMainJournalId`, `RefParcelPickupHistoryId`)")):
            source = self.source(record)
            self.assertIn("INSERT INTO " + link, source)
            self.assertIn("ObjectCommitInfo>(journalId, false, false, false)", source)
            self.assertNotIn("journalId, true", source)

    def test_journal_link_copies(self):
        # The door's link copies its dirty bits as every record does; the
        # other links' copies start clean and assignment keeps the target's.
        door = self.source("mainjournaldoor")
        self.assertIn("      m_dirty(other.m_dirty),", door)
        for link in ("mainjournaldooraccesslog", "mainjournalparcelpickup", "mainjournalparcelpickuphistory",
                     "mainjournalparcelpickuptemperaturelog", "mainjournalparceldoorassignment"):
            source = self.source(link)
            self.assertIn("      m_persisted(other.m_persisted),", source, link)
            self.assertNotIn("m_dirty(other.m_dirty)", source, link)
            self.assertNotIn("m_dirty = other.m_dirty;", source, link)

    def test_parcel_assignment_statements(self):
        source = self.source("parceldoorassignment")
        pad = " " * 23
        self.assertIn('"' + pad + "INNER JOIN `ParcelDoorAssignment` ON `ParcelDoorAssignment`.`RefDoorAssignmentId` = "
                      "`DoorAssignment`.`Id`\\n\"", source)
        self.assertIn('"' + pad + "WHERE `DoorAssignment`.`Id` = :id and `DoorAssignment`.`Type` in (3)\"", source)
        self.assertIn('kMinimumPkSql[] = "SELECT `RefDoorAssignmentId` FROM `ParcelDoorAssignment` '
                      'ORDER BY `RefDoorAssignmentId` ASC LIMIT 1";', source)
        self.assertIn('query.prepare("SELECT `ParcelDoorAssignment`.`RefDoorAssignmentId` FROM `DoorAssignment` '
                      'INNER JOIN `ParcelDoorAssignment` ON `ParcelDoorAssignment`.`RefDoorAssignmentId` = '
                      '`DoorAssignment`.`Id` WHERE `DoorAssignment`.`DoorId` = :Id AND `DoorAssignment`.`IsDeleted` = 0");',
                      source)
        self.assertIn('SqlQuery query("DB::DoorAssignment::findByDoor");', source)
        self.assertIn('"                                    VALUES (:Id, :ParcelPickupId)"', source)
        self.assertIn('"                                        VALUES (:Type, :DoorId, :IsDeleted, :CreatedAt, '
                      ':UpdatedAt, :DeletedAt)"', source)
        header = self.generated["parceldoorassignment"][0]
        self.assertIn("static std::unique_ptr<ParcelDoorAssignment> findByDoor(const DoorPk& key", header)
        self.assertNotIn("findByParcelPickup", header)
        self.assertIn("static QueryResult<ParcelDoorAssignment> getAllViaParcelPickupAssociation(int value", header)

    def test_find_by_relation_tags(self):
        self.assertIn('SqlQuery query("DB::DoorAssignment::findBySyncJournal");', self.source("syncjournaldoor"))
        self.assertIn('SqlQuery query("DB::DoorAssignment::findByMainJournal");', self.source("mainjournalparcelpickup"))
        self.assertIn('SqlQuery query("DB::DoorAssignment::findByParcel");', self.source("parcelvolume"))
        # The access log is found by door and by assignment only, the
        # pickup history by pickup only.
        log = self.generated["dooraccesslog"][0]
        self.assertIn("findByDoorAssignment(const DoorAssignmentPk& key", log)
        self.assertNotIn("findByAccess", log)
        self.assertNotIn("findByParcelPickupState", log)
        self.assertNotIn("findByAccess", self.generated["parcelpickuphistory"][0])
        # The temperature log has no find-by-relation members.
        for finder in ("findByParcelPickupHistory", "findByDoorAssignment"):
            self.assertNotIn(finder, self.generated["parcelpickuptemperaturelog"][0])
        self.assertNotIn("findByParcel", self.generated["parcelpickup"][0] + self.generated["parcelotp"][0])


if __name__ == "__main__":
    unittest.main()
