#pragma once
// The device list as a CSV file, byte for byte the page's "Export CSV" of an
// unfiltered, unsearched list: a byte-order mark, a header row, one row per
// device in the order given, rows separated by CR LF with none after the last.
//
// Columns: Name, IP, MAC, Host, Type, Maker, Model, Found by, Open ports, Web
// page, Manuals, First seen, Gone since. The Maker column is the maker
// discovery found, else the organisation the hardware address is registered
// to (`vendor`); the last two are the record's `firstSeen` and `goneSince`
// texts as they stand. It reads the device records as the state document
// writes them (JSON), with the page's leniency: a missing or mistyped value is
// empty text, no kinds is "Other".
//
// Each cell: the control characters other than tab, carriage return and line
// feed, the bidirectional controls (U+202A-U+202E, U+2066-U+2069) and bytes
// that are not UTF-8 become U+FFFD, so no name can drive a terminal or reorder
// the text around it. A value whose first character past white space and
// U+FFFD is "=", "+", "-" or "@" gets a leading apostrophe, so a spreadsheet
// does not run it as a formula; then a value holding a double quote, a comma,
// a carriage return or a line feed is quoted, its double quotes doubled.
//
// Which manuals belong to a device follows the page too: a device manual by
// the device key (hardware address, else IPv4 address) or the address; a
// model manual by model, and by maker when both sides name one, compared
// without surrounding white space and without regard to case.
//
// Thread rule: plain functions without shared state; any thread.
#include <string>
#include <vector>

#include "manuals/library.h"
#include "net/json.h"

// True when manual `m` belongs to device record `device` (a JSON object).
bool manualBelongsTo(const Manual& m, const Json& device);

// The whole file for the device records in `devices` (a JSON array; anything
// else counts as no devices) and the library's manuals.
std::string devicesCSV(const Json& devices, const std::vector<Manual>& manuals);
