"""Writes one header and one source per record from the table descriptions.

The generated code follows one pattern for every record; what differs
between records comes from the description alone. Where the pattern has a
rule (the setter rule, the row rule, the save steps), it is written once here.
"""

import os

import cpp
from cpp import cpp_string, lower_first, quote
from model import BOOL, DATETIME, ENUM, INT, INT64

PAD_FIND = " " * 23  # continuation lines of findByPk / findNext statements
PAD_ALL = " " * 24  # continuation lines of getAll statements


def file_base(table):
    return table.name.lower()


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
        # A single integer key that SQLite can assign on insertion.
        self.rowid_key = self.single_key and self.key[0].kind in (INT, INT64)
        self.header_lines = []
        self.source_lines = []

    # ----------------------------------------------------------------- helpers
    def tag(self, operation):
        return cpp_string(f"DB::{self.name}::{operation}")

    def key_params(self):
        return ", ".join(f"{cpp.param(k)} {lower_first(k.name)}" for k in self.key)

    def key_args(self, prefix=""):
        return ", ".join(prefix + lower_first(k.name) for k in self.key)

    def key_members(self, obj="", arrow="."):
        return ", ".join(f"{obj}{arrow if obj else ''}m_{k.name}" for k in self.key)

    def bit(self, column):
        return f"0x{1 << self.cols.index(column):x}u"

    def field_enum(self, column):
        return f"{self.cls}::Field::{column.name}"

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

    def json_name(self, column):
        return column.name

    def index_name(self, column):
        """Index finders of a foreign key are named after the relation (getAllViaIndexDoor)."""
        return column.relation if column.references else column.name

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
        out.append("")
        out.append("namespace DB {")
        out.append("")
        for e in self.t.enums:
            out.append("template <>")
            out.append(f"struct TypeTraits<{e.name}> : EnumTypeTraits<{e.name}>")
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

    def header_class(self):
        t = self.t
        n = self.name
        out = []
        out.append(f"class {n} : public Object")
        out.append("{")
        out.append("    Q_OBJECT")
        out.append("")
        out.append("public:")
        out += self.header_nested_types(field_comment=True)
        out.append(f"    {n}();")
        out.append(f"    {n}(const {n}& other);")
        out.append(f"    {n}& operator=(const {n}& other);")
        out.append(f"    ~{n}() override;")
        out.append("")
        out.append(f"    static std::unique_ptr<{n}> create();")
        out.append(f"    {n}* m_clone() const override;")
        out.append(f"    std::unique_ptr<{n}> clone() const {{ return std::unique_ptr<{n}>(m_clone()); }}")
        out.append("")
        out.append(f"    {n}Pk getPk() const;")
        out.append(f"    operator {n}Pk() const {{ return getPk(); }}")
        out.append("    QJsonValue getPkAsJson() const;")
        out.append("")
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
        for event, alias, _ in self.callback_types():
            out.append(f"    static void add_callback_{event}({alias} callback);")
        out.append("")
        if t.handwritten:
            out.append(f"    // Hand-written members (db/records/tables/{file_base(t)}.cpp).")
            out += ["    " + d for d in t.handwritten]
            out.append("")
        out.append("private:")
        out.append(f"    friend class {n}QueryBuilder;")
        out.append(f"    static std::unique_ptr<{n}> readRow(SqlQuery& query, const char* errorText, const char* lifeCycleText);")
        out.append(f"    static RowLoader<{n}> getAllLoader();")
        out.append(f"    static RowLoader<{n}> queryResultLoader();")
        out.append("")
        out.append("    bool m_persisted = false;")
        out.append("    quint32 m_dirty = 0;")
        for c in self.cols:
            init = cpp.initializer(c)
            out.append(f"    {cpp.value_type(c)} m_{c.name}" + (f" = {init};" if init else ";"))
        out.append("};")
        out.append("")
        return out

    def header_column(self, c):
        out = []
        out.append(f"    {cpp.value_type(c)} get{c.name}() const {{ return m_{c.name}; }}")
        out.append(f"    QJsonValue get{c.name}AsJson() const;")
        if self.t.dirty_accessors:
            out.append(f"    bool dirty{c.name}() const {{ return (m_dirty & {self.bit(c)}) != 0; }}")
            if not c.read_only:
                out.append(f"    void dirty{c.name}(bool dirty);")
        if not c.read_only:
            out.append(f"    void set{c.name}({cpp.param(c)} value);")
            out.append(f"    void set{c.name}FromJson(const QJsonValue& value);")
        out.append("")
        return out

    def parent_of(self, c):
        return self.s.tables[c.references]

    def relation_names(self, c):
        """Accessor stems of a foreign key: the relation, and for journal links its alias."""
        names = [c.relation]
        if self.link and c.relation.startswith("Ref"):
            names.append(c.relation[3:])
        return names

    def header_nested_types(self, field_comment):
        """Field, SaveCallbackInfo, CommitCallbackInfo and the callback types."""
        n = self.name
        out = []
        if field_comment:
            out.append("    // Columns by their position in declaration order, for the query builder.")
        out.append("    enum class Field")
        out.append("    {")
        out += [f"        {c.name} = {i}," for i, c in enumerate(self.cols)]
        out.append("    };")
        out.append("")
        if field_comment:
            out.append("    // The columns a save writes (or wrote), from the dirty mask.")
        out.append("    struct SaveCallbackInfo")
        out.append("    {")
        out.append("        explicit SaveCallbackInfo(quint32 mask);")
        out += [f"        bool {c.name} : 1;" for c in self.cols]
        out.append("    };")
        out.append("")
        out.append("    struct CommitCallbackInfo")
        out.append("    {")
        for k in self.key:
            out.append(f"        {cpp.value_type(k)} {k.name};")
        out.append("        bool created;")
        out.append("        bool updated;")
        out.append("        bool removed;")
        out.append("")
        out.append(f"        {n}Pk getPk() const {{ return {n}Pk({', '.join(k.name for k in self.key)}); }}")
        out.append("    };")
        out.append("")
        for _, alias, typ in self.callback_types():
            if typ:
                out.append(f"    using {alias} = {typ};")
        out.append(f"    using Callback = std::function<void(std::unique_ptr<{n}>)>;")
        out.append("")
        return out

    def header_relations(self):
        out = []
        for c in self.cols:
            if not c.references:
                continue
            p = self.parent_of(c)
            if not self.s.has_record(p):
                continue
            ppk = p.name + "Pk"
            for rel in self.relation_names(c):
                out.append(f"    std::unique_ptr<{p.name}> get{rel}(Flags flags = Flags()) const;")
                out.append(f"    {ppk} get{rel}Pk() const;")
                out.append(f"    QJsonValue get{rel}PkAsJson() const;")
                out.append(f"    void set{rel}Pk(const {ppk}& key);")
                if p.key_has_json:
                    out.append(f"    void set{rel}PkFromJson(const QJsonValue& value);")
            find_rel = self.relation_names(c)[-1]
            out.append(f"    static std::unique_ptr<{self.name}> findBy{find_rel}(const {ppk}& key, Flags flags = Flags());")
            out.append(
                f"    static QueryResult<{self.name}> getAllVia{c.relation}Association({cpp.param(c)} value, Flags flags = Flags());"
            )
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

    def header_finders(self):
        n = self.name
        out = []
        out.append(f"    static std::unique_ptr<{n}> findByPk({self.key_params()}, Flags flags = Flags());")
        out.append(f"    static std::unique_ptr<{n}> findByPk(const QJsonObject& object, Flags flags = Flags());")
        out.append(f"    static std::unique_ptr<{n}> findByPk(const {n}Pk& key, Flags flags = Flags());")
        out.append(f"    static std::unique_ptr<{n}> findNextByPk({self.key_params()});")
        out.append(f"    static std::unique_ptr<{n}> findNextByPk(const {n}Pk& key);")
        out.append(f"    static std::unique_ptr<{n}> findNext();")
        out.append(f"    static {n}Pk getMinimumPk();")
        out.append(f"    static {n}Pk getMaximumPk();")
        if not self.single_key:
            k0 = self.key[0]
            out.append(f"    static {n}Pk getMinimumPk({cpp.param(k0)} {lower_first(k0.name)});")
            out.append(f"    static {n}Pk getMaximumPk({cpp.param(k0)} {lower_first(k0.name)});")
        out.append("    static long long getRecordsCount();")
        out.append("    static void getAll(const Callback& callback, const std::vector<OrderByField>& orderBy, int limit,")
        out.append("                       int offset, Flags flags = Flags());")
        out.append("    static void getAll(const Callback& callback, Flags flags = Flags());")
        out.append(
            f"    static QueryResult<{n}> getAll(const std::vector<OrderByField>& orderBy, int limit, int offset, Flags flags = Flags());"
        )
        for c in self.cols:
            if c.unique:
                out.append(f"    static std::unique_ptr<{n}> getRecordViaIndex{self.index_name(c)}({cpp.param(c)} value, Flags flags = Flags());")
            elif c.index:
                out.append(f"    static QueryResult<{n}> getAllViaIndex{self.index_name(c)}({cpp.param(c)} value, Flags flags = Flags());")
                out.append(
                    f"    static void getAllViaIndex{self.index_name(c)}({cpp.param(c)} value, const Callback& callback, Flags flags = Flags());"
                )
        out.append("")
        return out

    def header_builder(self):
        n = self.name
        b = n + "QueryBuilder"
        out = []
        out.append(f"// Builds one SELECT over {n}; values reach the text only as SQL literals.")
        out.append(f"class {b}")
        out.append("{")
        out.append("public:")
        out.append("    class Private;")
        out.append(f"    using Field = {n}::Field;")
        out.append("")
        out.append(f"    {b}();")
        out.append(f"    {b}(const {b}& other);")
        out.append(f"    {b}& operator=(const {b}& other);")
        out.append(f"    {b}({b}&& other) noexcept;")
        out.append(f"    {b}& operator=({b}&& other) noexcept;")
        out.append(f"    ~{b}();")
        out.append("")
        ops = [
            ("where_eq", "bool negate, Field field, const QVariant& value", "negate, field, value"),
            ("where_greater_eq", "Field field, const QVariant& value", "field, value"),
            ("where_greater_than", "Field field, const QVariant& value", "field, value"),
            ("where_less_eq", "Field field, const QVariant& value", "field, value"),
            ("where_less_than", "Field field, const QVariant& value", "field, value"),
            ("where_in", "bool negate, Field field, const std::vector<QVariant>& values", "negate, field, values"),
            ("where_is_null", "bool negate, Field field", "negate, field"),
            ("where_raw", "const std::string& condition", "condition"),
            ("order", "Field field, DB::order direction", "field, direction"),
            ("limit", "int n", "n"),
            ("offset", "int m", "m"),
            ("flags", "Flags added", "added"),
            ("include_deleted", "bool include", "include"),
        ]
        out.append("    // The building operations on a builder's state.")
        for name, params, _ in ops:
            out.append(f"    static void {name}(Private& d, {params});")
        out.append("")
        out.append("    // Chained forms: on a temporary they hand the state on, on a named")
        out.append("    // builder they change it in place.")
        for name, params, args in ops:
            out.append(f"    {b} {name}({params}) &&")
            out.append("    {")
            out.append(f"        {name}(*d, {args});")
            out.append("        return std::move(*this);")
            out.append("    }")
            out.append(f"    {b}& {name}({params}) &")
            out.append("    {")
            out.append(f"        {name}(*d, {args});")
            out.append("        return *this;")
            out.append("    }")
        out.append("")
        out.append("    std::string to_from_where_order_sql() const;")
        out.append("    std::string to_sql() const;")
        out.append("    int count() const;")
        out.append(f"    PreparedQuery<{n}> prepare() const;")
        out.append(f"    QueryResult<{n}> exec() const;")
        out.append("")
        out.append("private:")
        out.append("    std::unique_ptr<Private> d;")
        out.append("};")
        out.append("")
        return out

    def header_internal(self):
        n = self.name
        out = []
        out.append(f"namespace DB::internal::{n} {{")
        out.append("")
        for event, alias, _ in self.callback_types():
            out.append(f"extern std::vector<::DB::{n}::{alias}> callbacks_{event};")
        out.append("")
        out.append("// The commit record of a stored change of one row.")
        out.append(
            f"class ObjectCommitInfo : public ::DB::Internal::Transaction::KeyedObjectCommitInfo<{self.commit_key_type()}>"
        )
        out.append("{")
        out.append("public:")
        out.append("    using KeyedObjectCommitInfo::KeyedObjectCommitInfo;")
        out.append("    void call_before_commit() const override;")
        out.append("    void call_after_commit() const override;")
        out.append("};")
        out.append("")
        out.append(f"}} // namespace DB::internal::{n}")
        return out

    # ------------------------------------------------------------------ source
    def source(self):
        t = self.t
        n = self.name
        s = []
        s.append(f'#include "db/records/{file_base(t)}.h"')
        s.append("")
        includes = {'"db/common.h"', '"db/guards.h"', '"db/records/support.h"', '"db/sqlquery.h"'}
        for child, _ in self.s.children(t):
            includes.add(f'"db/records/{file_base(child)}.h"')
        for link in self.s.journal_links(t):
            includes.add(f'"db/records/{file_base(link)}.h"')
        if t.journal:
            includes.add('"db/records/mainjournal.h"')
        for inc in sorted(includes):
            s.append("#include " + inc)
        s.append("")
        s.append("#include <QJsonObject>")
        s.append("")
        s.append("#include <stdexcept>")
        s.append("#include <utility>")
        s.append("")
        s.append(f"namespace DB::internal::{n} {{")
        s.append("")
        for event, alias, _ in self.callback_types():
            s.append(f"std::vector<::DB::{n}::{alias}> callbacks_{event};")
        s.append("")
        s += self.source_commit_info()
        s.append(f"}} // namespace DB::internal::{n}")
        s.append("")
        s.append("namespace DB {")
        s.append("")
        s.append(f"namespace callbacks = internal::{n};")
        s.append("")
        s += self.source_statements()
        s += self.source_key()
        s += self.source_lifecycle()
        for c in self.cols:
            s += self.source_column(c)
        s += self.source_relations()
        s += self.source_json()
        s += self.source_rows()
        s += self.source_finders()
        s += self.source_save()
        s += self.source_remove()
        s += self.source_callbacks()
        s += self.source_builder()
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
        out = ["namespace {", ""]
        out += self.statement("kFindByPkSql", f"SELECT {sel}\n{PAD_FIND}FROM {qn}\n{PAD_FIND}WHERE {key_where}")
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
        out += self.statement("kMinimumPkSql", f"SELECT {ks} FROM {qn} ORDER BY {order_asc} LIMIT 1")
        out += self.statement("kMaximumPkSql", f"SELECT {ks} FROM {qn} ORDER BY {order_desc} LIMIT 1")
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
        for c in self.cols:
            if c.unique or c.index:
                out += self.statement(f"kIndex{c.name}Sql", f"SELECT {ks} FROM {qn} WHERE {quote(c.name)} = :{c.name}")
            if c.references and self.s.has_record(self.parent_of(c)):
                out += self.statement(f"kFindBy{c.relation}Sql", f"SELECT {ks} FROM {qn} WHERE {quote(c.name)} = :Id")
        out.append("")
        out += self.get_all_sql_function(self.cols)
        out.append("} // namespace")
        out.append("")
        return out

    def get_all_sql_function(self, columns, soft_condition=None, takes_flags=False):
        """kOrderColumns and getAllSql() of a source file's anonymous namespace.

        soft_condition is appended unless the flags ask for soft-deleted rows;
        takes_flags gives the function its flags argument even without one.
        """
        n = self.name
        out = []
        out.append("struct OrderColumn")
        out.append("{")
        out.append("    const char* name;")
        out.append("    const char* ascending;")
        out.append("    const char* descending;")
        out.append("};")
        out.append("")
        out.append("const OrderColumn kOrderColumns[] = {")
        for c in columns:
            q = quote(c.name)
            out.append(f"    {{{cpp_string(c.name)}, {cpp_string(' ' + q + ' ASC')}, {cpp_string(' ' + q + ' DESC')}}},")
        out.append("};")
        out.append("")
        out.append("// The getAll statement with its ordering and paging; throws before anything")
        out.append("// runs when an ordering names no column.")
        if soft_condition:
            out.append("QString getAllSql(const std::vector<OrderByField>& orderBy, int limit, Flags flags)")
        elif takes_flags:
            out.append("QString getAllSql(const std::vector<OrderByField>& orderBy, int limit, Flags)")
        else:
            out.append("QString getAllSql(const std::vector<OrderByField>& orderBy, int limit)")
        out.append("{")
        out.append("    std::string sql = kGetAllSql;")
        if soft_condition:
            out.append("    if (!flags.test(Flag::IncludeDeleted))")
            out.append(f"        sql += {cpp_string(soft_condition)};")
        out.append("    for (std::size_t i = 0; i < orderBy.size(); ++i) {")
        out.append("        const OrderColumn* column = nullptr;")
        out.append("        for (const auto& candidate : kOrderColumns) {")
        out.append("            if (orderBy[i].field == candidate.name)")
        out.append("                column = &candidate;")
        out.append("        }")
        out.append("        if (!column)")
        out.append(f"            Records::invalid_order_by_field({cpp_string(n)}, orderBy[i].field);")
        out.append('        sql += i == 0 ? " ORDER BY" : ",";')
        out.append("        sql += is_ascending(orderBy[i].direction) ? column->ascending : column->descending;")
        out.append("    }")
        out.append("    if (limit >= 0)")
        out.append('        sql += " LIMIT :limit OFFSET :offset";')
        out.append("    return QString::fromStdString(sql);")
        out.append("}")
        out.append("")
        return out

    def source_key(self):
        t = self.t
        n = self.name
        out = []
        if t.key_has_json:
            k = self.key[0]
            out.append(f"std::unique_ptr<{n}> {n}Pk::findByPk(Flags flags) const")
            out.append("{")
            out.append(f"    return {n}::findByPk(*this, flags);")
            out.append("}")
            out.append("")
            out.append(f"QJsonObject {n}Pk::asJson() const")
            out.append("{")
            out.append(f"    return QJsonObject{{{{{cpp_string(k.name)}, Records::to_json({k.name})}}}};")
            out.append("}")
            out.append("")
            out.append(f"{n}Pk {n}Pk::fromJson(const QJsonValue& value)")
            out.append("{")
            out.append("    const QJsonObject object = common::getObject(value);")
            out.append(f"    {n}Pk key;")
            out.append(f"    if (object.contains({cpp_string(k.name)}))")
            conv = "json_to_int64" if k.kind == INT64 else "json_to_int"
            out.append(f"        key.{k.name} = Records::{conv}(object.value({cpp_string(k.name)}));")
            out.append("    return key;")
            out.append("}")
            out.append("")
            out.append(f"QDebug operator<<(QDebug debug, const {n}Pk& key)")
            out.append("{")
            out.append("    QDebugStateSaver saver(debug);")
            out.append(f'    debug.noquote() << QStringLiteral("DB::{n}Pk(%1)").arg(key.{k.name});')
            out.append("    return debug;")
            out.append("}")
            out.append("")
            out.append(f"QDebug operator<<(QDebug debug, const {n}Pk* key)")
            out.append("{")
            out.append("    if (!key) {")
            out.append("        QDebugStateSaver saver(debug);")
            out.append(f'        debug.noquote() << "DB::{n}Pk(null)";')
            out.append("        return debug;")
            out.append("    }")
            out.append("    return debug << *key;")
            out.append("}")
            out.append("")
            out.append(f"QDebug operator<<(QDebug debug, const optional<{n}Pk>& key)")
            out.append("{")
            out.append("    return debug << (key ? &*key : nullptr);")
            out.append("}")
            out.append("")
        return out

    def copy_operations(self):
        """The copy constructor and copy assignment: the bookkeeping and every
        column; the QObject part is fresh."""
        n = self.name
        out = []
        out.append(f"{n}::{n}(const {n}& other)")
        inits = ["Object(other)", "m_persisted(other.m_persisted)", "m_dirty(other.m_dirty)"]
        inits += [f"m_{c.name}(other.m_{c.name})" for c in self.cols]
        out.append("    : " + ",\n      ".join(inits))
        out.append("{")
        out.append("}")
        out.append("")
        out.append(f"{n}& {n}::operator=(const {n}& other)")
        out.append("{")
        out.append("    Object::operator=(other);")
        out.append("    m_persisted = other.m_persisted;")
        out.append("    m_dirty = other.m_dirty;")
        for c in self.cols:
            out.append(f"    m_{c.name} = other.m_{c.name};")
        out.append("    return *this;")
        out.append("}")
        out.append("")
        return out

    def source_lifecycle(self):
        n = self.name
        out = []
        out.append(f"{n}::{n}() = default;")
        out.append("")
        out += self.copy_operations()
        out.append(f"{n}::~{n}()")
        out.append("{")
        out.append(f'    Records::life_cycle("[DB::Object::LifeCycle {n}::~{n}]", this);')
        out.append("}")
        out.append("")
        out.append(f"std::unique_ptr<{n}> {n}::create()")
        out.append("{")
        out.append(f"    auto record = std::make_unique<{n}>();")
        out.append(f'    Records::life_cycle("[DB::Object::LifeCycle {n}::create()]", record.get());')
        out.append("    return record;")
        out.append("}")
        out.append("")
        out.append(f"{n}* {n}::m_clone() const")
        out.append("{")
        out.append(f"    auto* copy = new {n}(*this);")
        out.append(f'    Records::life_cycle("[DB::Object::LifeCycle {n}::clone()]", copy);')
        out.append("    return copy;")
        out.append("}")
        out.append("")
        out.append(f"{n}Pk {n}::getPk() const")
        out.append("{")
        out.append(f"    return {n}Pk({self.key_members()});")
        out.append("}")
        out.append("")
        out.append(f"QJsonValue {n}::getPkAsJson() const")
        out.append("{")
        out.append("    QJsonObject object;")
        for k in self.key:
            out.append(f"    object.insert({cpp_string(k.name)}, get{k.name}AsJson());")
        out.append("    return object;")
        out.append("}")
        out.append("")
        out.append(f"void {n}::restore_state(const Internal::Transaction::ObjectRestore& snapshot)")
        out.append("{")
        out.append("    const auto& state = static_cast<const Internal::Transaction::StateRestore&>(snapshot);")
        out.append("    m_persisted = state.persisted;")
        out.append("    m_dirty = state.dirtyMask;")
        out.append("}")
        out.append("")
        out.append(f"{n}::SaveCallbackInfo::SaveCallbackInfo(quint32 mask)")
        inits = [f"{c.name}((mask & {self.bit(c)}) != 0)" for c in self.cols]
        out.append("    : " + ",\n      ".join(inits))
        out.append("{")
        out.append("}")
        out.append("")
        return out

    def source_column(self, c):
        n = self.name
        out = []
        out.append(f"QJsonValue {n}::get{c.name}AsJson() const")
        out.append("{")
        if self.enum_nullable(c):
            out.append("    // 0 is what a row holds when the column was never set (the insert")
            out.append("    // writes it all the same): no enumerator, so JSON null keeps the row")
            out.append("    // readable.")
            out.append(f"    if (static_cast<int>(m_{c.name}) == 0)")
            out.append("        return QJsonValue(QJsonValue::Null);")
        out.append(f"    return {cpp.to_json(c, 'm_' + c.name)};")
        out.append("}")
        out.append("")
        if self.t.dirty_accessors and not c.read_only:
            out.append(f"void {n}::dirty{c.name}(bool dirty)")
            out.append("{")
            out.append("    if (dirty)")
            out.append(f"        m_dirty |= {self.bit(c)};")
            out.append("    else")
            out.append(f"        m_dirty &= ~{self.bit(c)};")
            out.append("}")
            out.append("")
        if c.read_only:
            return out
        out.append(f"void {n}::set{c.name}({cpp.param(c)} value)")
        out.append("{")
        if c.key:
            out.append("    if (m_persisted)")
            out.append(f"        throw PrimaryKeyModifiedError({cpp_string(n)}, {cpp_string(c.name)});")
            val = "value"
            if c.kind == DATETIME:
                out.append("    const QDateTime normalized = TypeTraits<QDateTime>::normalized(value);")
                val = "normalized"
            if c.not_null and cpp.is_nullable_value(c):
                out.append(f"    if ({cpp.null_test(c, val)})")
                out.append(f"        throw NotNullPropertyError({cpp_string(n)}, {cpp_string(c.name)});")
            out.append(f"    m_{c.name} = {val};")
        else:
            val = "value"
            if c.kind == DATETIME:
                out.append("    const QDateTime normalized = TypeTraits<QDateTime>::normalized(value);")
                val = "normalized"
            out.append(f"    if (m_persisted && Records::same(m_{c.name}, {val}))")
            out.append("        return;")
            if c.not_null and cpp.is_nullable_value(c):
                out.append(f"    if ({cpp.null_test(c, val)})")
                out.append(f"        throw NotNullPropertyError({cpp_string(n)}, {cpp_string(c.name)});")
            if c.kind == ENUM:
                if c.optional:
                    out.append(f"    if ({val})")
                    out.append(f"        enum_check(*{val});")
                else:
                    out.append(f"    enum_check({val});")
            out.append(f"    m_{c.name} = {val};")
        out.append(f"    m_dirty |= {self.bit(c)};")
        out.append("}")
        out.append("")
        out.append(f"void {n}::set{c.name}FromJson(const QJsonValue& value)")
        out.append("{")
        out.append(f"    set{c.name}({cpp.from_json(c, 'value')});")
        out.append("}")
        out.append("")
        return out

    def source_relations(self):
        n = self.name
        out = []
        for c in self.cols:
            if not c.references:
                continue
            p = self.parent_of(c)
            if not self.s.has_record(p):
                continue
            ppk = p.name + "Pk"
            pkey = p.key_columns[0]
            for rel in self.relation_names(c):
                out += self.forward_accessors(c, p, rel)
            find_rel = self.relation_names(c)[-1]
            out.append(f"std::unique_ptr<{n}> {n}::findBy{find_rel}(const {ppk}& key, Flags)")
            out.append("{")
            out.append("    // Every generated find-by-relation statement carries this tag.")
            out.append(f'    SqlQuery query("DB::DoorAssignment::findBy{find_rel}");')
            out.append(f'    query.prepare(kFindBy{c.relation}Sql).bindValue(":Id", key.{pkey.name}).exec();')
            out.append("    if (!query.hasRecords())")
            out.append("        return {};")
            out.append(f"    return findByPk({self.read_key_args()}, Flags());")
            out.append("}")
            out.append("")
            out += self.association(c)
        out += self.source_reverse_accessors()
        return out

    def forward_accessors(self, c, p, rel):
        """get<Relation>, its key forms and set<Relation>Pk of a foreign-key column."""
        n = self.name
        ppk = p.name + "Pk"
        pkey = p.key_columns[0]
        out = []
        out.append(f"std::unique_ptr<{p.name}> {n}::get{rel}(Flags flags) const")
        out.append("{")
        out.append(f"    return {p.name}::findByPk(m_{c.name}, flags);")
        out.append("}")
        out.append("")
        out.append(f"{ppk} {n}::get{rel}Pk() const")
        out.append("{")
        out.append(f"    return {ppk}(m_{c.name});")
        out.append("}")
        out.append("")
        out.append(f"QJsonValue {n}::get{rel}PkAsJson() const")
        out.append("{")
        out.append(f"    return QJsonObject{{{{{cpp_string(pkey.name)}, Records::to_json(m_{c.name})}}}};")
        out.append("}")
        out.append("")
        out.append(f"void {n}::set{rel}Pk(const {ppk}& key)")
        out.append("{")
        out.append(f"    set{c.name}(key.{pkey.name});")
        out.append("}")
        out.append("")
        if p.key_has_json:
            out.append(f"void {n}::set{rel}PkFromJson(const QJsonValue& value)")
            out.append("{")
            out.append(f"    set{rel}Pk({ppk}::fromJson(value));")
            out.append("}")
            out.append("")
        return out

    def association(self, c):
        """getAllVia<Relation>Association: the record's builder with one equality."""
        n = self.name
        out = []
        out.append(f"QueryResult<{n}> {n}::getAllVia{c.relation}Association({cpp.param(c)} value, Flags flags)")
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
        table = table or self.t
        return ", ".join(f"query.value<{cpp.value_type(k)}>({i})" for i, k in enumerate(table.key_columns))

    def reverse_accessor(self, child, fk, method):
        n = self.name
        out = []
        ks = ", ".join(quote(k.name) for k in child.key_columns)
        base = f"SELECT {ks} FROM {quote(child.name)} WHERE {quote(fk.name)} = :Id"
        mykey = self.key[0]
        out.append(
            f"void {n}::{method}(std::function<void(std::unique_ptr<{child.name}>)> callback, Flags flags) const"
        )
        out.append("{")
        out.append(f"    SqlQuery query({self.tag(method)});")
        if child.soft_delete:
            out.append("    if (flags.test(Flag::IncludeDeleted))")
            out.append(f"        query.prepare({cpp_string(base)});")
            out.append("    else")
            out.append(f"        query.prepare({cpp_string(base + ' AND `IsDeleted` = 0')});")
        else:
            out.append(f"    query.prepare({cpp_string(base)});")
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

    def source_json(self):
        n = self.name
        out = []
        out.append(f"QJsonObject {n}::getPropertiesAsJson() const")
        out.append("{")
        out.append("    QJsonObject object;")
        for c in self.cols:
            out.append(f"    object.insert({cpp_string(c.name)}, get{c.name}AsJson());")
        out.append("    return object;")
        out.append("}")
        out.append("")
        out.append(f"void {n}::setPropertiesFromJson(const QJsonObject& object)")
        out.append("{")
        for c in self.cols:
            if c.read_only:
                continue
            cond = f"object.contains({cpp_string(c.name)})"
            if c.key:
                cond = "!m_persisted && " + cond
            out.append(f"    if ({cond})")
            out.append(f"        set{c.name}FromJson(common::getValue(object, {cpp_string(c.name)}));")
        out.append("}")
        out.append("")
        return out

    def source_rows(self):
        n = self.name
        out = []
        out.append(f"std::unique_ptr<{n}> {n}::readRow(SqlQuery& query, const char* errorText, const char* lifeCycleText)")
        out.append("{")
        null_checks = " || ".join(f"query.isNull({i})" for i in range(len(self.key)))
        out.append(f"    if ({null_checks})")
        out.append("        Records::unknown_concrete_instance(errorText);")
        out.append(f"    auto record = std::make_unique<{n}>();")
        out.append("    record->m_persisted = true;")
        for i, c in enumerate(self.cols):
            out.append(f"    record->m_{c.name} = {cpp.read_column(c, i)};")
        items = []
        for k in self.key:
            items.append(cpp_string(k.name + " ="))
            items.append(f"record->m_{k.name}")
        out.append(f'    Records::life_cycle(lifeCycleText, record.get(), "Pk:", {", ".join(items)});')
        out.append("    return record;")
        out.append("}")
        out.append("")
        for fn, err, life in (
            ("getAllLoader", f"[DB::{n}::getAll] Error, found unknown concrete instance", f"[DB::Object::LifeCycle {n}::getAll()]"),
            (
                "queryResultLoader",
                f"[DB::{n}::QueryResult] Error, found unknown concrete instance",
                f"[DB::Object::LifeCycle {n}::QueryBuilder<{n}>::next()]",
            ),
        ):
            out.append(f"RowLoader<{n}> {n}::{fn}()")
            out.append("{")
            out.append(f"    return [](SqlQuery& query) -> std::unique_ptr<{n}> {{")
            out.append("        if (!query.next())")
            out.append("            return {};")
            out.append(f"        return readRow(query, {cpp_string(err)}, {cpp_string(life)});")
            out.append("    };")
            out.append("}")
            out.append("")
        return out

    def count_and_get_all(self, flags_in_sql):
        """getRecordsCount and the three forms of getAll; flags_in_sql: the
        statement depends on the flags (soft delete)."""
        n = self.name
        flags = "Flags flags" if flags_in_sql else "Flags"
        sql_args = "orderBy, limit, flags" if flags_in_sql else "orderBy, limit"
        out = []
        out.append(f"long long {n}::getRecordsCount()")
        out.append("{")
        out.append(f"    SqlQuery query({self.tag('getRecordsCount')});")
        out.append("    query.prepare(kRecordsCountSql).exec().first();")
        out.append("    return query.value<long long>(0);")
        out.append("}")
        out.append("")
        out.append(
            f"void {n}::getAll(const Callback& callback, const std::vector<OrderByField>& orderBy, int limit, int offset, {flags})"
        )
        out.append("{")
        out.append(f"    const QString sql = getAllSql({sql_args});")
        out.append(f"    SqlQuery query({self.tag('getAll')});")
        out.append("    query.prepare(sql);")
        out.append("    if (limit >= 0)")
        out.append('        query.bindValue(":limit", limit).bindValue(":offset", offset);')
        out.append("    query.exec();")
        out.append("    const auto load = getAllLoader();")
        out.append("    while (auto record = load(query))")
        out.append("        callback(std::move(record));")
        out.append("}")
        out.append("")
        out.append(f"void {n}::getAll(const Callback& callback, Flags flags)")
        out.append("{")
        out.append("    getAll(callback, {}, -1, 0, flags);")
        out.append("}")
        out.append("")
        out.append(f"QueryResult<{n}> {n}::getAll(const std::vector<OrderByField>& orderBy, int limit, int offset, {flags})")
        out.append("{")
        out.append(f"    const QString sql = getAllSql({sql_args});")
        out.append(f"    auto query = std::make_unique<SqlQuery>({self.tag('getAll')});")
        out.append("    query->prepare(sql);")
        out.append("    if (limit >= 0)")
        out.append('        query->bindValue(":limit", limit).bindValue(":offset", offset);')
        out.append("    query->exec();")
        out.append(f"    return QueryResult<{n}>(getAllLoader(), std::move(query));")
        out.append("}")
        out.append("")
        return out

    def source_finders(self):
        n = self.name
        out = []
        # findByPk
        out.append(f"std::unique_ptr<{n}> {n}::findByPk({self.key_params()}, Flags)")
        out.append("{")
        out.append(f"    SqlQuery query({self.tag('findByPk')});")
        out.append("    query.prepare(kFindByPkSql);")
        for k in self.key:
            out.append(f'    query.bindValue(":{lower_first(k.name)}", {lower_first(k.name)});')
        out.append("    query.exec();")
        out.append("    if (!query.hasRecords())")
        out.append("        return {};")
        out.append(
            f'    return readRow(query, "[DB::{n}::findByPk] Error, found unknown concrete instance", '
            f'"[DB::Object::LifeCycle {n}::findByPk()]");'
        )
        out.append("}")
        out.append("")
        out.append(f"std::unique_ptr<{n}> {n}::findByPk(const QJsonObject& object, Flags flags)")
        out.append("{")
        args = []
        for k in self.key:
            conv = "json_to_int64" if k.kind == INT64 else ("json_to_string" if k.kind not in (INT,) else "json_to_int")
            out.append(
                f"    const auto {lower_first(k.name)} = Records::{conv}(common::getValue(object, {cpp_string(k.name)}));"
            )
            args.append(lower_first(k.name))
        out.append(f"    return findByPk({', '.join(args)}, flags);")
        out.append("}")
        out.append("")
        out.append(f"std::unique_ptr<{n}> {n}::findByPk(const {n}Pk& key, Flags flags)")
        out.append("{")
        out.append(f"    return findByPk({', '.join('key.' + k.name for k in self.key)}, flags);")
        out.append("}")
        out.append("")
        # key queries
        out.append(f"std::unique_ptr<{n}> {n}::findNextByPk({self.key_params()})")
        out.append("{")
        out.append(f"    SqlQuery query({self.tag('findNextByPk')});")
        out.append("    query.prepare(kFindNextByPkSql);")
        for k in self.key:
            out.append(f'    query.bindValue(":{k.name}", {lower_first(k.name)});')
        out.append("    query.exec();")
        out += self.load_first_key_row(raise_missing=True)
        out.append("}")
        out.append("")
        out.append(f"std::unique_ptr<{n}> {n}::findNextByPk(const {n}Pk& key)")
        out.append("{")
        out.append(f"    return findNextByPk({', '.join('key.' + k.name for k in self.key)});")
        out.append("}")
        out.append("")
        out.append(f"std::unique_ptr<{n}> {n}::findNext()")
        out.append("{")
        out.append(f"    SqlQuery query({self.tag('findNext')});")
        out.append("    query.prepare(kFindNextSql).exec();")
        out += self.load_first_key_row(raise_missing=True)
        out.append("}")
        out.append("")
        for which in ("Minimum", "Maximum"):
            out.append(f"{n}Pk {n}::get{which}Pk()")
            out.append("{")
            out.append(f"    SqlQuery query({self.tag('get' + which + 'Pk')});")
            out.append(f"    query.prepare(k{which}PkSql).exec().first();")
            out.append(f"    return {n}Pk({self.read_key_args()});")
            out.append("}")
            out.append("")
            if not self.single_key:
                k0 = self.key[0]
                out.append(f"{n}Pk {n}::get{which}Pk({cpp.param(k0)} {lower_first(k0.name)})")
                out.append("{")
                out.append(f"    SqlQuery query({self.tag('get' + which + 'Pk')});")
                out.append(
                    f'    query.prepare(k{which}PkOfSql).bindValue(":{k0.name}", {lower_first(k0.name)}).exec().first();'
                )
                out.append(f"    return {n}Pk({self.read_key_args()});")
                out.append("}")
                out.append("")
        out += self.count_and_get_all(flags_in_sql=False)
        for c in self.cols:
            if c.unique:
                out.append(f"std::unique_ptr<{n}> {n}::getRecordViaIndex{self.index_name(c)}({cpp.param(c)} value, Flags flags)")
                out.append("{")
                out.append(f"    SqlQuery query({self.tag('getRecordViaIndex' + self.index_name(c))});")
                out.append(f'    query.prepare(kIndex{c.name}Sql).bindValue(":{c.name}", value).exec();')
                out += self.load_first_key_row(raise_missing=True, flags="flags")
                out.append("}")
                out.append("")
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
        pad = " " * (36 if self.link else 40)
        return f" INTO {quote(self.name)} ({names})\n{pad}VALUES ({holders})"

    def update_assignment(self, c):
        width = max(len(x.name) for x in self.cols)
        return " " + quote(c.name).ljust(width + 2) + " = :" + c.name.ljust(width)

    def journal_write(self, indent="    ", id_member=None):
        j = self.t.journal
        id_member = id_member or f"m_{self.key[0].name}"
        lines = [
            f"{indent}query.prepare(\"INSERT INTO MainJournal (CreatedAt) VALUES (:createdAt)\");",
            f'{indent}query.bindValue(":createdAt", now).exec();',
            f"{indent}journalId = query.lastInsertId().toLongLong();",
            f"{indent}query.prepare(\"INSERT INTO {j.link_table} (`RefMainJournalId`, `{j.link_column}`) \"",
            f"{indent}              \"VALUES (:RefMainJournalId, :{j.link_column})\");",
            f'{indent}query.bindValue(":RefMainJournalId", journalId).bindValue(":{j.link_column}", {id_member}).exec();',
        ]
        return lines

    def source_save(self):
        n = self.name
        t = self.t
        j = t.journal
        out = []
        out.append(f"void {n}::save(SaveType saveType)")
        out.append("{")
        out.append(f"    ObjectView<{n}> view(this);")
        out.append(f"    ObjectView<const {n}> constView(this);")
        out.append("    if (!m_persisted) {")
        out += ["    " + l for l in self.run_callbacks("before_save", "view")]
        out += ["    " + l for l in self.run_callbacks("before_create", "view")]
        out.append("        const SaveCallbackInfo before(m_dirty);")
        out += ["    " + l for l in self.run_callbacks("validate_before", "constView, before")]
        out.append("")
        out.append(f'        Transaction transaction("db_{n}_save_create");')
        out.append("        Internal::Transaction::record_snapshot(this, true, m_dirty);")
        out.append(f"        SqlQuery query({self.tag('save')});")
        if any(c.auto_time for c in self.cols) or (j and j.on_create):
            out.append("        const QDateTime now = QDateTime::currentDateTimeUtc();")
        for c in self.cols:
            if c.auto_time in ("create", "update"):
                out.append(f"        if (!(m_dirty & {self.bit(c)}))")
                out.append(f"            set{c.name}(now);")
        if not self.rowid_key:
            bits = " | ".join(self.bit(k) for k in self.key)
            out.append(f"        if ((m_dirty & ({bits})) != ({bits}))")
            out.append('            throw BaseError("Missing primary key field values during save");')
        for c in self.cols:
            if c.required:
                out.append(f"        if (!(m_dirty & {self.bit(c)}))")
                out.append(f"            Records::missing_field_value({cpp_string(n)}, {cpp_string(c.name)});")
        out.append("")
        out.append('        QString sql = saveType == SaveType::InsertOrIgnore ? "INSERT OR IGNORE" : "INSERT";')
        if self.rowid_key:
            k = self.key[0]
            out.append(f"        const bool keyGiven = (m_dirty & {self.bit(k)}) != 0;")
            out.append("        sql += keyGiven")
            out.append(f"                   ? {sql_literal(self.insert_statement(True), 21)}")
            out.append(f"                   : {sql_literal(self.insert_statement(False), 21)};")
            out.append("        query.prepare(sql);")
            out.append("        if (keyGiven)")
            out.append(f'            query.bindValue(":{k.name}", m_{k.name});')
            for c in self.cols:
                if not c.key:
                    out.append(f'        query.bindValue(":{c.name}", m_{c.name});')
        else:
            out.append(f"        sql += {sql_literal(self.insert_statement(True), 15)};")
            out.append("        query.prepare(sql);")
            for c in self.cols:
                out.append(f'        query.bindValue(":{c.name}", m_{c.name});')
        out.append("        query.exec();")
        if self.rowid_key:
            k = self.key[0]
            conv = "toLongLong()" if k.kind == INT64 else "toInt()"
            out.append("        if (!keyGiven) {")
            out.append("            if (query.numRowsAffected() == 0) {")
            out.append("                // SQLite skipped the row (INSERT OR IGNORE): nothing was created,")
            out.append("                // and the connection's last id names some other row.")
            out.append("                transaction.commit();")
            out.append("                return;")
            out.append("            }")
            out.append(f"            m_{k.name} = query.lastInsertId().{conv};")
            out.append("        }")
        out.append("        const SaveCallbackInfo written(m_dirty);")
        out.append("        m_dirty = 0;")
        out.append("        m_persisted = true;")
        if j and j.on_create:
            out.append("        long long journalId = 0;")
            out.append("        const bool journaled = !in_dbsync();")
            out.append("        if (journaled) {")
            out += ["    " + l for l in self.journal_write("        ")]
            out.append("        }")
        out += ["    " + l for l in self.run_callbacks("validate_after", "constView, written")]
        out += ["    " + l for l in self.run_callbacks("after_create", "view, written")]
        out += ["    " + l for l in self.run_callbacks("after_save", "view, written")]
        out.append(
            f"        Internal::Transaction::add_commited_record(std::make_unique<internal::{n}::ObjectCommitInfo>("
        )
        out.append(f"            {self.commit_key_value()}, true, false, false));")
        if j and j.on_create:
            out += self.journal_commit("        ")
        out.append("        transaction.commit();")
        out.append("        return;")
        out.append("    }")
        out.append("")
        out += self.run_callbacks("before_save", "view")
        out += self.run_callbacks("before_update", "view")
        out.append("    if (m_dirty == 0)")
        out.append("        return;")
        out.append("    const SaveCallbackInfo before(m_dirty);")
        out += self.run_callbacks("validate_before", "constView, before")
        out.append("")
        out.append(f'    Transaction transaction("db_{n}_save_update");')
        out.append("    Internal::Transaction::record_snapshot(this, false, m_dirty);")
        out.append(f"    SqlQuery query({self.tag('save')});")
        if any(c.auto_time == "update" for c in self.cols) or (j and j.on_update):
            out.append("    const QDateTime now = QDateTime::currentDateTimeUtc();")
        for c in self.cols:
            if c.auto_time == "update":
                out.append(f"    if (!(m_dirty & {self.bit(c)}))")
                out.append(f"        set{c.name}(now);")
        out.append("")
        out.append(f'    std::string sql = "UPDATE {quote(n)} SET";')
        out.append("    const char* separator = \"\";")
        out.append("    const struct")
        out.append("    {")
        out.append("        quint32 bit;")
        out.append("        const char* assignment;")
        out.append("    } assignments[] = {")
        for c in self.cols:
            out.append(f"        {{{self.bit(c)}, {cpp_string(self.update_assignment(c))}}},")
        out.append("    };")
        out.append("    for (const auto& column : assignments) {")
        out.append("        if (m_dirty & column.bit) {")
        out.append("            sql += separator;")
        out.append("            sql += column.assignment;")
        out.append('            separator = ",";')
        out.append("        }")
        out.append("    }")
        key_match = " and ".join(f"{quote(k.name)} = :{k.name}" for k in self.key)
        out.append(f'    sql += " WHERE {key_match}";')
        out.append("    query.prepare(QString::fromStdString(sql));")
        for k in self.key:
            out.append(f'    query.bindValue(":{k.name}", m_{k.name});')
        for c in self.cols:
            if c.key:
                continue
            out.append(f"    if (m_dirty & {self.bit(c)})")
            out.append(f'        query.bindValue(":{c.name}", m_{c.name});')
        out.append("    query.exec();")
        out.append("    const SaveCallbackInfo written(m_dirty);")
        out.append("    m_dirty = 0;")
        if j and j.on_update:
            out.append("    long long journalId = 0;")
            out.append("    const bool journaled = !in_dbsync();")
            out.append("    if (journaled) {")
            out += ["    " + l for l in self.journal_write("    ")]
            out.append("    }")
        out += self.run_callbacks("validate_after", "constView, written")
        out += self.run_callbacks("after_update", "view, written")
        out += self.run_callbacks("after_save", "view, written")
        out.append(f"    Internal::Transaction::add_commited_record(std::make_unique<internal::{n}::ObjectCommitInfo>(")
        out.append(f"        {self.commit_key_value()}, false, true, false));")
        if j and j.on_update:
            out += self.journal_commit("    ")
        out.append("    transaction.commit();")
        out.append("}")
        out.append("")
        return out

    def journal_commit(self, indent):
        return [
            f"{indent}if (journaled)",
            f"{indent}    Internal::Transaction::add_commited_record(",
            f"{indent}        std::make_unique<internal::MainJournal::ObjectCommitInfo>(journalId, true, false, false));",
        ]

    def source_remove(self):
        n = self.name
        t = self.t
        j = t.journal
        out = []
        out.append(f"void {n}::remove(RemoveMode mode)")
        out.append("{")
        out.append("    Records::check_removable(m_persisted);")
        out.append("    if (mode == RemoveMode::SOFT)")
        out.append("        Records::soft_remove_not_supported();")
        out.append("    if (mode != RemoveMode::HARD)")
        out.append("        Records::unknown_remove_mode();")
        out.append(f'    Transaction transaction("db_{n}_remove_hard");')
        out.append("    ForeignKey foreignKeys(false);")
        out.append("    remove_hard(*this, QDateTime::currentDateTimeUtc());")
        out.append("    transaction.commit();")
        out.append("}")
        out.append("")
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
            out.append("    if (!in_dbsync()) {")
            out.append("        long long journalId = 0;")
            out.append("        const QDateTime& now = time;")
            out += ["    " + l.replace("m_", "record.m_") for l in self.journal_write("    ")]
            out.append("    }")
        out.append(f"    Internal::Transaction::add_commited_record(std::make_unique<internal::{n}::ObjectCommitInfo>(")
        out.append(f"        {self.commit_key_value('record')}, false, false, true));")
        out += self.run_callbacks("after_remove", "view, RemoveMode::HARD, time")
        out.append("}")
        out.append("")
        return out

    def source_callbacks(self):
        n = self.name
        out = []
        for event, alias, _ in self.callback_types():
            out.append(f"void {n}::add_callback_{event}({alias} callback)")
            out.append("{")
            out.append(f"    callbacks::callbacks_{event}.push_back(std::move(callback));")
            out.append("}")
            out.append("")
        return out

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
        n = self.name
        b = n + "QueryBuilder"
        out = []

        def strings(items):
            return "{" + ", ".join(cpp_string(item) for item in items) + "}"

        soft = quote(self.builder_table()) + ".`IsDeleted` = 0" if self.builder_soft_delete() else ""
        out.append(f"class {b}::Private : public Records::QueryBuilderState")
        out.append("{")
        out.append("public:")
        out.append("    Private()")
        out.append(f"        : QueryBuilderState({strings(self.builder_select_items())},")
        out.append(f"                            {cpp_string(quote(self.builder_table()))},")
        out.append(f"                            {strings(self.builder_inner_joins())},")
        out.append(f"                            {strings(self.builder_left_joins())},")
        out.append(f"                            {strings(self.builder_initial_conditions())},")
        out.append(f"                            {cpp_string(soft)})")
        out.append("    {")
        out.append("    }")
        out.append("")
        out.append(f"    RowLoader<{n}> loader = {n}::queryResultLoader();")
        out.append("};")
        out.append("")
        out.append("namespace {")
        out.append("")
        out.append("const Records::BuilderColumn kBuilderColumns[] = {")
        for qualified, c in self.builder_columns():
            out.append(f"    {{{cpp_string(qualified)}, &{cpp.traits(c)}::toSqlLiteral}},")
        out.append("};")
        out.append("")
        out.append("// The column a Field names, or none for a value outside the record.")
        out.append(f"const Records::BuilderColumn* builderColumn({b}::Field field)")
        out.append("{")
        out.append("    const auto index = static_cast<std::size_t>(field);")
        out.append("    return index < std::size(kBuilderColumns) ? &kBuilderColumns[index] : nullptr;")
        out.append("}")
        out.append("")
        out.append("} // namespace")
        out.append("")
        out.append(f"{b}::{b}() : d(std::make_unique<Private>()) {{}}")
        out.append(f"{b}::{b}(const {b}& other) : d(other.d ? std::make_unique<Private>(*other.d) : nullptr) {{}}")
        out.append(f"{b}& {b}::operator=(const {b}& other)")
        out.append("{")
        out.append("    if (this != &other)")
        out.append("        d = other.d ? std::make_unique<Private>(*other.d) : nullptr;")
        out.append("    return *this;")
        out.append("}")
        out.append(f"{b}::{b}({b}&& other) noexcept = default;")
        out.append(f"{b}& {b}::operator=({b}&& other) noexcept = default;")
        out.append(f"{b}::~{b}() = default;")
        out.append("")
        bodies = [
            ("where_eq", "bool negate, Field field, const QVariant& value",
             'd.where_compare(builderColumn(field), negate ? " != " : " = ", value);'),
            ("where_greater_eq", "Field field, const QVariant& value",
             'd.where_compare(builderColumn(field), " >= ", value);'),
            ("where_greater_than", "Field field, const QVariant& value",
             'd.where_compare(builderColumn(field), " > ", value);'),
            ("where_less_eq", "Field field, const QVariant& value",
             'd.where_compare(builderColumn(field), " <= ", value);'),
            ("where_less_than", "Field field, const QVariant& value",
             'd.where_compare(builderColumn(field), " < ", value);'),
            ("where_in", "bool negate, Field field, const std::vector<QVariant>& values",
             "d.where_in(builderColumn(field), negate, values);"),
            ("where_is_null", "bool negate, Field field", "d.where_is_null(builderColumn(field), negate);"),
            ("where_raw", "const std::string& condition", "d.where_raw(condition);"),
            ("order", "Field field, DB::order direction", "d.order(builderColumn(field), direction);"),
            ("limit", "int n", "d.set_limit(n);"),
            ("offset", "int m", "d.set_offset(m);"),
            ("flags", "Flags added", "d.add_flags(added);"),
            ("include_deleted", "bool include", "d.include_deleted(include);"),
        ]
        for name, params, body in bodies:
            out.append(f"void {b}::{name}(Private& d, {params})")
            out.append("{")
            out.append(f"    {body}")
            out.append("}")
            out.append("")
        out.append(f"std::string {b}::to_from_where_order_sql() const")
        out.append("{")
        out.append("    return d->from_where_order_sql();")
        out.append("}")
        out.append("")
        out.append(f"std::string {b}::to_sql() const")
        out.append("{")
        out.append("    return d->select_sql();")
        out.append("}")
        out.append("")
        out.append(f"int {b}::count() const")
        out.append("{")
        out.append(f"    return d->count({cpp_string(f'DB::{n}::QueryBuilder::count')});")
        out.append("}")
        out.append("")
        out.append(f"PreparedQuery<{n}> {b}::prepare() const")
        out.append("{")
        out.append(f"    return PreparedQuery<{n}>(QString::fromStdString(to_sql()), d->loader);")
        out.append("}")
        out.append("")
        out.append(f"QueryResult<{n}> {b}::exec() const")
        out.append("{")
        out.append("    return prepare().exec();")
        out.append("}")
        out.append("")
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
