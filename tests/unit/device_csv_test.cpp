#include <gtest/gtest.h>

#include "manuals/device_csv.h"

namespace {

const std::string kHeader =
    "\xEF\xBB\xBFName,IP,MAC,Host,Type,Maker,Model,Found by,Open ports,Web page,Manuals,First seen,Gone since";

std::string rowFor(const char* record, const std::vector<Manual>& manuals = {}) {
  std::string csv = devicesCSV(Json::array({Json::parse(record)}), manuals);
  EXPECT_EQ(csv.substr(0, kHeader.size() + 2), kHeader + "\r\n");
  return csv.substr(kHeader.size() + 2);
}

Manual modelManual(std::string title, std::string maker, std::string model) {
  Manual m;
  m.Title = std::move(title);
  m.Scope = "model";
  m.Maker = std::move(maker);
  m.Model = std::move(model);
  return m;
}

Manual deviceManual(std::string title, std::string key) {
  Manual m;
  m.Title = std::move(title);
  m.Scope = "device";
  m.Device = std::move(key);
  return m;
}

}  // namespace

// Each cell as the page writes it: missing or mistyped values empty, no kinds
// "Other", lists joined by spaces, the first link's address, a formula guard
// before quoting.
TEST(DeviceCSV, CellsFollowThePageExport) {
  struct Case {
    const char* record;
    std::string row;
  } cases[] = {
      {R"j({"ip":"198.18.0.3","name":"","kinds":null,"via":null})j", ",198.18.0.3,,,Other,,,,,,,,"},
      {R"j({"ip":"198.18.0.21","name":"Stage Left","host":"ndi-21","mac":"aa:bb:cc:00:00:21","kinds":["NDI","Camera"],
          "maker":"Birddog","model":"P200","via":["Bonjour","ONVIF"],"ports":[80,554],
          "links":[{"label":"Web page","url":"http://198.18.0.21/"},{"label":"Setup","url":"https://x/"}]})j",
       "Stage Left,198.18.0.21,aa:bb:cc:00:00:21,ndi-21,NDI Camera,Birddog,P200,Bonjour ONVIF,80 554,http://198.18.0.21/,,,"},
      {R"j({"ip":"198.18.0.9","name":"Zed, \"the\" switch","maker":"-2+3","model":"=SUM(A1)","mac":"@mac","host":"+h"})j",
       "\"Zed, \"\"the\"\" switch\",198.18.0.9,'@mac,'+h,Other,'-2+3,'=SUM(A1),,,,,,"},
      {R"j({"ip":"198.18.0.5","name":"=A1,\"x\"","model":"two\nlines","kinds":[]})j",
       "\"'=A1,\"\"x\"\"\",198.18.0.5,,,Other,,\"two\nlines\",,,,,,"},
      {R"j({"ip":"198.18.0.6","name":"a\rb;c\tq","ports":[8080.0,"x",true,null],"links":[5],"kinds":"NDI"})j",
       "\"a\rb;c\tq\",198.18.0.6,,,Other,,,,8080 x true ,,,,"},
      {R"j({"ip":"198.18.0.7","name":"Ünïcode — ok","links":[{"url":null}],"via":[1]})j",
       "Ünïcode — ok,198.18.0.7,,,Other,,,1,,,,,"},
      // With no maker found, the maker is the hardware address's registered
      // organisation, as the table shows it; a found maker wins.
      {R"j({"ip":"198.18.0.8","mac":"00:1b:21:00:00:01","vendor":"=Intel Corporate","model":"X"})j",
       ",198.18.0.8,00:1b:21:00:00:01,,Other,'=Intel Corporate,X,,,,,,"},
      {R"j({"ip":"198.18.0.8","maker":"Acme","vendor":"Intel Corporate"})j", ",198.18.0.8,,,Other,Acme,,,,,,,"},
      // The presence times as the record writes them, whatever their form;
      // a present device has no "goneSince".
      {R"j({"ip":"198.18.0.10","seen":"2026-12-16T21:45:00.5+01:00","firstSeen":"2026-12-16T21:05:03.25+01:00"})j",
       ",198.18.0.10,,,Other,,,,,,,2026-12-16T21:05:03.25+01:00,"},
      {R"j({"ip":"198.18.0.11","firstSeen":"2026-12-16T20:00:00Z","goneSince":"2026-12-16T21:40:00.123456789-05:30"})j",
       ",198.18.0.11,,,Other,,,,,,,2026-12-16T20:00:00Z,2026-12-16T21:40:00.123456789-05:30"},
      {R"j({"ip":"198.18.0.12","firstSeen":null,"goneSince":1797457212})j", ",198.18.0.12,,,Other,,,,,,,,1797457212"},
      {R"j({"ip":"198.18.0.13","firstSeen":"-1 day","goneSince":"=HYPERLINK(\"x\"),\n"})j",
       ",198.18.0.13,,,Other,,,,,,,'-1 day,\"'=HYPERLINK(\"\"x\"\"),\n\""},
  };
  for (const auto& c : cases) EXPECT_EQ(rowFor(c.record), c.row) << c.record;
}

