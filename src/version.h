#pragma once
// The program's version, shown in the banner, the page, the state document and the update check.
inline constexpr const char* version = "1.0.0";
