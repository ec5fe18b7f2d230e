#include "diagnostics/debugrules.h"

#include <cstring>
#include <regex>
#include <string_view>

namespace DebugEngine {

namespace {

// Written as the rules files in the field expect it: the leading bracket is a
// set of the characters ":space", not a white-space class, so "space[Sync]"
// opens a section while " [Sync]" is a pattern.
const std::regex& section_expression()
{
    static const std::regex expression("[:space:]*\\[([a-zA-Z0-9]+)\\]", std::regex::ECMAScript);
    return expression;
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
        std::string line(line_bytes.constData(), static_cast<size_t>(line_bytes.size()));
        std::smatch match;
        if (std::regex_match(line, match, section_expression())) {
            current_section = match[1].str();
        } else if (current_section.empty()) {
            rules.top_level.push_back(std::move(line));
        } else {
            rules.sections[current_section].push_back(std::move(line));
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
