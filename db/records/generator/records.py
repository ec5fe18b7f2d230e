"""Writes one header and one source per record from the table descriptions.

The generated code follows one pattern for every record; what differs
between records comes from the description alone. Where the pattern has a
rule (the setter rule, the row rule, the save steps), it is written once here.
"""

import os
import textwrap
from dataclasses import dataclass
from typing import Optional

import cpp
from cpp import cpp_string, lower_first, quote
from model import DATETIME, ENUM, INT, INT64

PAD_FIND = " " * 23  # continuation lines of findByPk / findNext statements
PAD_ALL = " " * 24  # continuation lines of getAll statements


# The query builder's operations: (name, parameters, arguments, what it does
# to the builder's state). Every record's builder declares and defines them all.
BUILDER_OPERATIONS = [
    ("where_eq", "bool negate, Field field, const QVariant& value", "negate, field, value",
     'd.where_compare(builderColumn(field), negate ? " != " : " = ", value);'),
    ("where_greater_eq", "Field field, const QVariant& value", "field, value",
     'd.where_compare(builderColumn(field), " >= ", value);'),
    ("where_greater_than", "Field field, const QVariant& value", "field, value",
     'd.where_compare(builderColumn(field), " > ", value);'),
    ("where_less_eq", "Field field, const QVariant& value", "field, value",
     'd.where_compare(builderColumn(field), " <= ", value);'),
    ("where_less_than", "Field field, const QVariant& value", "field, value",
     'd.where_compare(builderColumn(field), " < ", value);'),
    ("where_in", "bool negate, Field field, const std::vector<QVariant>& values", "negate, field, values",
     "d.where_in(builderColumn(field), negate, values);"),
    ("where_is_null", "bool negate, Field field", "negate, field", "d.where_is_null(builderColumn(field), negate);"),
    ("where_raw", "const std::string& condition", "condition", "d.where_raw(condition);"),
    ("order", "Field field, DB::order direction", "field, direction", "d.order(builderColumn(field), direction);"),
    ("limit", "int n", "n", "d.set_limit(n);"),
    ("offset", "int m", "m", "d.set_offset(m);"),
    ("flags", "Flags added", "added", "d.add_flags(added);"),
    ("include_deleted", "bool include", "include", "d.include_deleted(include);"),
]


def block(text):
    """The lines of a C++ text written as it reads (dedented, outer blank lines dropped)."""
    return textwrap.dedent(text).strip("\n").split("\n")


def indented(lines, by="    "):
    """The lines shifted right, as a nested block of the generated code."""
    return [by + line if line else line for line in lines]


def file_base(table):
    return table.name.lower()


@dataclass
class KeyTarget:
    """What a foreign-key column holds the key of."""

    record: Optional[str]  # the record class its finder loads; None for a record only the master stores
    key_class: str  # "DoorPk", "UserPk"
    key_field: str  # the key class's member, "Id"
    key_json: bool  # the key class reads its JSON form


def association_param(column):
    """The value parameter of getAllVia<Relation>Association: the key itself,
    also for a nullable column (an association names an existing row)."""
    if column.optional:
        return cpp.base_type(column)
    return cpp.param(column)


def sql_literal(text, indent):
    """A C++ string literal of an SQL text, one source line per SQL line."""
    lines = text.split("\n")
    pieces = [cpp_string(line + "\n") for line in lines[:-1]] + [cpp_string(lines[-1])]
    return ("\n" + " " * indent).join(pieces)


class Schema:
    """What one record needs to know about the other described tables."""

    def __init__(self, tables):
        self.tables = {t.name: t for t in tables}
        self.enums = {}
        for t in tables:
            for e in t.enums:
                self.enums[e.name] = (t, e)
        # Enumerations some column holds as an optional: they also get the
        # literal renderer of their optional.
        self.optional_enums = {c.enum for t in tables for c in t.columns if c.kind == ENUM and c.optional}

    def has_record(self, table):
        """Whether the table's rows can be loaded as records."""
        if not table.record:
            return False
        return True

    def described_subclasses(self, root):
        """(kind value, subclass table) of the root's kinds that are described, in kind order."""
        return [(s.type_value, self.tables[s.table]) for s in root.subclasses if s.table in self.tables]

    def children(self, parent):
        """(child table, foreign-key column) pairs that refer to parent."""
        result = []
        for t in self.tables.values():
            if not self.has_record(t) or t is parent:
                continue
            for c in t.columns:
                if c.references == parent.name and c.reverse:
                    result.append((t, c))
        result.sort(key=lambda tc: tc[0].name)
        return result

    def cascade(self, parent):
        pairs = [(t, c) for t, c in self.children(parent) if c.cascade_rank is not None]
        pairs.sort(key=lambda tc: tc[1].cascade_rank)
        return pairs

    def journal_links(self, journal):
        links = [
            t
            for t in self.tables.values()
            if t.journal_link_for and self.has_record(t) and any(c.references == journal.name for c in t.columns)
        ]
        links.sort(key=lambda t: (t.journal_link_rank or 0, t.name))
        return links

    def enum_owner(self, enum_name):
        return self.enums[enum_name][0]


