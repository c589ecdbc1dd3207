#pragma once
// Text helpers shared by the units that take text from outside.
#include <string>
#include <string_view>

// Text without white space (ASCII and Unicode spaces) at either end.
std::string trimSpace(std::string_view s);
