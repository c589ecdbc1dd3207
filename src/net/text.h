#pragma once
// Text helpers shared by the units that take text from outside.
#include <span>
#include <string>
#include <string_view>
#include <utility>

// Text without white space (ASCII and Unicode spaces) at either end.
std::string trimSpace(std::string_view s);

// One left-to-right pass that replaces escapes: wherever `lead` stands, the
// first entry of the table that starts there is replaced by its text; the
// replacement is not looked at again, and a lead without a match stays.
using Replacements = std::span<const std::pair<std::string_view, std::string_view>>;
std::string replaceEscapes(std::string_view text, char lead, Replacements table);
