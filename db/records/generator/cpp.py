"""C++ spellings of the description vocabulary."""

from model import BOOL, BYTES, DATETIME, ENUM, FLOAT, INT, INT64, STRING

_PLAIN = {
    INT: "int",
    INT64: "long long",
    FLOAT: "float",
    BOOL: "bool",
    STRING: "QString",
    DATETIME: "QDateTime",
    BYTES: "QByteArray",
}

_DEFAULT = {INT: "0", INT64: "0", FLOAT: "0.0f", BOOL: "false"}

# Kinds held by value in signatures; the others go by constant reference.
_SCALAR = {INT, INT64, FLOAT, BOOL, ENUM}


def base_type(column):
    if column.kind == ENUM:
        return "DB::" + column.enum
    return _PLAIN[column.kind]


def value_type(column):
    if column.optional:
        return "DB::optional<" + base_type(column) + ">"
    return base_type(column)


def param(column):
    t = value_type(column)
    if column.kind in _SCALAR and not column.optional:
        return t
    return "const " + t + "&"


def initializer(column):
    """The member's value after default construction, or None for the type's own."""
    if column.optional:
        return None
    if column.kind == ENUM:
        return "static_cast<DB::" + column.enum + ">(0)"
    return _DEFAULT.get(column.kind)


def traits(column):
    """The value traits that render the column's literals."""
    if column.optional:
        return "DB::TypeTraits<DB::optional<" + base_type(column) + ">>"
    return "DB::TypeTraits<" + base_type(column) + ">"


def is_nullable_value(column):
    """A column whose held value can stand for SQL NULL."""
    return column.optional or column.kind in (STRING, DATETIME, BYTES)


def null_test(column, expr):
    if column.optional:
        return "!" + expr
    return expr + ".isNull()"


def to_json(column, expr):
    if column.kind == ENUM:
        if column.optional:
            return f"({expr} ? DB::enum_to_json(*{expr}) : QJsonValue(QJsonValue::Null))"
        return f"DB::enum_to_json({expr})"
    if column.kind == DATETIME:
        return f"DB::TypeTraits<QDateTime>::toJson({expr})"
    return f"DB::Records::to_json({expr})"


def from_json(column, expr):
    kind = column.kind
    if kind == ENUM:
        if column.optional:
            return (f"({expr}.isNull() ? DB::optional<DB::{column.enum}>() "
                    f": DB::optional<DB::{column.enum}>(DB::enum_from_json<DB::{column.enum}>({expr})))")
        return f"DB::enum_from_json<DB::{column.enum}>({expr})"
    if kind == DATETIME:
        return f"DB::TypeTraits<QDateTime>::fromJson({expr})"
    if column.optional:
        return {INT: "DB::Records::json_to_optional_int", FLOAT: "DB::Records::json_to_optional_float"}[kind] + f"({expr})"
    fn = {
        INT: "json_to_int",
        INT64: "json_to_int64",
        FLOAT: "json_to_float",
        BOOL: "json_to_bool",
        STRING: "json_to_string",
        BYTES: "json_to_bytes",
    }[kind]
    return f"DB::Records::{fn}({expr})"


def read_column(column, index):
    return f"query.value<{value_type(column)}>({index})"


def lower_first(name):
    return name[:1].lower() + name[1:]


def quote(name):
    return "`" + name + "`"


def cpp_string(text):
    return '"' + text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n") + '"'
