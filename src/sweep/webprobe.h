#pragma once
// The web page probe: run by the sweep for an open port 80, 443 or 8080.
//
// Fetches the device's root page (https on 443, http otherwise; 3 s in all,
// certificates not checked, no proxy, HTTP/1.1, gzip) and records a "Web page"
// link to the requested address, the page title as a name of the lowest rank
// (only when shorter than 80 bytes; of the titles one sweep finds on a
// device's web ports, the lowest port's), and the Server header as the only TXT
// entry ("server") of the device's services on that port. Redirects are
// followed only to the device's own address, and at most three times; an
// unfollowed redirect answer is the page. A failed fetch (no answer, TLS
// failure, time-out, cancelled scan) leaves the device untouched.
//
// Thread rule: no state of its own; every function may run on any thread,
// several at once (the sweep runs one probe per thread).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/ipv4.h"

class CancelContext;
class Store;
struct Device;

// `sweep` tells the sweeps of one process apart: among the titles one sweep
// finds on a device's web ports, the lowest port's names the device.
void webInfo(CancelContext& ctx, Store& store, const IPv4& ip, int port, unsigned sweep);

// What one fetch of a page gave.
struct WebPage {
  std::string title;   // pageTitle of the (first 64 KiB of the) body
  std::string server;  // the Server header; empty when absent
};

// Fetches url as the probe does; host is the device's address text, the only
// host a redirect may lead to. Nothing when nothing usable came back.
std::optional<WebPage> fetchPage(CancelContext& ctx, const std::string& url, const std::string& host);

// The root address the probe fetches: http://192.168.1.20/, https://192.168.1.20/,
// http://192.168.1.20:8080/.
std::string webURL(const IPv4& ip, int port);

// Whether a redirect to `target` is followed after `requestsMade` requests of
// one fetch of the device at `ip` (dotted text).
bool followRedirect(int requestsMade, const std::string& target, const std::string& ip);

// The title of a page: the first <title> element (any letter case, across
// lines), entities decoded, runs of white space folded to one space, trimmed.
// Empty when there is none.
std::string pageTitle(std::string_view body);

// Replaces &amp; &lt; &gt; &quot; &#39; &nbsp; in one left-to-right pass.
std::string htmlUnescape(std::string_view text);

// Splits at runs of Unicode white space (in UTF-8) and joins with single spaces.
std::string foldSpace(std::string_view text);

// The change the probe makes to a device.
void applyWebInfo(Device& d, const std::string& url, const std::string& title, const std::string& server, int port,
                  unsigned sweep);
