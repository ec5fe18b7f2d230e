#include "diagnostics/debugrules.h"

#include <string_view>

namespace DebugEngine {

namespace {

// A section line matches the whole expression "[:space:]*\[([a-zA-Z0-9]+)\]"
// (ECMAScript): its leading bracket is a set of the characters ':', 's', 'p',
// 'a', 'c', 'e', not a white-space class, so "space[Sync]" opens a section
// while " [Sync]" is a pattern. Matched by hand, as a backtracking regex engine
// recurses per character and overflows the stack on a long line. Returns the
// section name, or an empty view when the line is no section line.
std::string_view section_name(std::string_view line)
{
    static constexpr std::string_view lead_set(":space");
    const size_t open = line.find_first_not_of(lead_set);
    if (open == std::string_view::npos || line[open] != '[' || line.size() < open + 3 || line.back() != ']')
        return {};
    const std::string_view name = line.substr(open + 1, line.size() - open - 2);
    for (const char c : name) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum)
            return {};
    }
    return name;
}

bool begins_with(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool matches(const std::vector<std::string>& patterns, std::string_view category)
{
    for (const std::string& pattern : patterns) {
        if (pattern == "*" || begins_with(category, pattern))
            return true;
    }
    return false;
}

} // namespace

DebugRules DebugRules::parse(const QByteArray& content)
{
    DebugRules rules;
    std::string current_section;
    // A final line feed ends the last line; it does not open an empty one
    // (and empty lines are skipped anyway).
    for (const QByteArray& line_bytes : content.split('\n')) {
        if (line_bytes.isEmpty())
            continue;
        const std::string_view line(line_bytes.constData(), static_cast<size_t>(line_bytes.size()));
        if (const std::string_view name = section_name(line); !name.empty()) {
            current_section = std::string(name);
        } else if (current_section.empty()) {
            rules.top_level.emplace_back(line);
        } else {
            rules.sections[current_section].emplace_back(line);
        }
    }
    return rules;
}

Bits DebugRules::evaluate(const Manager::Context& context, const Manager::EvalFunction& fallback) const
{
    // A null category matches no pattern, but still reaches the fallback.
    const std::string_view category =
        context.category ? std::string_view(context.category) : std::string_view();
    const bool has_category = context.category != nullptr;

    if (has_category && !context.labels.empty()) {
        for (const auto& [name, patterns] : sections) {
            for (const char* label : context.labels) {
                if (label && begins_with(label, name) && matches(patterns, category))
                    return Bits(3);
            }
        }
    }
    if (has_category && matches(top_level, category))
        return Bits(3);
    return fallback ? fallback(context) : Bits();
}

} // namespace DebugEngine
