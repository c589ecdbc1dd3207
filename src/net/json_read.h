#pragma once
// Reading JSON from outside without exceptions.
//
// readFirstJSON decodes the first JSON value of a text; whatever follows that
// value is not looked at (a body may carry a line end or more after it). A
// text that does not start with a whole, valid value gives nothing. Malformed
// input costs no exception: documents from the network and the page are
// often broken, and only whether they decode matters.
//
// Thread rule: no state; any thread.
#include <optional>
#include <string_view>
#include <nlohmann/json.hpp>

std::optional<nlohmann::json> readFirstJSON(std::string_view text);