class Record:
    """Generates the files of one plain (concrete, stand-alone) record."""

    def __init__(self, table, schema):
        self.t = table
        self.s = schema
        self.name = table.name
        self.cls = "DB::" + table.name
        self.pk = "DB::" + table.name + "Pk"
        self.key = table.key_columns
        self.single_key = len(self.key) == 1
        self.cols = table.columns
        self.link = bool(table.journal_link_for)
        # A single integer key that SQLite assigns on insertion, unless the
        # description wants it always given (a required key).
        self.assigned_key = self.single_key and self.key[0].kind in (INT, INT64) and not self.key[0].required
        self.header_lines = []
        self.source_lines = []

    # ----------------------------------------------------------------- helpers
    def tag(self, operation):
        return cpp_string(f"DB::{self.name}::{operation}")

    def key_params(self):
        return ", ".join(f"{cpp.param(k)} {lower_first(k.name)}" for k in self.key)

    def key_members(self, obj="", arrow="."):
        return ", ".join(f"{obj}{arrow if obj else ''}m_{k.name}" for k in self.key)

    def bit(self, column):
        return f"0x{1 << self.cols.index(column):x}u"

    def key_select(self):
        return ", ".join(quote(k.name) for k in self.key)

    def commit_key_type(self):
        if self.single_key:
            return cpp.value_type(self.key[0])
        return "std::tuple<" + ", ".join(cpp.value_type(k) for k in self.key) + ">"

    def commit_key_value(self, obj=None):
        """The commit record's key: of `obj`, or of this record when None."""
        prefix = f"{obj}." if obj else ""
        if self.single_key:
            return f"{prefix}m_{self.key[0].name}"
        return "std::make_tuple(" + ", ".join(f"{prefix}m_{k.name}" for k in self.key) + ")"

    def index_name(self, column):
        """Index finders of a foreign key are named after the relation (getAllViaIndexDoor,
        getRecordViaIndexParcel)."""
        return column.relation if column.references or column.external_key else column.name

    def enum_nullable(self, column):
        """An enumeration column whose unset value 0 is written to JSON as null."""
        return column.kind == ENUM and not column.optional and not column.not_null

    # ------------------------------------------------------------------ header
    def header(self):
        t = self.t
        h = []
        h.append("#pragma once")
        h.append("")
        h.append(f"// Record of the table {t.name}, generated by db/records/generator from the")
        h.append(f"// description {os.path.basename(t.source_file)}. Do not edit: change the description instead.")
        h.append("")
        includes = {
            '"db/enumtraits.h"',
            '"db/object.h"',
            '"db/queryresult.h"',
            '"db/transaction.h"',
            '"db/typetraits.h"',
            '"db/types.h"',
        }
        for c in self.cols:
            if c.references and c.references != t.name:
                includes.add(f'"db/records/{c.references.lower()}.h"')
            if c.external_key:
                includes.add('"db/keys.h"')
            if c.kind == ENUM and self.s.enum_owner(c.enum) is not t:
                includes.add(f'"db/records/{self.s.enum_owner(c.enum).name.lower()}.h"')
        for inc in t.handwritten_includes:
            if inc.startswith("<"):
                continue
            includes.add(inc)
        for inc in sorted(includes):
            h.append("#include " + inc)
        h.append("")
        qt = ["<QByteArray>", "<QDateTime>", "<QDebug>", "<QJsonObject>", "<QJsonValue>", "<QString>", "<QVariant>"]
        for inc in qt:
            h.append("#include " + inc)
        h.append("")
        std = {"<array>", "<functional>", "<memory>", "<string>", "<tuple>", "<vector>"}
        std |= {i for i in t.handwritten_includes if i.startswith("<")}
        for inc in sorted(std):
            h.append("#include " + inc)
        h.append("")
        h += self.header_enums()
        h.append("namespace DB {")
        h.append("")
        forward = {self.name}
        for child, _ in self.s.children(t):
            forward.add(child.name)
        for link in self.s.journal_links(t):
            forward.add(link.name)
        for name in sorted(forward):
            h.append(f"class {name};")
        h.append(f"class {self.name}QueryBuilder;")
        h.append("")
        h += self.header_key()
        h += self.header_class()
        h += self.header_builder()
        h.append("} // namespace DB")
        h.append("")
        h += self.header_internal()
        return "\n".join(h) + "\n"

    def header_enums(self):
        out = []
        if not self.t.enums:
            return out
        out.append("namespace DB {")
        out.append("")
        for e in self.t.enums:
            out.append(f"enum class {e.name} : int")
            out.append("{")
            out += [f"    {name} = {value}," for value, name in e.members]
            out.append("};")
            out.append("")
        for e in self.t.enums:
            n = len(e.members)
            values = ", ".join(f"{e.name}::{name}" for _, name in e.members)
            names = ", ".join(cpp_string(name) for _, name in e.members)
            out.append("template <>")
            out.append(f"struct enum_traits<{e.name}>")
            out.append("{")
            out.append(f"    static constexpr std::array<{e.name}, {n}> values{{{{{values}}}}};")
            out.append(f"    static constexpr std::array<const char*, {n}> names{{{{{names}}}}};")
            out.append("};")
            out.append("")
        out.append("} // namespace DB")
        out.append("")
        for e in self.t.enums:
            out.append(f"Q_DECLARE_METATYPE(DB::{e.name})")
            if e.name in self.s.optional_enums:
                out.append(f"Q_DECLARE_METATYPE(DB::optional<DB::{e.name}>)")
        out.append("")
        out.append("namespace DB {")
        out.append("")
        for e in self.t.enums:
            out.append("template <>")
            out.append(f"struct TypeTraits<{e.name}> : EnumTypeTraits<{e.name}>")
            out.append("{")
            out.append("};")
            out.append("")
            if e.name in self.s.optional_enums:
                out.append("template <>")
                out.append(f"struct TypeTraits<optional<{e.name}>> : OptionalEnumTypeTraits<{e.name}>")
                out.append("{")
                out.append("};")
                out.append("")
        out.append("} // namespace DB")
        out.append("")
        return out

    def header_key(self):
        t = self.t
        out = []
        out.append(f"// The key of a {t.name} row.")
        out.append(f"struct {t.name}Pk")
        out.append("{")
        out.append(f"    {t.name}Pk() = default;")
        ctor_params = ", ".join(f"{cpp.param(k)} {lower_first(k.name)}" for k in self.key)
        init = ", ".join(f"{k.name}({lower_first(k.name)})" for k in self.key)
        explicit = "explicit " if self.single_key else ""
        out.append(f"    {explicit}{t.name}Pk({ctor_params}) : {init} {{}}")
        out.append("")
        if t.key_has_json:
            out.append(f"    std::unique_ptr<{self.name}> findByPk(Flags flags = Flags()) const;")
            out.append("    QJsonObject asJson() const;")
            out.append(f"    static {t.name}Pk fromJson(const QJsonValue& value);")
            out.append("")
        keys_a = ", ".join(f"a.{k.name}" for k in self.key)
        keys_b = ", ".join(f"b.{k.name}" for k in self.key)
        out.append(f"    friend bool operator==(const {t.name}Pk& a, const {t.name}Pk& b)")
        out.append("    {")
        out.append(f"        return std::tie({keys_a}) == std::tie({keys_b});")
        out.append("    }")
        out.append(f"    friend bool operator!=(const {t.name}Pk& a, const {t.name}Pk& b) {{ return !(a == b); }}")
        out.append(f"    friend bool operator<(const {t.name}Pk& a, const {t.name}Pk& b)")
        out.append("    {")
        out.append(f"        return std::tie({keys_a}) < std::tie({keys_b});")
        out.append("    }")
        out.append("")
        for k in self.key:
            init = cpp.initializer(k)
            out.append(f"    {cpp.value_type(k)} {k.name}" + (f" = {init};" if init else ";"))
        out.append("};")
        out.append("")
        if t.key_has_json:
            out.append(f"QDebug operator<<(QDebug debug, const {t.name}Pk& key);")
            out.append(f"QDebug operator<<(QDebug debug, const {t.name}Pk* key);")
            out.append(f"QDebug operator<<(QDebug debug, const optional<{t.name}Pk>& key);")
            out.append("")
        return out

    def callback_types(self):
        n = self.name
        return [
            ("validate_before", "ValidateCallback", f"std::function<void(ObjectView<{n} const>, const SaveCallbackInfo&)>"),
            ("validate_after", "ValidateCallback", None),
            ("before_save", "BeforeSaveCallback", f"std::function<void(ObjectView<{n}>)>"),
            ("before_create", "BeforeSaveCallback", None),
            ("before_update", "BeforeSaveCallback", None),
            ("after_save", "AfterSaveCallback", f"std::function<void(ObjectView<{n}>, const SaveCallbackInfo&)>"),
            ("after_create", "AfterSaveCallback", None),
            ("after_update", "AfterSaveCallback", None),
            ("before_remove", "RemoveCallback", f"std::function<void(ObjectView<{n} const>, RemoveMode, QDateTime)>"),
            ("after_remove", "RemoveCallback", None),
            ("before_commit", "CommitCallback", "std::function<void(const CommitCallbackInfo&)>"),
            ("after_commit", "CommitCallback", None),
        ]

    @staticmethod
    def class_opening(name, base):
        return [f"class {name} : public {base}", "{", "    Q_OBJECT", "", "public:"]

    def header_construction(self):
        """Construction, copy, destruction, create() and clone() of a concrete record."""
        n = self.name
        return indented(block(f"""
            {n}();
            {n}(const {n}& other);
            {n}& operator=(const {n}& other);
            ~{n}() override;

            static std::unique_ptr<{n}> create();
            {n}* m_clone() const override;
            std::unique_ptr<{n}> clone() const {{ return std::unique_ptr<{n}>(m_clone()); }}
            """)) + [""]

    def header_key_accessors(self):
        n = self.name
        return [f"    {n}Pk getPk() const;", f"    operator {n}Pk() const {{ return getPk(); }}", "    QJsonValue getPkAsJson() const;", ""]

    def header_row_loaders(self):
        """The private readRow and loaders of a record read from one row."""
        n = self.name
        return [
            f"    static std::unique_ptr<{n}> readRow(SqlQuery& query, const char* errorText, const char* lifeCycleText);",
            f"    static RowLoader<{n}> getAllLoader();",
            f"    static RowLoader<{n}> queryResultLoader();",
        ]

    @staticmethod
    def header_members(columns):
        """The member of every column, with its initial value."""
        out = []
        for c in columns:
            init = cpp.initializer(c)
            out.append(f"    {cpp.value_type(c)} m_{c.name}" + (f" = {init};" if init else ";"))
        return out

    def header_handwritten(self, comment=True):
        t = self.t
        if not t.handwritten:
            return []
        out = [f"    // Hand-written members (db/records/tables/{file_base(t)}.cpp)."] if comment else []
        return out + ["    " + d for d in t.handwritten] + [""]

    def header_class(self):
        n = self.name
        out = self.class_opening(n, "Object")
        out += self.header_nested_types(field_comment=True)
        out += self.header_construction()
        out += self.header_key_accessors()
        out.append("    bool dirty() const override { return m_dirty != 0; }")
        out.append("    void restore_state(const Internal::Transaction::ObjectRestore& snapshot) override;")
        out.append("")
        for c in self.cols:
            out += self.header_column(c)
        out += self.header_relations()
        out.append("    QJsonObject getPropertiesAsJson() const;")
        out.append("    void setPropertiesFromJson(const QJsonObject& object);")
        out.append("")
        out += self.header_finders()
        out.append("    void save(SaveType saveType = SaveType::Default);")
        out.append("    void remove(RemoveMode mode);")
        out.append("    void remove() { remove(RemoveMode::HARD); }")
        out.append(f"    static void remove_hard({n}& record, QDateTime time);")
        out.append("")
        out += self.header_callback_registration()
        out += self.header_handwritten()
        out += ["private:", f"    friend class {n}QueryBuilder;"]
        out += self.header_row_loaders()
        if self.t.save_step:
            out.append(f"    // Hand-written (db/records/tables/{file_base(self.t)}.cpp): every save that writes")
            out.append("    // calls it once the row and its journal rows are written.")
            out.append(f"    void {self.t.save_step}();")
        out += ["", "    bool m_persisted = false;"]
        out += [f"    {m.type} {m.name};" for m in self.t.members]
        out += ["    quint32 m_dirty = 0;"]
        out += self.header_members(self.cols)
        out += ["};", ""]
        return out

    def dirty_bit(self, column):
        """(mask member, bit) that mark the column dirty."""
        return "m_dirty", self.bit(column)

    def header_column(self, c):
        """The getter, JSON getter, dirty accessors and setters of one column."""
        mask, bit = self.dirty_bit(c)
        out = []
        out.append(f"    {cpp.value_type(c)} get{c.name}() const {{ return m_{c.name}; }}")
        out.append(f"    QJsonValue get{c.name}AsJson() const;")
        if self.t.dirty_accessors:
            out.append(f"    bool dirty{c.name}() const {{ return ({mask} & {bit}) != 0; }}")
            if not c.read_only:
                out.append(f"    void dirty{c.name}(bool dirty);")
        if not c.read_only:
            out.append(f"    void set{c.name}({cpp.param(c)} value);")
            out.append(f"    void set{c.name}FromJson(const QJsonValue& value);")
        out.append("")
        return out

    def parent_of(self, c):
        return self.s.tables[c.references]

    def key_target(self, c):
        """The key a foreign-key column holds: of a described record, or of one the master keeps."""
        if c.external_key:
            return KeyTarget(None, c.external_key, "Id", True)
        p = self.parent_of(c)
        return KeyTarget(p.name, p.name + "Pk", p.key_columns[0].name, p.key_has_json)

    def foreign_keys(self, columns=None):
        """(column, key target) of the columns that refer to a table with records or to an external key."""
        columns = self.cols if columns is None else columns
        return [
            (c, self.key_target(c))
            for c in columns
            if c.external_key or (c.references and self.s.has_record(self.parent_of(c)))
        ]

    def relation_names(self, c):
        """Accessor stems of a foreign key: the relation, and for journal links its alias."""
        names = [c.relation]
        if self.link and c.relation.startswith("Ref"):
            names.append(c.relation[3:])
        return names

    @staticmethod
    def header_field_enum(columns):
        lines = ["    enum class Field", "    {"] + [f"        {c.name} = {i}," for i, c in enumerate(columns)]
        return lines + ["    };"]

    @staticmethod
    def header_save_callback_info(columns):
        """SaveCallbackInfo: one flag a column, whether the save wrote it."""
        lines = ["    struct SaveCallbackInfo", "    {", "        explicit SaveCallbackInfo(quint32 mask);"]
        return lines + [f"        bool {c.name} : 1;" for c in columns] + ["    };"]

    def header_callback_aliases(self):
        return [f"    using {alias} = {typ};" for _, alias, typ in self.callback_types() if typ]

    def header_nested_types(self, field_comment):
        """Field, SaveCallbackInfo, CommitCallbackInfo and the callback types."""
        n = self.name
        out = []
        if field_comment:
            out.append("    // Columns by their position in declaration order, for the query builder.")
        out += self.header_field_enum(self.cols) + [""]
        if field_comment:
            out.append("    // The columns a save writes (or wrote), from the dirty mask.")
        out += self.header_save_callback_info(self.cols) + [""]
        out += ["    struct CommitCallbackInfo", "    {"]
        out += [f"        {cpp.value_type(k)} {k.name};" for k in self.key]
        out += ["        bool created;", "        bool updated;", "        bool removed;", ""]
        out.append(f"        {n}Pk getPk() const {{ return {n}Pk({', '.join(k.name for k in self.key)}); }}")
        out += ["    };", ""]
        out += self.header_callback_aliases()
        out.append(f"    using Callback = std::function<void(std::unique_ptr<{n}>)>;")
        out.append("")
        return out

    def header_relations(self):
        out = []
        for c, p in self.foreign_keys():
            for rel in self.relation_names(c):
                out += self.header_forward_accessors(c, p, rel)
            out += self.header_relation_finders(c, p, self.relation_names(c)[-1] if c.find_by else None)
            out.append("")
        for child, fk in self.s.children(self.t):
            for method in self.reverse_accessor_names(child, fk):
                out.append(
                    f"    void {method}(std::function<void(std::unique_ptr<{child.name}>)> callback, "
                    "Flags flags = Flags()) const;"
                )
        for link in self.s.journal_links(self.t):
            out.append(
                f"    void getAll{link.journal_link_for}List(std::function<void(std::unique_ptr<{link.name}>)> callback, "
                "Flags flags = Flags()) const;"
            )
        if self.s.children(self.t) or self.s.journal_links(self.t):
            out.append("")
        return out

    # Comments above the key finders' declarations, by the first one they explain.
    finder_comments = {}

    def header_key_finders(self):
        """Declarations of the key finders, key bounds, count and getAll."""
        n = self.name
        out = []

        def declare(first, *lines):
            if first in self.finder_comments:
                out.append("    // " + self.finder_comments[first])
            out.append("    " + lines[0])
            out.extend("    " + line for line in lines[1:])

        declare("findByPk", f"static std::unique_ptr<{n}> findByPk({self.key_params()}, Flags flags = Flags());")
        declare("findByPkJson", f"static std::unique_ptr<{n}> findByPk(const QJsonObject& object, Flags flags = Flags());")
        declare("findByPkKey", f"static std::unique_ptr<{n}> findByPk(const {n}Pk& key, Flags flags = Flags());")
        declare(
            "findNextByPk",
            f"static std::unique_ptr<{n}> findNextByPk({self.key_params()});",
            f"static std::unique_ptr<{n}> findNextByPk(const {n}Pk& key);",
            f"static std::unique_ptr<{n}> findNext();",
        )
        declare("getMinimumPk", f"static {n}Pk getMinimumPk();", f"static {n}Pk getMaximumPk();")
        if not self.single_key:
            k0 = self.key[0]
            out.append(f"    static {n}Pk getMinimumPk({cpp.param(k0)} {lower_first(k0.name)});")
            out.append(f"    static {n}Pk getMaximumPk({cpp.param(k0)} {lower_first(k0.name)});")
        declare(
            "getRecordsCount",
            "static long long getRecordsCount();",
            "static void getAll(const Callback& callback, const std::vector<OrderByField>& orderBy, int limit,",
            "                   int offset, Flags flags = Flags());",
            "static void getAll(const Callback& callback, Flags flags = Flags());",
            f"static QueryResult<{n}> getAll(const std::vector<OrderByField>& orderBy, int limit, int offset, Flags flags = Flags());",
        )
        return out

    def header_index_finders(self):
        """getRecordViaIndex<Column> of a unique column, getAllViaIndex<Column> of an indexed one."""
        n = self.name
        out = []
        for c in self.cols:
            if c.unique:
                out.append(f"    static std::unique_ptr<{n}> getRecordViaIndex{self.index_name(c)}({cpp.param(c)} value, Flags flags = Flags());")
            elif c.index:
                out.append(f"    static QueryResult<{n}> getAllViaIndex{self.index_name(c)}({cpp.param(c)} value, Flags flags = Flags());")
                out.append(
                    f"    static void getAllViaIndex{self.index_name(c)}({cpp.param(c)} value, const Callback& callback, Flags flags = Flags());"
                )
        return out

    def header_relation_finders(self, c, p, find_rel):
        """findBy<Relation> (none when find_rel is None) and, toward a stored
        record, getAllVia<Relation>Association."""
        out = []
        if find_rel:
            out.append(f"    static std::unique_ptr<{self.name}> findBy{find_rel}(const {p.key_class}& key, Flags flags = Flags());")
        if p.record:
            out.append(
                f"    static QueryResult<{self.name}> getAllVia{c.relation}Association({association_param(c)} value, "
                "Flags flags = Flags());"
            )
        return out

    @staticmethod
    def header_forward_accessors(c, p, rel):
        """get<Relation>, its key forms and set<Relation>Pk of a foreign key;
        a nullable column holds an optional key."""
        key = f"optional<{p.key_class}>" if c.optional else p.key_class
        out = [f"    std::unique_ptr<{p.record}> get{rel}(Flags flags = Flags()) const;"] if p.record else []
        out += [
            f"    {key} get{rel}Pk() const;",
            f"    QJsonValue get{rel}PkAsJson() const;",
            f"    void set{rel}Pk(const {key}& key);",
        ]
        if p.key_json:
            out.append(f"    void set{rel}PkFromJson(const QJsonValue& value);")
        return out

    def header_finders(self):
        return self.header_key_finders() + self.header_index_finders() + [""]

    def header_builder(self):
        """The record's query builder class."""
        n = self.name
        b = n + "QueryBuilder"
        out = indented(block(f"""
            {b}();
            {b}(const {b}& other);
            {b}& operator=(const {b}& other);
            {b}({b}&& other) noexcept;
            {b}& operator=({b}&& other) noexcept;
            ~{b}();

            // The building operations on a builder's state.
            """))
        out = [
            f"// Builds one SELECT over {n}; values reach the text only as SQL literals.",
            f"class {b}",
            "{",
            "public:",
            "    class Private;",
            f"    using Field = {n}::Field;",
            "",
        ] + out
        out += [f"    static void {name}(Private& d, {params});" for name, params, _, _ in BUILDER_OPERATIONS]
        out.append("")
        out.append("    // Chained forms: on a temporary they hand the state on, on a named")
        out.append("    // builder they change it in place.")
        for name, params, args, _ in BUILDER_OPERATIONS:
            out += indented(block(f"""
                {b} {name}({params}) &&
                {{
                    {name}(*d, {args});
                    return std::move(*this);
                }}
                {b}& {name}({params}) &
                {{
                    {name}(*d, {args});
                    return *this;
                }}
                """))
        out += [""] + indented(block(f"""
            std::string to_from_where_order_sql() const;
            std::string to_sql() const;
            int count() const;
            PreparedQuery<{n}> prepare() const;
            QueryResult<{n}> exec() const;
            """))
        out += ["", "private:", "    std::unique_ptr<Private> d;", "};", ""]
        return out

    def header_commit_info(self):
        return self.commit_info_class("// The commit record of a stored change of one row.", self.commit_key_type())

    def header_internal(self):
        """The callback lists and the commit record class, in DB::internal::<Record>."""
        n = self.name
        out = [f"namespace DB::internal::{n} {{", ""]
        out += self.callback_lists(declared=True)
        out.append("")
        out += self.header_commit_info()
        out.append(f"}} // namespace DB::internal::{n}")
        return out

    # ------------------------------------------------------------------ source
    def source_includes(self):
        """The project headers the source needs beyond the record's own."""
        t = self.t
        includes = {'"db/common.h"', '"db/guards.h"', '"db/records/support.h"', '"db/sqlquery.h"'}
        includes |= {f'"db/records/{file_base(child)}.h"' for child, _ in self.s.children(t)}
        includes |= {f'"db/records/{file_base(link)}.h"' for link in self.s.journal_links(t)}
        if t.journal:
            includes.add('"db/records/mainjournal.h"')
        return includes

    system_includes = ["#include <QJsonObject>", "", "#include <stdexcept>", "#include <utility>"]

    def source_callback_alias(self):
        return [f"namespace callbacks = internal::{self.name};", ""]

    def source_members(self):
        """The record's member definitions, in the order of the source file."""
        parts = [self.source_statements(), self.source_key(), self.source_lifecycle()]
        parts += [self.source_column(c) for c in self.cols]
        parts += [self.source_relations(), self.source_json(), self.source_rows(), self.source_finders()]
        parts += [self.source_save(), self.source_remove(), self.source_callbacks(), self.source_builder()]
        return [line for part in parts for line in part]

    def source(self):
        """The record's source file: includes, callback lists and commit
        records in DB::internal, then the members in DB."""
        n = self.name
        s = [f'#include "db/records/{file_base(self.t)}.h"', ""]
        s += ["#include " + inc for inc in sorted(self.source_includes())]
        s += [""] + self.system_includes + [""]
        s += [f"namespace DB::internal::{n} {{", ""]
        s += self.callback_lists(declared=False)
        s.append("")
        s += self.source_commit_info()
        s += [f"}} // namespace DB::internal::{n}", "", "namespace DB {", ""]
        s += self.source_callback_alias()
        s += self.source_members()
        s.append("} // namespace DB")
        return "\n".join(s) + "\n"

    def source_commit_info(self):
        n = self.name
        out = []
        for which in ("before", "after"):
            out.append(f"void ObjectCommitInfo::call_{which}_commit() const")
            out.append("{")
            out.append(f"    for (const auto& callback : callbacks_{which}_commit) {{")
            if self.single_key:
                fields = "key"
            else:
                fields = ", ".join(f"std::get<{i}>(key)" for i in range(len(self.key)))
            out.append(f"        const ::DB::{n}::CommitCallbackInfo info{{{fields}, created, updated, removed}};")
            out.append("        callback(info);")
            out.append("    }")
            out.append("}")
            out.append("")
        return out

    def statement(self, name, text):
        return [f"const char {name}[] = {sql_literal(text, 6 + len(name) + 5)};"]

    def select_list(self):
        return ", ".join(f"{quote(self.name)}.{quote(c.name)}" for c in self.cols)

    def source_statements(self):
        n = self.name
        qn = quote(n)
        key_where = " and ".join(f"{qn}.{quote(k.name)} = :{lower_first(k.name)}" for k in self.key)
        sel = self.select_list()
        out = self.statement("kFindByPkSql", f"SELECT {sel}\n{PAD_FIND}FROM {qn}\n{PAD_FIND}WHERE {key_where}")
        if self.single_key:
            k = self.key[0].name
            next_where = f"WHERE {quote(k)} > :{k}"
        else:
            k0, k1 = self.key[0].name, self.key[1].name
            next_where = (
                f"WHERE ({quote(k0)} > :{k0}) or ({quote(k0)} = :{k0} and {quote(k1)} > :{k1})"
            )
        order_asc = ", ".join(f"{quote(k.name)} ASC" for k in self.key)
        order_desc = ", ".join(f"{quote(k.name)} DESC" for k in self.key)
        ks = self.key_select()
        out += self.statement(
            "kFindNextByPkSql",
            f"SELECT {ks}\n{PAD_FIND}FROM {qn}\n{PAD_FIND}{next_where}\n{PAD_FIND}ORDER BY {order_asc}\n{PAD_FIND}LIMIT 1",
        )
        out += self.statement("kFindNextSql", f"SELECT {ks}\n{PAD_FIND}FROM {qn}\n{PAD_FIND}LIMIT 1")
        out += self.bound_statements(ks, qn, order_asc, order_desc)
        if not self.single_key:
            k0 = self.key[0].name
            out += self.statement(
                "kMinimumPkOfSql", f"SELECT {ks} FROM {qn} WHERE {quote(k0)} = :{k0} ORDER BY {order_asc} LIMIT 1"
            )
            out += self.statement(
                "kMaximumPkOfSql", f"SELECT {ks} FROM {qn} WHERE {quote(k0)} = :{k0} ORDER BY {order_desc} LIMIT 1"
            )
        out += self.statement("kRecordsCountSql", f"SELECT COUNT(*) FROM {qn}")
        out += self.statement("kGetAllSql", f"SELECT {sel}\n{PAD_ALL}FROM {qn}\n{PAD_ALL}WHERE 1=1\n    ")
        key_match = " and ".join(f"{quote(k.name)} = :{k.name}" for k in self.key)
        out += self.statement("kRemoveSql", f"DELETE FROM {qn} WHERE {key_match}")
        out += self.lookup_statements()
        return self.statements_namespace(out, self.get_all_sql_function(self.cols))

    @staticmethod
    def statements_namespace(statements, get_all_sql):
        """The anonymous namespace of the source's statements and getAllSql()."""
        return ["namespace {", ""] + statements + [""] + get_all_sql + ["} // namespace", ""]

    def bound_statements(self, key_select, table, order_asc, order_desc):
        """kMinimumPkSql and kMaximumPkSql: the first and last key of the table."""
        out = self.statement("kMinimumPkSql", f"SELECT {key_select} FROM {table} ORDER BY {order_asc} LIMIT 1")
        return out + self.statement("kMaximumPkSql", f"SELECT {key_select} FROM {table} ORDER BY {order_desc} LIMIT 1")

    def lookup_statements(self):
        """The keys of the rows with a column's value: of an indexed column, of a foreign key."""
        ks, qn = self.key_select(), quote(self.name)
        related = {c.name for c, _ in self.foreign_keys()}
        out = []
        for c in self.cols:
            if c.unique or c.index:
                out += self.statement(f"kIndex{c.name}Sql", f"SELECT {ks} FROM {qn} WHERE {quote(c.name)} = :{c.name}")
            if c.name in related and c.find_by:
                out += self.statement(f"kFindBy{c.relation}Sql", f"SELECT {ks} FROM {qn} WHERE {quote(c.name)} = :Id")
        return out

    def get_all_sql_function(self, columns, soft_condition=None, takes_flags=False):
        """kOrderColumns and getAllSql() of a source file's anonymous namespace.

        soft_condition is appended unless the flags ask for soft-deleted rows;
        takes_flags gives the function its flags argument even without one.
        """
        orders = [
            f"    {{{cpp_string(c.name)}, {cpp_string(' ' + quote(c.name) + ' ASC')}, {cpp_string(' ' + quote(c.name) + ' DESC')}}},"
            for c in columns
        ]
        flags = " flags" if soft_condition else ""
        flags_param = f", Flags{flags}" if soft_condition or takes_flags else ""
        out = block("""
            struct OrderColumn
            {
                const char* name;
                const char* ascending;
                const char* descending;
            };

            const OrderColumn kOrderColumns[] = {
            """)
        out += orders
        out += block(f"""
            }};

            // The getAll statement with its ordering and paging; throws before anything
            // runs when an ordering names no column.
            QString getAllSql(const std::vector<OrderByField>& orderBy, int limit{flags_param})
            {{
                std::string sql = kGetAllSql;
            """)
        if soft_condition:
            out += ["    if (!flags.test(Flag::IncludeDeleted))", f"        sql += {cpp_string(soft_condition)};"]
        out += block(f"""
                for (std::size_t i = 0; i < orderBy.size(); ++i) {{
                    const OrderColumn* column = nullptr;
                    for (const auto& candidate : kOrderColumns) {{
                        if (orderBy[i].field == candidate.name)
                            column = &candidate;
                    }}
                    if (!column)
                        Records::invalid_order_by_field({cpp_string(self.name)}, orderBy[i].field);
                    sql += i == 0 ? " ORDER BY" : ",";
                    sql += is_ascending(orderBy[i].direction) ? column->ascending : column->descending;
                }}
                if (limit >= 0)
                    sql += " LIMIT :limit OFFSET :offset";
                return QString::fromStdString(sql);
            }}
            """) + [""]
        return out

    def source_key(self):
        """The key class's finder, JSON forms and debug printers, when it has them."""
        if not self.t.key_has_json:
            return []
        n = self.name
        k = self.key[0]
        name = cpp_string(k.name)
        return block(f"""
            std::unique_ptr<{n}> {n}Pk::findByPk(Flags flags) const
            {{
                return {n}::findByPk(*this, flags);
            }}

            QJsonObject {n}Pk::asJson() const
            {{
                return QJsonObject{{{{{name}, Records::to_json({k.name})}}}};
            }}

            {n}Pk {n}Pk::fromJson(const QJsonValue& value)
            {{
                const QJsonObject object = common::getObject(value);
                {n}Pk key;
                if (object.contains({name}))
                    key.{k.name} = Records::{self.json_key_conversion(k)}(object.value({name}));
                return key;
            }}

            QDebug operator<<(QDebug debug, const {n}Pk& key)
            {{
                QDebugStateSaver saver(debug);
                debug.noquote() << QStringLiteral("DB::{n}Pk(%1)").arg(key.{k.name});
                return debug;
            }}

            QDebug operator<<(QDebug debug, const {n}Pk* key)
            {{
                if (!key) {{
                    QDebugStateSaver saver(debug);
                    debug.noquote() << "DB::{n}Pk(null)";
                    return debug;
                }}
                return debug << *key;
            }}

            QDebug operator<<(QDebug debug, const optional<{n}Pk>& key)
            {{
                return debug << (key ? &*key : nullptr);
            }}
            """) + [""]

    def copy_operations(self, base="Object", masks=None, columns=None):
        """The copy constructor and copy assignment: the base part, the
        bookkeeping masks (the dirty mask unless copies start clean), the
        hand-written members and every column; the QObject part is fresh."""
        n = self.name
        if masks is None:
            masks = ("m_persisted", *[m.name for m in self.t.members])
            if not self.t.clean_copies:
                masks += ("m_dirty",)
        columns = self.cols if columns is None else columns
        members = list(masks) + [f"m_{c.name}" for c in columns]
        inits = [f"{base}(other)"] + [f"{m}(other.{m})" for m in members]
        out = [f"{n}::{n}(const {n}& other)", "    : " + ",\n      ".join(inits), "{", "}", ""]
        out += [f"{n}& {n}::operator=(const {n}& other)", "{", f"    {base}::operator=(other);"]
        out += [f"    {m} = other.{m};" for m in members]
        out += ["    return *this;", "}", ""]
        return out

    def life_cycle_members(self):
        """The destructor, create() and m_clone(), each logging the object's life cycle."""
        n = self.name
        return block(f"""
            {n}::~{n}()
            {{
                Records::life_cycle("[DB::Object::LifeCycle {n}::~{n}]", this);
            }}

            std::unique_ptr<{n}> {n}::create()
            {{
                auto record = std::make_unique<{n}>();
                Records::life_cycle("[DB::Object::LifeCycle {n}::create()]", record.get());
                return record;
            }}

            {n}* {n}::m_clone() const
            {{
                auto* copy = new {n}(*this);
                Records::life_cycle("[DB::Object::LifeCycle {n}::clone()]", copy);
                return copy;
            }}
            """) + [""]

    def key_accessors(self):
        """getPk() and getPkAsJson() of the record's own key."""
        n = self.name
        out = [f"{n}Pk {n}::getPk() const", "{", f"    return {n}Pk({self.key_members()});", "}", ""]
        out += [f"QJsonValue {n}::getPkAsJson() const", "{", "    QJsonObject object;"]
        out += [f"    object.insert({cpp_string(k.name)}, get{k.name}AsJson());" for k in self.key]
        out += ["    return object;", "}", ""]
        return out

    def restore_state(self, dirty_mask="state.dirtyMask"):
        """restore_state(): the persisted flag and the dirty mask of a snapshot."""
        return block(f"""
            void {self.name}::restore_state(const Internal::Transaction::ObjectRestore& snapshot)
            {{
                const auto& state = static_cast<const Internal::Transaction::StateRestore&>(snapshot);
                m_persisted = state.persisted;
                m_dirty = {dirty_mask};
            }}
            """) + [""]

    def save_callback_info_constructor(self, columns=None, bit=None):
        """SaveCallbackInfo(mask): one flag a column, read from the column's dirty bit."""
        columns = self.cols if columns is None else columns
        bit = bit or self.bit
        inits = [f"{c.name}((mask & {bit(c)}) != 0)" for c in columns]
        return [f"{self.name}::SaveCallbackInfo::SaveCallbackInfo(quint32 mask)", "    : " + ",\n      ".join(inits), "{", "}", ""]

    def source_lifecycle(self):
        n = self.name
        inits = [f"{m.name}({m.init})" for m in self.t.members if m.init]
        if inits:
            out = [f"{n}::{n}()", "    : " + ",\n      ".join(inits), "{", "}", ""]
        else:
            out = [f"{n}::{n}() = default;", ""]
        out += self.copy_operations()
        out += self.life_cycle_members()
        out += self.key_accessors()
        out += self.restore_state()
        out += self.save_callback_info_constructor()
        return out

    def source_column(self, c):
        """The out-of-line members of one column: JSON getter, dirty setter, setters."""
        out = self.column_json_getter(c)
        if self.t.dirty_accessors and not c.read_only:
            out += self.column_dirty_setter(c)
        if not c.read_only:
            out += self.column_setter(c)
            out += self.column_json_setter(c)
        return out

    def column_json_getter(self, c):
        out = [f"QJsonValue {self.name}::get{c.name}AsJson() const", "{"]
        if self.enum_nullable(c):
            out += indented(block(f"""
                    // 0 is what a row holds when the column was never set (the insert
                    // writes it all the same): no enumerator, so JSON null keeps the row
                    // readable.
                    if (static_cast<int>(m_{c.name}) == 0)
                        return QJsonValue(QJsonValue::Null);
                """))
        out += [f"    return {cpp.to_json(c, 'm_' + c.name)};", "}", ""]
        return out

    def column_dirty_setter(self, c):
        mask, bit = self.dirty_bit(c)
        return block(f"""
            void {self.name}::dirty{c.name}(bool dirty)
            {{
                if (dirty)
                    {mask} |= {bit};
                else
                    {mask} &= ~{bit};
            }}
            """) + [""]

    def column_setter(self, c):
        """set<Column>: the setter rule. A key column of a stored record cannot
        change; a stored record's equal value changes nothing; NOT NULL and
        enumeration values are checked before the value is taken."""
        n = self.name
        mask, bit = self.dirty_bit(c)
        out = [f"void {n}::set{c.name}({cpp.param(c)} value)", "{"]
        if c.key:
            out.append("    if (m_persisted)")
            out.append(f"        throw PrimaryKeyModifiedError({cpp_string(n)}, {cpp_string(c.name)});")
        val = "value"
        if c.kind == DATETIME:
            out.append("    const QDateTime normalized = TypeTraits<QDateTime>::normalized(value);")
            val = "normalized"
        if not c.key:
            out.append(f"    if (m_persisted && Records::same(m_{c.name}, {val}))")
            out.append("        return;")
        if c.not_null and cpp.is_nullable_value(c):
            out.append(f"    if ({cpp.null_test(c, val)})")
            out.append(f"        throw NotNullPropertyError({cpp_string(n)}, {cpp_string(c.name)});")
        if c.kind == ENUM and not c.key:
            if c.optional:
                out.append(f"    if ({val})")
                out.append(f"        enum_check(*{val});")
            else:
                out.append(f"    enum_check({val});")
        out.append(f"    m_{c.name} = {val};")
        out.append(f"    {mask} |= {bit};")
        out += ["}", ""]
        return out

    def column_json_setter(self, c):
        return block(f"""
            void {self.name}::set{c.name}FromJson(const QJsonValue& value)
            {{
                set{c.name}({cpp.from_json(c, 'value')});
            }}
            """) + [""]

    def source_relations(self):
        out = []
        for c, p in self.foreign_keys():
            for rel in self.relation_names(c):
                out += self.forward_accessors(c, p, rel)
            if c.find_by:
                out += self.relation_finder(c, p, self.relation_names(c)[-1])
            if p.record:
                out += self.association(c)
        out += self.source_reverse_accessors()
        return out

    def relation_finder(self, c, p, find_rel):
        """findBy<Relation>: the first row whose column holds the key, or none."""
        n = self.name
        return block(f"""
            std::unique_ptr<{n}> {n}::findBy{find_rel}(const {p.key_class}& key, Flags)
            {{
                // Every generated find-by-relation statement carries this tag.
                SqlQuery query("DB::DoorAssignment::findBy{find_rel}");
                query.prepare(kFindBy{c.relation}Sql).bindValue(":Id", key.{p.key_field}).exec();
                if (!query.hasRecords())
                    return {{}};
                return findByPk({self.read_key_args()}, Flags());
            }}
            """) + [""]

    def forward_accessors(self, c, p, rel):
        """get<Relation>, its key forms and set<Relation>Pk of a foreign-key
        column; a nullable column holds no key while it is empty."""
        if c.optional:
            return self.optional_forward_accessors(c, p, rel)
        n = self.name
        ppk = p.key_class
        out = []
        if p.record:
            out += block(f"""
                std::unique_ptr<{p.record}> {n}::get{rel}(Flags flags) const
                {{
                    return {p.record}::findByPk(m_{c.name}, flags);
                }}
                """) + [""]
        out += block(f"""
            {ppk} {n}::get{rel}Pk() const
            {{
                return {ppk}(m_{c.name});
            }}

            QJsonValue {n}::get{rel}PkAsJson() const
            {{
                return QJsonObject{{{{{cpp_string(p.key_field)}, Records::to_json(m_{c.name})}}}};
            }}

            void {n}::set{rel}Pk(const {ppk}& key)
            {{
                set{c.name}(key.{p.key_field});
            }}
            """) + [""]
        if p.key_json:
            out += [f"void {n}::set{rel}PkFromJson(const QJsonValue& value)", "{", f"    set{rel}Pk({ppk}::fromJson(value));", "}", ""]
        return out

    def optional_forward_accessors(self, c, p, rel):
        n = self.name
        ppk = p.key_class
        held = cpp.value_type(c)
        out = []
        if p.record:
            out += block(f"""
                std::unique_ptr<{p.record}> {n}::get{rel}(Flags flags) const
                {{
                    if (!m_{c.name})
                        return {{}};
                    return {p.record}::findByPk(*m_{c.name}, flags);
                }}
                """) + [""]
        out += block(f"""
            optional<{ppk}> {n}::get{rel}Pk() const
            {{
                if (!m_{c.name})
                    return {{}};
                return {ppk}(*m_{c.name});
            }}

            QJsonValue {n}::get{rel}PkAsJson() const
            {{
                if (!m_{c.name})
                    return QJsonValue(QJsonValue::Null);
                return QJsonObject{{{{{cpp_string(p.key_field)}, Records::to_json(*m_{c.name})}}}};
            }}

            void {n}::set{rel}Pk(const optional<{ppk}>& key)
            {{
                set{c.name}(key ? {held}(key->{p.key_field}) : {held}());
            }}
            """) + [""]
        if p.key_json:
            out += block(f"""
                void {n}::set{rel}PkFromJson(const QJsonValue& value)
                {{
                    set{rel}Pk(value.isNull() ? optional<{ppk}>() : optional<{ppk}>({ppk}::fromJson(value)));
                }}
                """) + [""]
        return out

    def association(self, c):
        """getAllVia<Relation>Association: the record's builder with one equality."""
        n = self.name
        out = []
        out.append(f"QueryResult<{n}> {n}::getAllVia{c.relation}Association({association_param(c)} value, Flags flags)")
        out.append("{")
        out.append(
            f"    return {n}QueryBuilder().where_eq(false, Field::{c.name}, QVariant::fromValue(value)).flags(flags).exec();"
        )
        out.append("}")
        out.append("")
        return out

    def reverse_accessor_names(self, child, fk):
        """The parent's accessors of one child table: getAll<Child>Via<Relation>
        and the column's alias, if it has one."""
        names = [f"getAll{child.name}Via{fk.relation}"]
        if fk.reverse_alias:
            names.append(fk.reverse_alias)
        return names

    def source_reverse_accessors(self):
        out = []
        for child, fk in self.s.children(self.t):
            for method in self.reverse_accessor_names(child, fk):
                out += self.reverse_accessor(child, fk, method)
        for link in self.s.journal_links(self.t):
            fk = [c for c in link.columns if c.references == self.name][0]
            out += self.reverse_accessor(link, fk, f"getAll{link.journal_link_for}List")
        return out

    def read_key_args(self, table=None):
        """The key values of the result's first columns: of table's key, or of the record's."""
        key = table.key_columns if table else self.key
        return ", ".join(f"query.value<{cpp.value_type(k)}>({i})" for i, k in enumerate(key))

    @staticmethod
    def prepare_live_or_all(sql, live_condition, soft_delete):
        """Prepares sql; of a soft-deleted table only its live rows unless the
        flags ask for all."""
        if not soft_delete:
            return [f"    query.prepare({cpp_string(sql)});"]
        return indented(block(f"""
            if (flags.test(Flag::IncludeDeleted))
                query.prepare({cpp_string(sql)});
            else
                query.prepare({cpp_string(sql + live_condition)});
            """))

    def child_key_queries(self, child, fk):
        """The statements that select the keys of a child's rows naming this
        record: (every row, only live rows), the second None when the child
        keeps no soft-deleted rows. A kind whose root soft-deletes is joined
        to its root's row for the live ones."""
        ks = ", ".join(quote(k.name) for k in child.key_columns)
        every = f"SELECT {ks} FROM {quote(child.name)} WHERE {quote(fk.name)} = :Id"
        if child.soft_delete:
            return every, every + " AND `IsDeleted` = 0"
        root = self.s.tables[child.base] if child.base else None
        if root is not None and root.soft_delete:
            cq, rq = quote(child.name), quote(root.name)
            ref, rid = quote(child.key_columns[0].name), quote(root.key_columns[0].name)
            live = (f"SELECT {cq}.{ref} FROM {rq} INNER JOIN {cq} ON {cq}.{ref} = {rq}.{rid} "
                    f"WHERE {cq}.{quote(fk.name)} = :Id AND {rq}.`IsDeleted` = 0")
            return every, live
        return every, None

    def reverse_accessor(self, child, fk, method):
        n = self.name
        out = []
        every, live = self.child_key_queries(child, fk)
        mykey = self.key[0]
        out.append(
            f"void {n}::{method}(std::function<void(std::unique_ptr<{child.name}>)> callback, Flags flags) const"
        )
        out.append("{")
        out.append(f"    SqlQuery query({self.tag(method)});")
        if live is None:
            out.append(f"    query.prepare({cpp_string(every)});")
        else:
            out += indented(block(f"""
                if (flags.test(Flag::IncludeDeleted))
                    query.prepare({cpp_string(every)});
                else
                    query.prepare({cpp_string(live)});
                """))
        out.append(f'    query.bindValue(":Id", m_{mykey.name}).exec();')
        out.append("    while (query.next()) {")
        out.append(f"        auto child = {child.name}::findByPk({self.read_key_args(child)}, flags);")
        out.append("        if (!child)")
        out.append("            Records::existing_object_not_found();")
        out.append("        callback(std::move(child));")
        out.append("    }")
        out.append("}")
        out.append("")
        return out

    def json_columns(self):
        """The columns of the record's JSON form, in their order."""
        return self.cols

    def source_json(self):
        """getPropertiesAsJson and setPropertiesFromJson; a stored record's key stays."""
        n = self.name
        out = [f"QJsonObject {n}::getPropertiesAsJson() const", "{", "    QJsonObject object;"]
        out += [f"    object.insert({cpp_string(c.name)}, get{c.name}AsJson());" for c in self.json_columns()]
        out += ["    return object;", "}", ""]
        out += [f"void {n}::setPropertiesFromJson(const QJsonObject& object)", "{"]
        for c in self.json_columns():
            if c.read_only:
                continue
            cond = f"object.contains({cpp_string(c.name)})"
            if c.key:
                cond = "!m_persisted && " + cond
            out.append(f"    if ({cond})")
            out.append(f"        set{c.name}FromJson(common::getValue(object, {cpp_string(c.name)}));")
        out += ["}", ""]
        return out

    def row_columns(self):
        """(column, result index) of every member readRow fills."""
        return list(zip(self.cols, range(len(self.cols))))

    def row_key_indexes(self):
        """Result indexes that are NULL when the row is not of this record."""
        return range(len(self.key))

    def source_rows(self):
        """readRow and the two row loaders."""
        n = self.name
        null_checks = " || ".join(f"query.isNull({i})" for i in self.row_key_indexes())
        out = [f"std::unique_ptr<{n}> {n}::readRow(SqlQuery& query, const char* errorText, const char* lifeCycleText)", "{"]
        out += [f"    if ({null_checks})", "        Records::unknown_concrete_instance(errorText);"]
        out += [f"    auto record = std::make_unique<{n}>();", "    record->m_persisted = true;"]
        out += [f"    record->m_{c.name} = {cpp.read_column(c, i)};" for c, i in self.row_columns()]
        items = []
        for k in self.key:
            items.append(cpp_string(k.name + " ="))
            items.append(f"record->m_{k.name}")
        out.append(f'    Records::life_cycle(lifeCycleText, record.get(), "Pk:", {", ".join(items)});')
        out += ["    return record;", "}", ""]
        texts = lambda where, life: f"{cpp_string(f'[DB::{n}::{where}] Error, found unknown concrete instance')}, {cpp_string(life)}"
        out += self.row_loaders(
            f"readRow(query, {texts('getAll', f'[DB::Object::LifeCycle {n}::getAll()]')})",
            f"readRow(query, {texts('QueryResult', f'[DB::Object::LifeCycle {n}::QueryBuilder<{n}>::next()]')})",
        )
        return out

    def row_loaders(self, get_all_read, query_result_read):
        """getAllLoader() and queryResultLoader(): the next row, read as a record."""
        out = []
        for fn, read in (("getAllLoader", get_all_read), ("queryResultLoader", query_result_read)):
            out += block(f"""
                RowLoader<{self.name}> {self.name}::{fn}()
                {{
                    return [](SqlQuery& query) -> std::unique_ptr<{self.name}> {{
                        if (!query.next())
                            return {{}};
                        return {read};
                    }};
                }}
                """)
            out.append("")
        return out

    def count_and_get_all(self, flags_in_sql):
        """getRecordsCount and the three forms of getAll; flags_in_sql: the
        statement depends on the flags (soft delete)."""
        n = self.name
        flags = "Flags flags" if flags_in_sql else "Flags"
        sql_args = "orderBy, limit, flags" if flags_in_sql else "orderBy, limit"
        return block(f"""
            long long {n}::getRecordsCount()
            {{
                SqlQuery query({self.tag('getRecordsCount')});
                query.prepare(kRecordsCountSql).exec().first();
                return query.value<long long>(0);
            }}

            void {n}::getAll(const Callback& callback, const std::vector<OrderByField>& orderBy, int limit, int offset, {flags})
            {{
                const QString sql = getAllSql({sql_args});
                SqlQuery query({self.tag('getAll')});
                query.prepare(sql);
                if (limit >= 0)
                    query.bindValue(":limit", limit).bindValue(":offset", offset);
                query.exec();
                const auto load = getAllLoader();
                while (auto record = load(query))
                    callback(std::move(record));
            }}

            void {n}::getAll(const Callback& callback, Flags flags)
            {{
                getAll(callback, {{}}, -1, 0, flags);
            }}

            QueryResult<{n}> {n}::getAll(const std::vector<OrderByField>& orderBy, int limit, int offset, {flags})
            {{
                const QString sql = getAllSql({sql_args});
                auto query = std::make_unique<SqlQuery>({self.tag('getAll')});
                query->prepare(sql);
                if (limit >= 0)
                    query->bindValue(":limit", limit).bindValue(":offset", offset);
                query->exec();
                return QueryResult<{n}>(getAllLoader(), std::move(query));
            }}
            """) + [""]

    # Cosmetic differences of the inheritance records' texts: one bind is
    # chained onto its prepare, and a JSON key is converted in the call.
    chained_binds = False
    inline_json_key = False

    def prepare_and_bind(self, statement, binds):
        """prepare, bindValue of every (placeholder, value), exec."""
        if self.chained_binds:
            chain = "".join(f'.bindValue(":{p}", {v})' for p, v in binds)
            return [f"    query.prepare({statement}){chain}.exec();"]
        lines = [f"    query.prepare({statement});"]
        lines += [f'    query.bindValue(":{p}", {v});' for p, v in binds]
        return lines + ["    query.exec();"]

    def find_by_pk_read(self):
        """The readRow call of findByPk."""
        n = self.name
        return (
            f'readRow(query, "[DB::{n}::findByPk] Error, found unknown concrete instance", '
            f'"[DB::Object::LifeCycle {n}::findByPk()]")'
        )

    def find_by_pk(self):
        """findByPk(key values): the row of the key, or none."""
        n = self.name
        out = [f"std::unique_ptr<{n}> {n}::findByPk({self.key_params()}, Flags)", "{"]
        out.append(f"    SqlQuery query({self.tag('findByPk')});")
        out += self.prepare_and_bind("kFindByPkSql", [(lower_first(k.name), lower_first(k.name)) for k in self.key])
        out += ["    if (!query.hasRecords())", "        return {};", f"    return {self.find_by_pk_read()};", "}", ""]
        return out

    @staticmethod
    def json_key_conversion(k):
        return "json_to_int64" if k.kind == INT64 else ("json_to_string" if k.kind not in (INT,) else "json_to_int")

    def find_by_pk_forms(self):
        """findByPk of a JSON key object and of a key class."""
        n = self.name
        out = [f"std::unique_ptr<{n}> {n}::findByPk(const QJsonObject& object, Flags flags)", "{"]
        reads = [f"Records::{self.json_key_conversion(k)}(common::getValue(object, {cpp_string(k.name)}))" for k in self.key]
        if self.inline_json_key:
            out.append(f"    return findByPk({', '.join(reads)}, flags);")
        else:
            out += [f"    const auto {lower_first(k.name)} = {read};" for k, read in zip(self.key, reads)]
            out.append(f"    return findByPk({', '.join(lower_first(k.name) for k in self.key)}, flags);")
        out += ["}", ""]
        out += block(f"""
            std::unique_ptr<{n}> {n}::findByPk(const {n}Pk& key, Flags flags)
            {{
                return findByPk({', '.join('key.' + k.name for k in self.key)}, flags);
            }}
            """) + [""]
        return out

    def find_next(self):
        """findNextByPk (of key values and of a key class) and findNext: the
        record after a key, and the first one."""
        n = self.name
        out = [f"std::unique_ptr<{n}> {n}::findNextByPk({self.key_params()})", "{"]
        out.append(f"    SqlQuery query({self.tag('findNextByPk')});")
        out += self.prepare_and_bind("kFindNextByPkSql", [(k.name, lower_first(k.name)) for k in self.key])
        out += self.load_first_key_row(raise_missing=True)
        out += ["}", ""]
        out += block(f"""
            std::unique_ptr<{n}> {n}::findNextByPk(const {n}Pk& key)
            {{
                return findNextByPk({', '.join('key.' + k.name for k in self.key)});
            }}

            std::unique_ptr<{n}> {n}::findNext()
            {{
                SqlQuery query({self.tag('findNext')});
                query.prepare(kFindNextSql).exec();
            """)
        out += self.load_first_key_row(raise_missing=True)
        out += ["}", ""]
        return out

    def key_bounds(self):
        """getMinimumPk and getMaximumPk; of a composite key also within its first column."""
        n = self.name
        out = []
        for which in ("Minimum", "Maximum"):
            out += block(f"""
                {n}Pk {n}::get{which}Pk()
                {{
                    SqlQuery query({self.tag('get' + which + 'Pk')});
                    query.prepare(k{which}PkSql).exec().first();
                    return {n}Pk({self.read_key_args()});
                }}
                """) + [""]
            if not self.single_key:
                k0 = self.key[0]
                arg = lower_first(k0.name)
                out += block(f"""
                    {n}Pk {n}::get{which}Pk({cpp.param(k0)} {arg})
                    {{
                        SqlQuery query({self.tag('get' + which + 'Pk')});
                        query.prepare(k{which}PkOfSql).bindValue(":{k0.name}", {arg}).exec().first();
                        return {n}Pk({self.read_key_args()});
                    }}
                    """) + [""]
        return out

    def source_key_finders(self):
        return self.find_by_pk() + self.find_by_pk_forms() + self.find_next() + self.key_bounds()

    def source_finders(self):
        n = self.name
        out = self.source_key_finders()
        out += self.count_and_get_all(flags_in_sql=False)
        for c in self.cols:
            if c.unique:
                out += self.record_via_index(c)
            elif c.index:
                out.append(f"QueryResult<{n}> {n}::getAllViaIndex{self.index_name(c)}({cpp.param(c)} value, Flags flags)")
                out.append("{")
                out.append(f"    auto query = std::make_unique<SqlQuery>({self.tag('getAllViaIndex' + self.index_name(c))});")
                out.append(f'    query->prepare(kIndex{c.name}Sql).bindValue(":{c.name}", value).exec();')
                out.append(f"    RowLoader<{n}> load = [flags](SqlQuery& query) -> std::unique_ptr<{n}> {{")
                out.append("        if (!query.next())")
                out.append("            return {};")
                out.append(f"        auto record = findByPk({self.read_key_args()}, flags);")
                out.append("        if (!record)")
                out.append("            Records::existing_object_not_found();")
                out.append("        return record;")
                out.append("    };")
                out.append(f"    return QueryResult<{n}>(std::move(load), std::move(query));")
                out.append("}")
                out.append("")
                out.append(
                    f"void {n}::getAllViaIndex{self.index_name(c)}({cpp.param(c)} value, const Callback& callback, Flags flags)"
                )
                out.append("{")
                out.append(f"    auto result = getAllViaIndex{self.index_name(c)}(value, flags);")
                out.append("    while (auto record = result.next())")
                out.append("        callback(std::move(record));")
                out.append("}")
                out.append("")
        return out

    def prepare_index_query(self, c):
        return [f'    query.prepare(kIndex{c.name}Sql).bindValue(":{c.name}", value).exec();']

    def record_via_index(self, c):
        """getRecordViaIndex<Column>: the one record of a unique column's value."""
        n = self.name
        name = self.index_name(c)
        out = [f"std::unique_ptr<{n}> {n}::getRecordViaIndex{name}({cpp.param(c)} value, Flags flags)", "{"]
        out.append(f"    SqlQuery query({self.tag('getRecordViaIndex' + name)});")
        out += self.prepare_index_query(c)
        out += self.load_first_key_row(raise_missing=True, flags="flags")
        out += ["}", ""]
        return out

    def load_first_key_row(self, raise_missing, flags="Flags()"):
        out = []
        out.append("    if (!query.hasRecords())")
        out.append("        return {};")
        out.append(f"    auto record = findByPk({self.read_key_args()}, {flags});")
        if raise_missing:
            out.append("    if (!record)")
            out.append("        Records::existing_object_not_found();")
        out.append("    return record;")
        return out

    # -------------------------------------------------------------------- save
    def run_callbacks(self, event, args):
        return [
            f"    for (const auto& callback : callbacks::callbacks_{event})",
            f"        callback({args});",
        ]

    def insert_statement(self, with_key):
        cols = self.cols if with_key else [c for c in self.cols if not c.key]
        names = ", ".join(quote(c.name) for c in cols)
        holders = ", ".join(":" + c.name for c in cols)
        # The VALUES line lines up under the column list of a key SQLite
        # assigns, and four places further left where the caller gives it.
        pad = " " * (40 if self.assigned_key else 36)
        return f" INTO {quote(self.name)} ({names})\n{pad}VALUES ({holders})"

    def update_assignment(self, c, columns=None):
        """One " `Column` = :Column" of an UPDATE, padded to the widest column."""
        width = max(len(x.name) for x in (columns or self.cols))
        return " " + quote(c.name).ljust(width + 2) + " = :" + c.name.ljust(width)

    def journal_write(self, indent="    ", id_member=None, time_placeholder="createdAt"):
        """The journal row and its link row. The journal row names its time
        :CreatedAt for a creation and :createdAt otherwise; a time_placeholder
        of None leaves the choice to the save's `creating`."""
        j = self.t.journal
        id_member = id_member or f"m_{self.key[0].name}"
        if time_placeholder is None:
            lines = [
                f'{indent}query.prepare(creating ? "INSERT INTO MainJournal (CreatedAt) VALUES (:CreatedAt)"',
                f'{indent}                       : "INSERT INTO MainJournal (CreatedAt) VALUES (:createdAt)");',
                f'{indent}query.bindValue(creating ? ":CreatedAt" : ":createdAt", now).exec();',
            ]
        else:
            lines = [
                f"{indent}query.prepare(\"INSERT INTO MainJournal (CreatedAt) VALUES (:{time_placeholder})\");",
                f'{indent}query.bindValue(":{time_placeholder}", now).exec();',
            ]
        lines += [
            f"{indent}journalId = query.lastInsertId().toLongLong();",
            f"{indent}query.prepare(\"INSERT INTO {j.link_table} (`RefMainJournalId`, `{j.link_column}`) \"",
            f"{indent}              \"VALUES (:RefMainJournalId, :{j.link_column})\");",
            f'{indent}query.bindValue(":RefMainJournalId", journalId).bindValue(":{j.link_column}", {id_member}).exec();',
        ]
        return lines

    def journal_entry(self, condition, id_member=None, time_placeholder="createdAt"):
        """A journal entry and its link row for a save, unless condition is false."""
        return [
            "    long long journalId = 0;",
            f"    const bool journaled = {condition};",
            "    if (journaled) {",
            *self.journal_write("        ", id_member, time_placeholder),
            "    }",
        ]

    def journal_entry_of_removal(self, id_member):
        """A journal entry and its link row for a hard removal, unless a DBSync guard is held."""
        return [
            "    if (!in_dbsync()) {",
            "        long long journalId = 0;",
            "        const QDateTime& now = time;",
            *self.journal_write("        ", id_member),
            "    }",
        ]

    def auto_time_sets(self, columns, kinds, bit=None):
        """Columns of the given auto_time kinds take the current time unless set."""
        bit = bit or self.bit
        out = []
        for c in columns:
            if c.auto_time in kinds:
                out += [f"    if (!(m_dirty & {bit(c)}))", f"        set{c.name}(now);"]
        return out

    def required_checks(self, columns, mask="m_dirty", bit=None):
        """A new record must have set every required column."""
        bit = bit or self.bit
        out = []
        for c in columns:
            # A required key is the key check's, with its own message.
            if c.required and not c.key:
                out.append(f"    if (!({mask} & {bit(c)}))")
                out.append(f"        Records::missing_field_value({cpp_string(self.name)}, {cpp_string(c.name)});")
        return out

    @staticmethod
    def bind_members(columns):
        return [f'    query.bindValue(":{c.name}", m_{c.name});' for c in columns]

    def take_assigned_key(self, k, skipped="query.numRowsAffected() == 0"):
        """After an insert without a key: the key SQLite assigned, or nothing
        when the row was skipped. The key is read in 64 bits; one the key
        column cannot hold throws, and the save's transaction rolls back."""
        return indented(block(f"""
            if (!keyGiven) {{
                if ({skipped}) {{
                    // SQLite skipped the row (INSERT OR IGNORE): nothing was created,
                    // and the connection's last id names some other row.
                    transaction.commit();
                    return;
                }}
                m_{k.name} = Records::assigned_key<{cpp.base_type(k)}>(query.lastInsertId(), {cpp_string(self.name)});
            }}
            """))

    def commit_record(self, key, created, updated, removed):
        """The commit record of this change, queued for the commit callbacks."""
        flags = ", ".join((created, updated, removed))
        return [
            f"    Internal::Transaction::add_commited_record(std::make_unique<internal::{self.name}::ObjectCommitInfo>(",
            f"        {key}, {flags}));",
        ]

    def source_save(self):
        """save(): an insert of a new record, an update of a stored one's dirty columns."""
        n = self.name
        out = [f"void {n}::save(SaveType saveType)", "{", f"    ObjectView<{n}> view(this);", f"    ObjectView<const {n}> constView(this);"]
        out.append("    if (!m_persisted) {")
        out += indented(self.save_insert())
        out += ["    }", ""]
        out += self.save_update()
        out += ["}", ""]
        return out

    def save_opening(self, creating):
        """The callbacks before a save, its transaction and snapshot, the
        statement and the automatic times."""
        event, stamped = ("create", ("create", "update")) if creating else ("update", ("update",))
        j = self.t.journal
        journaled = j and (j.on_create if creating else j.on_update)
        out = self.run_callbacks("before_save", "view") + self.run_callbacks(f"before_{event}", "view")
        if not creating:
            out += ["    if (m_dirty == 0)", "        return;"]
        out.append("    const SaveCallbackInfo before(m_dirty);")
        out += self.run_callbacks("validate_before", "constView, before")
        out.append("")
        out.append(f'    Transaction transaction("db_{self.name}_save_{event}");')
        out.append(f"    Internal::Transaction::record_snapshot(this, {'true' if creating else 'false'}, m_dirty);")
        out.append(f"    SqlQuery query({self.tag('save')});")
        if any(c.auto_time in stamped for c in self.cols) or journaled:
            out.append("    const QDateTime now = QDateTime::currentDateTimeUtc();")
        out += self.auto_time_sets(self.cols, stamped)
        return out

    def save_closing(self, creating):
        """The journal entry, the callbacks after a save, the commit record and the commit."""
        event = "create" if creating else "update"
        j = self.t.journal
        journaled = j and (j.on_create if creating else j.on_update)
        # The entry of a creation names its time :CreatedAt, those of an
        # update and a removal :createdAt.
        placeholder = "CreatedAt" if creating else "createdAt"
        out = self.journal_entry("!in_dbsync()", time_placeholder=placeholder) if journaled else []
        if self.t.save_step:
            out.append(f"    {self.t.save_step}();")
        out += self.run_callbacks("validate_after", "constView, written")
        out += self.run_callbacks(f"after_{event}", "view, written")
        out += self.run_callbacks("after_save", "view, written")
        flags = ("true", "false", "false") if creating else ("false", "true", "false")
        out += self.commit_record(self.commit_key_value(), *flags)
        if journaled:
            out += self.journal_commit("    ")
        out.append("    transaction.commit();")
        return out

    def save_insert(self):
        """The insert of a new record: every column, the key unless SQLite assigns it."""
        out = self.save_opening(creating=True)
        if not self.assigned_key:
            bits = " | ".join(self.bit(k) for k in self.key)
            out.append(f"    if ((m_dirty & ({bits})) != ({bits}))")
            out.append('        throw BaseError("Missing primary key field values during save");')
        out += self.required_checks(self.cols)
        out.append("")
        out.append('    QString sql = saveType == SaveType::InsertOrIgnore ? "INSERT OR IGNORE" : "INSERT";')
        if self.assigned_key:
            k = self.key[0]
            out.append(f"    const bool keyGiven = (m_dirty & {self.bit(k)}) != 0;")
            out.append("    sql += keyGiven")
            out.append(f"               ? {sql_literal(self.insert_statement(True), 21)}")
            out.append(f"               : {sql_literal(self.insert_statement(False), 21)};")
            out.append("    query.prepare(sql);")
            out.append("    if (keyGiven)")
            out.append(f'        query.bindValue(":{k.name}", m_{k.name});')
            out += self.bind_members(c for c in self.cols if not c.key)
        else:
            out.append(f"    sql += {sql_literal(self.insert_statement(True), 15)};")
            out.append("    query.prepare(sql);")
            out += self.bind_members(self.cols)
        out.append("    query.exec();")
        if self.assigned_key:
            out += self.take_assigned_key(self.key[0])
        out += ["    const SaveCallbackInfo written(m_dirty);", "    m_dirty = 0;", "    m_persisted = true;"]
        out += self.save_closing(creating=True)
        out.append("    return;")
        return out

    def save_update(self):
        """The update of a stored record: only its dirty columns, nothing when none is."""
        out = self.save_opening(creating=False)
        out.append("")
        out.append(f'    std::string sql = "UPDATE {quote(self.name)} SET";')
        out += indented(block("""
                const char* separator = "";
                const struct
                {
                    quint32 bit;
                    const char* assignment;
                } assignments[] = {
            """))
        out += [f"        {{{self.bit(c)}, {cpp_string(self.update_assignment(c))}}}," for c in self.cols]
        out += indented(block("""
            };
            for (const auto& column : assignments) {
                if (m_dirty & column.bit) {
                    sql += separator;
                    sql += column.assignment;
                    separator = ",";
                }
            }
            """))
        key_match = " and ".join(f"{quote(k.name)} = :{k.name}" for k in self.key)
        out.append(f'    sql += " WHERE {key_match}";')
        out.append("    query.prepare(QString::fromStdString(sql));")
        out += self.bind_members(self.key)
        for c in self.cols:
            if not c.key:
                out += [f"    if (m_dirty & {self.bit(c)})", f'        query.bindValue(":{c.name}", m_{c.name});']
        out += ["    query.exec();", "    const SaveCallbackInfo written(m_dirty);", "    m_dirty = 0;"]
        out += self.save_closing(creating=False)
        return out

    def journal_commit(self, indent):
        created = "true" if self.t.journal.commit_created else "false"
        return [
            f"{indent}if (journaled)",
            f"{indent}    Internal::Transaction::add_commited_record(",
            f"{indent}        std::make_unique<internal::MainJournal::ObjectCommitInfo>(journalId, {created}, false, false));",
        ]

    def remove_by_mode(self, soft_delete):
        """remove(mode): checks, then the hard (or soft) removal in its own transaction."""
        n = self.name
        out = [f"void {n}::remove(RemoveMode mode)", "{", "    Records::check_removable(m_persisted);"]
        if soft_delete:
            out.append("    if (mode == RemoveMode::SOFT) {")
            out += indented(self.removal_in_transaction("soft"))
            out += ["        return;", "    }"]
        else:
            out += ["    if (mode == RemoveMode::SOFT)", "        Records::soft_remove_not_supported();"]
        out += ["    if (mode != RemoveMode::HARD)", "        Records::unknown_remove_mode();"]
        out += self.removal_in_transaction("hard")
        out += ["}", ""]
        return out

    def removal_in_transaction(self, mode):
        return [
            f'    Transaction transaction("db_{self.name}_remove_{mode}");',
            "    ForeignKey foreignKeys(false);",
            f"    remove_{mode}(*this, QDateTime::currentDateTimeUtc());",
            "    transaction.commit();",
        ]

    def source_remove(self):
        n = self.name
        t = self.t
        j = t.journal
        out = []
        out += self.remove_by_mode(soft_delete=False)
        out.append(f"void {n}::remove_hard({n}& record, QDateTime time)")
        out.append("{")
        out.append(f"    ObjectView<const {n}> view(&record);")
        out += self.run_callbacks("before_remove", "view, RemoveMode::HARD, time")
        cascade = self.s.cascade(t)
        if cascade:
            out.append("")
            out.append("    // Dependants first, kind after kind.")
            for child, fk in cascade:
                if fk.cascade_via_association:
                    out.append("    {")
                    out.append(
                        f"        auto dependants = {child.name}::getAllVia{fk.relation}Association("
                        f"record.m_{self.key[0].name}, Flags(Flag::IncludeDeleted));"
                    )
                    out.append("        while (auto child = dependants.next())")
                    out.append(f"            {child.name}::remove_hard(*child, time);")
                    out.append("    }")
                    continue
                out.append(f"    record.{self.reverse_accessor_names(child, fk)[-1]}(")
                out.append(
                    f"        [&time](std::unique_ptr<{child.name}> child) {{ {child.name}::remove_hard(*child, time); }},"
                )
                out.append("        Flags(Flag::IncludeDeleted));")
        links = self.s.journal_links(t)
        if links:
            out.append("")
            out.append("    // The entry's link rows first; the rows they name stay.")
            for link in links:
                out.append(f"    record.getAll{link.journal_link_for}List(")
                out.append(f"        [&time](std::unique_ptr<{link.name}> link) {{ {link.name}::remove_hard(*link, time); }},")
                out.append("        Flags(Flag::IncludeDeleted));")
        out.append("")
        out.append("    Internal::Transaction::record_snapshot(&record, false, record.m_dirty);")
        out.append(f"    SqlQuery query({self.tag('remove(HARD)')});")
        out.append("    query.prepare(kRemoveSql);")
        for k in self.key:
            out.append(f'    query.bindValue(":{k.name}", record.m_{k.name});')
        out.append("    query.exec();")
        if j and j.on_remove:
            out += self.journal_entry_of_removal(f"record.m_{self.key[0].name}")
        out += self.commit_record(self.commit_key_value("record"), "false", "false", "true")
        out += self.run_callbacks("after_remove", "view, RemoveMode::HARD, time")
        out.append("}")
        out.append("")
        return out

    # The callback lists live in DB::internal::<Record>; a record's own source
    # reaches them through this alias.
    callback_scope = "callbacks::"

    def source_callbacks(self):
        """add_callback_<event> of every event: appends to the event's list."""
        out = []
        for event, alias, _ in self.callback_types():
            out += block(f"""
                void {self.name}::add_callback_{event}({alias} callback)
                {{
                    {self.callback_scope}callbacks_{event}.push_back(std::move(callback));
                }}
                """)
            out.append("")
        return out

    def callback_lists(self, declared):
        """The record's callback lists: extern declarations, or their definitions."""
        prefix = "extern " if declared else ""
        return [
            f"{prefix}std::vector<::DB::{self.name}::{alias}> callbacks_{event};"
            for event, alias, _ in self.callback_types()
        ]

    def header_callback_registration(self):
        """The static add_callback_<event> declarations of the class."""
        lines = [f"    static void add_callback_{event}({alias} callback);" for event, alias, _ in self.callback_types()]
        return lines + [""]

    @staticmethod
    def commit_info_class(comment, key_type):
        """The record's commit record class, keyed by key_type."""
        return [comment] + block(f"""
            class ObjectCommitInfo : public ::DB::Internal::Transaction::KeyedObjectCommitInfo<{key_type}>
            {{
            public:
                using KeyedObjectCommitInfo::KeyedObjectCommitInfo;
                void call_before_commit() const override;
                void call_after_commit() const override;
            }};
            """) + [""]

    # ----------------------------------------------------------------- builder
    def builder_select_items(self):
        return [f"{quote(self.name)}.{quote(c.name)}" for c in self.cols]

    def builder_left_joins(self):
        return []

    def builder_inner_joins(self):
        return []

    def builder_table(self):
        return self.name

    def builder_columns(self):
        """(qualified column, column) of every Field value, in Field order."""
        return [(f"{quote(self.name)}.{quote(c.name)}", c) for c in self.cols]

    def builder_soft_delete(self):
        return self.t.soft_delete

    def builder_initial_conditions(self):
        return []

    def source_builder(self):
        """The builder's state (its tables, joins and initial conditions), its
        columns, and its members, which hand the work to that state."""
        n = self.name
        b = n + "QueryBuilder"

        def strings(items):
            return "{" + ", ".join(cpp_string(item) for item in items) + "}"

        soft = quote(self.builder_table()) + ".`IsDeleted` = 0" if self.builder_soft_delete() else ""
        columns = [f"    {{{cpp_string(q)}, &{cpp.traits(c)}::toSqlLiteral}}," for q, c in self.builder_columns()]
        out = block(f"""
            class {b}::Private : public Records::QueryBuilderState
            {{
            public:
                Private()
                    : QueryBuilderState({strings(self.builder_select_items())},
                                        {cpp_string(quote(self.builder_table()))},
                                        {strings(self.builder_inner_joins())},
                                        {strings(self.builder_left_joins())},
                                        {strings(self.builder_initial_conditions())},
                                        {cpp_string(soft)})
                {{
                }}

                RowLoader<{n}> loader = {n}::queryResultLoader();
            }};

            namespace {{

            const Records::BuilderColumn kBuilderColumns[] = {{
            """)
        out += columns
        out += block(f"""
            }};

            // The column a Field names, or none for a value outside the record.
            const Records::BuilderColumn* builderColumn({b}::Field field)
            {{
                const auto index = static_cast<std::size_t>(field);
                return index < std::size(kBuilderColumns) ? &kBuilderColumns[index] : nullptr;
            }}

            }} // namespace

            {b}::{b}() : d(std::make_unique<Private>()) {{}}
            {b}::{b}(const {b}& other) : d(other.d ? std::make_unique<Private>(*other.d) : nullptr) {{}}
            {b}& {b}::operator=(const {b}& other)
            {{
                if (this != &other)
                    d = other.d ? std::make_unique<Private>(*other.d) : nullptr;
                return *this;
            }}
            {b}::{b}({b}&& other) noexcept = default;
            {b}& {b}::operator=({b}&& other) noexcept = default;
            {b}::~{b}() = default;
            """) + [""]
        for name, params, _, body in BUILDER_OPERATIONS:
            out += [f"void {b}::{name}(Private& d, {params})", "{", f"    {body}", "}", ""]
        out += block(f"""
            std::string {b}::to_from_where_order_sql() const
            {{
                return d->from_where_order_sql();
            }}

            std::string {b}::to_sql() const
            {{
                return d->select_sql();
            }}

            int {b}::count() const
            {{
                return d->count({cpp_string(f'DB::{n}::QueryBuilder::count')});
            }}

            PreparedQuery<{n}> {b}::prepare() const
            {{
                return PreparedQuery<{n}>(QString::fromStdString(to_sql()), d->loader);
            }}

            QueryResult<{n}> {b}::exec() const
            {{
                return prepare().exec();
            }}
            """) + [""]
        return out


def generate(tables):
    """{file base name: (header text, source text)} for every generated record."""
    schema = Schema(tables)
    result = {}
    import inheritance

    for table in tables:
        if not table.record:
            continue
        if table.abstract:
            record = inheritance.AbstractRecord(table, schema)
        elif table.base:
            record = inheritance.ConcreteRecord(table, schema)
        else:
            record = Record(table, schema)
        result[file_base(table)] = (record.header(), record.source())
    return result