// Names a hostile device can give itself. No cell carries a character that
// drives a terminal or reorders text (each becomes U+FFFD), a line end of any
// kind is quoted so that a reader keeps the row whole, and a formula hidden
// behind leading white space or controls is guarded all the same.
TEST(DeviceCSV, HostileNamesAreDefused) {
  const std::string R = "\xEF\xBF\xBD";  // U+FFFD
  struct Case {
    std::string name, cell;
  } cases[] = {
      {"\x1b]52;c;cHduZWQ=\x07" "Cam", R + "]52;c;cHduZWQ=" + R + "Cam"},  // a clipboard write
      {"ring\x07\x07", "ring" + R + R},
      {"Cam\r=1+2*3", "\"Cam\r=1+2*3\""},                              // a bare CR stays in its cell
      {"two\r\nlines", "\"two\r\nlines\""},
      {"\t=1+2*3", "'\t=1+2*3"},                                        // an untrimmed host name
      {"\r-2+3", "\"'\r-2+3\""},
      {" \xC2\xA0\xE2\x80\xA8@SUM(A1)", "' \xC2\xA0\xE2\x80\xA8@SUM(A1)"},  // Unicode space, U+2028 kept
      {"\x1b=1", "'" + R + "=1"},
      {"\xE2\x80\xAE\t+1", "'" + R + "\t+1"},
      {"a\xC2\x85" "b\xC2\x9B" "31m", "a" + R + "b" + R + "31m"},         // C1: NEL, CSI
      {"abc\xE2\x80\xAEgpj.exe", "abc" + R + "gpj.exe"},                  // RLO
      {"\xE2\x80\xAA\xE2\x81\xA6x\xE2\x81\xA9", R + R + "x" + R},          // LRE, LRI, PDI
      {std::string("nul\0del\x7f", 8), "nul" + R + "del" + R},
      // Left as they are: the marks and spaces next to the replaced ranges,
      // tab, and a dash inside a value.
      {"\xE2\x80\x8F\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xC2\xA0", "\xE2\x80\x8F\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xC2\xA0"},
      {"a\tb -5 dB", "a\tb -5 dB"},
      {"x\xC2\x85=1", "x" + R + "=1"},
  };
  for (const auto& c : cases) {
    Json d = {{"ip", "198.18.0.8"}, {"name", c.name}, {"host", c.name}};
    const std::string row = devicesCSV(Json::array({d}), {}).substr(kHeader.size() + 2);
    EXPECT_EQ(row, c.cell + ",198.18.0.8,," + c.cell + ",Other,,,,,,,,") << c.name;
  }
}

// The page's manual rules: device manuals by key (hardware address, else the
// address) or by address; model manuals by model and, when both name one,
// maker, ignoring case and surrounding space. Titles are joined by "; " in
// library order, and the joined text is guarded and quoted like any cell.
TEST(DeviceCSV, ManualsColumn) {
  const std::vector<Manual> manuals = {
      deviceManual("By MAC", "aa:bb:cc:00:00:01"),
      deviceManual("By IP", "198.18.0.1"),
      deviceManual("Other box", "198.18.0.99"),
      modelManual("X1 guide", "", "X1"),
      modelManual("Acme X1", " ACME ", "  x1\t"),
      modelManual("Other maker", "Zeta", "X1"),
      modelManual("Blank model", "Acme", ""),
      modelManual("=danger, really", "", "Y2"),
  };
  struct Case {
    const char* record;
    std::string manualsCell;
  } cases[] = {
      {R"j({"ip":"198.18.0.1","mac":"aa:bb:cc:00:00:01","maker":"Acme","model":"X1"})j", "By MAC; By IP; X1 guide; Acme X1"},
      {R"j({"ip":"198.18.0.1"})j", "By IP"},
      {R"j({"ip":"198.18.0.2","model":"x1"})j", "X1 guide; Acme X1; Other maker"},  // no maker: any maker fits
      {R"j({"ip":"198.18.0.2","maker":"Zeta","model":"X1"})j", "X1 guide; Other maker"},
      {R"j({"ip":"198.18.0.2","maker":"Acme"})j", ""},  // a blank model matches nothing
      {R"j({"ip":"198.18.0.2","model":"Y2"})j", "\"'=danger, really\""},
      {R"j({"ip":"198.18.0.2","model":"X1\uFEFF"})j", "X1 guide; Acme X1; Other maker"},
  };
  for (const auto& c : cases) {
    std::string row = rowFor(c.record, manuals);
    // Ten commas precede the manuals cell and two empty ones follow it; none
    // of these rows has a comma elsewhere.
    size_t at = 0;
    for (int i = 0; i < 10; ++i) at = row.find(',', at) + 1;
    EXPECT_EQ(row.substr(at), c.manualsCell + ",,") << c.record;
  }
}

TEST(DeviceCSV, WholeFile) {
  EXPECT_EQ(devicesCSV(Json::array(), {}), kHeader);
  EXPECT_EQ(devicesCSV(Json::object(), {}), kHeader);
  const std::string two = devicesCSV(Json::parse(R"j([{"ip":"198.18.0.1"},{"ip":"198.18.0.2"}])j"), {});
  EXPECT_EQ(two, kHeader + "\r\n,198.18.0.1,,,Other,,,,,,,,\r\n,198.18.0.2,,,Other,,,,,,,,");
}
