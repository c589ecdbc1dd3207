// uriparser from Debian's source: an address splits into host and port, a
// relative reference resolves against a base, and garbage is refused.
#include <uriparser/Uri.h>
#include <cstdio>
#include <string>

static std::string part(const UriTextRangeA& r) {
  return r.first ? std::string(r.first, r.afterLast) : std::string();
}

int main() {
  UriUriA base, rel, out;
  const char* err = nullptr;
  if (uriParseSingleUriA(&base, "http://198.18.0.7:8080/desc/root.xml", &err) != URI_SUCCESS) return 1;
  if (part(base.hostText) != "198.18.0.7" || part(base.portText) != "8080") return 2;
  if (uriParseSingleUriA(&rel, "../icon.png?s=1", &err) != URI_SUCCESS) return 3;
  if (uriAddBaseUriA(&out, &rel, &base) != URI_SUCCESS) return 4;
  char buf[256];
  if (uriToStringA(buf, &out, sizeof buf, nullptr) != URI_SUCCESS) return 5;
  if (std::string(buf) != "http://198.18.0.7:8080/icon.png?s=1") return 6;
  UriUriA bad;
  int bad_rc = uriParseSingleUriA(&bad, "http://[::1", &err);
  uriFreeUriMembersA(&base);
  uriFreeUriMembersA(&rel);
  uriFreeUriMembersA(&out);
  if (bad_rc == URI_SUCCESS) return 7;
  std::printf("%s\n", buf);
  return 0;
}
