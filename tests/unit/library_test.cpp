#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <thread>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "fifo.h"
#include "manuals/library.h"
#include "permissions.h"
#include "tempfolder.h"
#include "base/text.h"
#include "platform/uuid.h"

namespace fs = std::filesystem;

namespace {

// A directory entry's name as UTF-8 text.
std::string nameOf(const fs::path& p) {
  const std::u8string name = p.filename().u8string();
  return std::string(name.begin(), name.end());
}

// Bytes from memory, or `size` zero bytes, optionally breaking off with an error.
class TestSource {
 public:
  explicit TestSource(std::string data) : data_(std::move(data)), size_(data_.size()) {}
  static TestSource zeros(int64_t n) {
    TestSource s("");
    s.size_ = n;
    s.zeros_ = true;
    return s;
  }
  long read(char* buf, size_t n, std::string& err) {
    if (failAt_ >= 0 && pos_ >= failAt_) {
      err = "connection reset";
      return -1;
    }
    int64_t left = size_ - pos_;
    if (left <= 0) return 0;
    size_t k = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(n)));
    if (failAt_ >= 0) k = static_cast<size_t>(std::min<int64_t>(k, failAt_ - pos_));
    if (zeros_) memset(buf, 0, k);
    else memcpy(buf, data_.data() + pos_, k);
    pos_ += static_cast<int64_t>(k);
    return static_cast<long>(k);
  }
  int64_t failAt_ = -1;
  int64_t pos_ = 0;

 private:
  std::string data_;
  int64_t size_;
  bool zeros_ = false;
};

// What an open file holds, read from its start.
std::string contentOf(const OwnedFd& fd) {
  std::string out(4096, '\0');
  long long n = fd.valid() ? readAt(fd.get(), out.data(), out.size(), 0) : -1;
  out.resize(n > 0 ? static_cast<size_t>(n) : 0);
  return out;
}

// A Result as the two parts the assertions below read: the entry (empty on a
// failure) and the failure's text ("" for none).
std::pair<Manual, std::string> split(Result<Manual> r) {
  if (!r.ok()) return {Manual{}, r.status().message()};
  return {std::move(r).value(), ""};
}

// Adds a file the way the upload endpoint does: begin, write the source's
// bytes as they come, finish; a source that breaks off ends the upload with
// its error. Reads never go more than one byte past the size limit.
template <class Source>
std::pair<Manual, std::string> addFile(Library& lib, const std::string& name, Source& src, Manual m) {
  Result<std::unique_ptr<Upload>> begun = lib.beginUpload(name, std::move(m));
  if (!begun.ok()) return {Manual{}, begun.status().message()};
  Upload& up = **begun;
  std::vector<char> buf(64 * 1024);
  for (;;) {
    int64_t room = maxManualBytes + 1 - up.written();
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), room));
    std::string readErr;
    long n = src.read(buf.data(), want, readErr);
    if (n < 0) return split(up.finish(Status::Error(readErr.empty() ? "read error" : readErr)));
    if (n == 0 || !up.write(buf.data(), static_cast<size_t>(n))) break;
  }
  return split(up.finish());
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { data = folder_.path; }
  std::unique_ptr<Library> open() { return openLibraryAt(data); }
  std::vector<std::string> folderFiles() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(fsPath(data + "/manuals"))) out.push_back(nameOf(e.path()));
    return out;
  }
  Manual model(const std::string& maker = "Acme", const std::string& mdl = "X1") {
    Manual m;
    m.Scope = "model";
    m.Maker = maker;
    m.Model = mdl;
    return m;
  }
  TempFolder folder_;  // removed at the end
  std::string data;
};

}  // namespace

TEST_F(LibraryTest, FirstStartCreatesFolderAndIsEmpty) {
#ifdef _WIN32
  auto lib = open();
  EXPECT_TRUE(fs::is_directory(fsPath(data + "/manuals")));
  EXPECT_TRUE(ownerAlone(data + "/manuals"));  // a folder made there has this user alone in its DACL
#else
  mode_t old = umask(022);
  auto lib = open();
  umask(old);
  struct stat st {};
  ASSERT_EQ(stat((data + "/manuals").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0755u);
#endif
  EXPECT_EQ(lib->index(), joinPath(data, "library.json"));
  auto [manuals, notes] = lib->Snapshot();
  EXPECT_FALSE(manuals.has_value());
  EXPECT_TRUE(notes.empty());
  EXPECT_FALSE(fs::exists(data + "/library.json"));
}

TEST_F(LibraryTest, OpensDocumentsOfEveryShape) {
  struct Case {
    std::string text;
    std::vector<std::string> ids;
    std::map<std::string, std::string> notes;
  } cases[] = {
      {R"({"manuals": null, "notes": null})", {}, {}},
      {R"({)", {}, {}},
      {"", {}, {}},
      {R"([1,2])", {}, {}},
      {R"("text")", {}, {}},
      {R"({"manuals": 5, "notes": {"aa:bb": "hello"}})", {}, {{"aa:bb", "hello"}}},
      {R"({"manuals": [{"id": "a1", "title": 5, "size": "big"}, 7, {"title": "no id"}, {"id": "b2"}], "other": 1})",
       {"a1", "b2"},
       {}},
      // A stored file name must not lead out of the manuals folder.
      {R"({"manuals": [{"id": "x", "file": "../secret"}, {"id": "y", "file": "/etc/passwd"}, {"id": "z", "file": ".."},
          {"id": "ok", "file": "ok.pdf"}]})",
       {"ok"},
       {}},
      {R"({"MANUALS": [{"ID": "up"}], "Notes": {"k": "v"}})", {"up"}, {{"k", "v"}}},
      {R"({"notes": {"": "empty key", "e": "", "n": 5, "ok": "v"}})", {}, {{"ok", "v"}}},
      {R"({"notes": ["a"], "manuals": {"id": "x"}})", {}, {}},
      {std::string(100000, '[') + std::string(100000, ']'), {}, {}},
  };
  for (const auto& c : cases) {
    spit(data + "/library.json", c.text);
    auto lib = open();
    auto [manuals, notes] = lib->Snapshot();
    std::vector<std::string> ids;
    if (manuals)
      for (const auto& m : *manuals) ids.push_back(m.ID);
    EXPECT_EQ(ids, c.ids) << c.text.substr(0, 200);
    EXPECT_EQ(notes, c.notes) << c.text.substr(0, 200);
  }
}

TEST_F(LibraryTest, KeepsFieldsThatFitAndRoundTrips) {
  spit(data + "/library.json",
       R"({"manuals": [{"id": "a1", "title": "T", "scope": "device", "maker": "M", "model": "X", "device": "aa:bb",
       "label": "L", "file": "a1.pdf", "orig": "o.pdf", "size": 12, "url": "", "added": "2025-03-07", "size2": 1}]})");
  auto lib = open();
  auto f = lib->Get("a1");
  ASSERT_TRUE(f.has_value());
  EXPECT_EQ(f->manual.Title, "T");
  EXPECT_EQ(f->manual.Size, 12);
  EXPECT_FALSE(f->file.valid());  // the index names a file the folder does not hold
  EXPECT_EQ(encodeJSON(manualJSON(f->manual)),
            R"({"id":"a1","title":"T","scope":"device","maker":"M","model":"X","device":"aa:bb","label":"L",)"
            R"("file":"a1.pdf","orig":"o.pdf","size":12,"added":"2025-03-07"})");
}

TEST_F(LibraryTest, HugeIndexIsTreatedAsUnreadableAndReplacedOnSave) {
  std::string text = R"({"notes": {"k": "v"}})" + std::string(65 * 1048576, ' ');
  spit(data + "/library.json", text);
  auto lib = open();
  EXPECT_TRUE(lib->Snapshot().second.empty());
  ASSERT_EQ(lib->SetNote("n", "fresh").message(), "");
  EXPECT_EQ(parseLibraryDoc(slurp(data + "/library.json")).Notes, (std::map<std::string, std::string>{{"n", "fresh"}}));
}

TEST_F(LibraryTest, SavedFormIsExact) {
  {
    // Saved empty: a note set and taken away again.
    auto lib = open();
    ASSERT_EQ(lib->SetNote("n", "x").message(), "");
    ASSERT_EQ(lib->SetNote("n", "").message(), "");
    EXPECT_EQ(slurp(lib->index()), "{\n  \"manuals\": null,\n  \"notes\": {}\n}");
  }

  // An entry of known id and date comes from the index; the notes come
  // through the library, and the last of them saves the whole document.
  spit(data + "/library.json", R"({"manuals": [{"id": "0123456789abcdef", "title": "A <b> & c", "scope": "model",
       "maker": "Acme", "url": "https://x.example/", "added": "2025-03-07"}]})");
  auto lib = open();
  ASSERT_EQ(lib->SetNote("zz", "last").message(), "");
  ASSERT_EQ(lib->SetNote("AA", "first").message(), "");
  ASSERT_EQ(lib->SetNote("bad", "cut\xC3").message(), "");
  EXPECT_EQ(slurp(lib->index()),
            "{\n"
            "  \"manuals\": [\n"
            "    {\n"
            "      \"id\": \"0123456789abcdef\",\n"
            "      \"title\": \"A \\u003cb\\u003e \\u0026 c\",\n"
            "      \"scope\": \"model\",\n"
            "      \"maker\": \"Acme\",\n"
            "      \"url\": \"https://x.example/\",\n"
            "      \"added\": \"2025-03-07\"\n"
            "    }\n"
            "  ],\n"
            "  \"notes\": {\n"
            "    \"AA\": \"first\",\n"
            "    \"bad\": \"cut\xEF\xBF\xBD\",\n"
            "    \"zz\": \"last\"\n"
            "  }\n"
            "}");
  EXPECT_FALSE(fs::exists(lib->index() + ".tmp"));
#ifndef _WIN32  // Windows: the index takes its folder's access, which is this user's alone
  struct stat st {};
  ASSERT_EQ(stat(lib->index().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~0022u);
#endif
}

TEST_F(LibraryTest, AddValidatesInOrder) {
  auto lib = open();
  const std::string noScope = "choose whether this is for the model or this one device";
  const std::string noModel = "this device has no maker or model to attach to; attach it to this device instead";
  struct Case {
    std::string scope, maker, model, device, err;
  } cases[] = {
      {"Model", "Acme", "X", "", noScope},
      {"", "Acme", "X", "dev", noScope},
      {"devices", "", "", "dev", noScope},
      {"model", "   ", "", "dev", noModel},
      {"model", "", "\t", "", noModel},
      {"model", "Acme", "", "", ""},
      {"model", "", "X1", "", ""},
      {"device", "Acme", "X1", "", "missing device"},
      {"device", "", "", "aa:bb:cc:dd:ee:ff", ""},
  };
  for (const auto& c : cases) {
    Manual m;
    m.Scope = c.scope;
    m.Maker = c.maker;
    m.Model = c.model;
    m.Device = c.device;
    m.URL = "https://example.com/m.pdf";
    auto [got, err] = split(lib->addLink(m));
    EXPECT_EQ(err, c.err) << c.scope << "/" << c.maker << "/" << c.model << "/" << c.device;
    // Validation fails before anything is stored, for files too.
    TestSource src("data");
    auto [got2, err2] = addFile(*lib, "a.pdf", src, m);
    EXPECT_EQ(err2, c.err);
    if (c.err.empty()) {
      EXPECT_EQ(got.Maker, c.maker);
      EXPECT_EQ(got.Device, c.device);
    } else {
      EXPECT_EQ(src.pos_, 0);
    }
  }
  // Two adds per succeeding case, and nothing else on disk.
  EXPECT_EQ(lib->Snapshot().first->size(), 6u);
  EXPECT_EQ(folderFiles().size(), 3u);
}

TEST_F(LibraryTest, FileNamesExtensionsAndTitles) {
  auto lib = open();
#ifndef _WIN32
  const mode_t mask = umask(0);
  umask(mask);
#endif
  struct Case {
    std::string name, title, ext, wantTitle, orig;
  } cases[] = {
      {"Guide.PDF", "", ".pdf", "Guide", "Guide.PDF"},
      {"notes.backup1", "", ".bin", "notes", "notes.backup1"},
      {"README", "", ".bin", "README", "README"},
      {"a.tar.gz", "", ".gz", "a.tar", "a.tar.gz"},
      {".pdf", "", ".pdf", "", ".pdf"},
      {"photo.JPEG", "  Front  panel ", ".jpeg", "Front  panel", "photo.JPEG"},
      {"x.", "", ".bin", "x", "x."},
      {"weird.p-f", "", ".bin", "weird", "weird.p-f"},
      {"dir.v2/manual", "", ".bin", "manual", "manual"},
      {"a/b/c.Txt", "", ".txt", "c", "c.Txt"},
      // Names that try to leave the folder end up as a fresh id inside it.
      {"../../../etc/passwd", "", ".bin", "passwd", "passwd"},
      {"/etc/cron.d/job", "", ".bin", "job", "job"},
      {"..", "", ".bin", ".", ".."},
      {"..\\..\\evil.exe", "", ".exe", "..\\..\\evil", "..\\..\\evil.exe"},
      {"report \"final\".docx", "", ".docx", "report \"final\"", "report \"final\".docx"},
  };
  for (const auto& c : cases) {
    Manual m = model();
    m.Title = c.title;
    m.URL = "https://dropped.example/";
    TestSource src("contents of " + c.name);
    auto [got, err] = addFile(*lib, c.name, src, m);
    ASSERT_EQ(err, "") << c.name;
    EXPECT_EQ(got.ID.size(), 16u);
    EXPECT_EQ(got.ID[12], '4');
    EXPECT_EQ(got.File, got.ID + c.ext) << c.name;
    EXPECT_EQ(got.Title, c.wantTitle) << c.name;
    EXPECT_EQ(got.Orig, c.orig) << c.name;
    EXPECT_EQ(got.URL, "") << c.name;
    EXPECT_EQ(got.Size, static_cast<int64_t>(("contents of " + c.name).size()));
    EXPECT_EQ(slurp(data + "/manuals/" + got.File), "contents of " + c.name);
#ifndef _WIN32  // Windows: a stored file takes the manuals folder's access
    struct stat st {};
    ASSERT_EQ(stat((data + "/manuals/" + got.File).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u & ~mask);
#endif
    EXPECT_EQ(got.Added.size(), 10u);
  }
  EXPECT_EQ(folderFiles().size(), std::size(cases));
  // Nothing was written outside the data folder's two entries.
  std::set<std::string> top;
  for (const auto& e : fs::directory_iterator(fsPath(data))) top.insert(nameOf(e.path()));
  EXPECT_EQ(top, (std::set<std::string>{"library.json", "manuals"}));
}

TEST_F(LibraryTest, ControlCharactersNeverReachStoredNames) {
  using namespace std::string_literals;
  auto lib = open();
  struct Case {
    std::string name, title, ext, wantTitle, orig;
  } cases[] = {
      {"line\nfeed.pdf", "", ".pdf", "linefeed", "linefeed.pdf"},
      {"carriage\r\nreturn.pdf", "", ".pdf", "carriagereturn", "carriagereturn.pdf"},
      {"tab\there.txt", "", ".txt", "tabhere", "tabhere.txt"},
      {"nul\0cut.pdf"s, "", ".pdf", "nulcut", "nulcut.pdf"},
      {"manual.pd\0f"s, "", ".pdf", "manual", "manual.pdf"},
      {"del\x7f.png", "", ".png", "del", "del.png"},
      {"c1\xC2\x85next\xC2\x9B.pdf", "", ".pdf", "c1next", "c1next.pdf"},
      {"all\x01\x02\x1b\x1f.docx", "", ".docx", "all", "all.docx"},
      {"trailing.pdf\n", "", ".pdf", "trailing", "trailing.pdf"},
      {"\x01\n\x7f", "", ".bin", "", ""},
      // Not controls: kept as they are. Bytes that are not UTF-8 become U+FFFD, as they do in the index.
      {"B\xC3\xBChne\xC2\xA0plan.pdf", "", ".pdf", "B\xC3\xBChne\xC2\xA0plan", "B\xC3\xBChne\xC2\xA0plan.pdf"},
      {"caf\xE9.pdf", "", ".pdf", "caf\xEF\xBF\xBD", "caf\xEF\xBF\xBD.pdf"},
      // A title the caller gives loses its controls too, before it is trimmed.
      {"a.pdf", " Front\tpanel\r\n", ".pdf", "Frontpanel", "a.pdf"},
      {"b.pdf", "\x00\xC2\x85 x \xC2\x85"s, ".pdf", "x", "b.pdf"},
  };
  for (const auto& c : cases) {
    Manual m = model();
    m.Title = c.title;
    TestSource src("x");
    auto [got, err] = addFile(*lib, c.name, src, m);
    ASSERT_EQ(err, "") << c.name;
    EXPECT_EQ(got.File, got.ID + c.ext) << c.name;
    EXPECT_EQ(got.Title, c.wantTitle) << c.name;
    EXPECT_EQ(got.Orig, c.orig) << c.name;
  }
  // A link's title too.
  Manual link = model();
  link.Title = "Web\nsite\x7f";
  link.URL = "https://example.com/";
  auto [got, err] = split(lib->addLink(link));
  ASSERT_EQ(err, "");
  EXPECT_EQ(got.Title, "Website");
}

TEST_F(LibraryTest, UploadGetsItsNameOnlyWhenItsEntryIsSaved) {
  auto lib = open();
  auto begun = lib->beginUpload("Guide.pdf", model());
  ASSERT_TRUE(begun.ok()) << begun.status().message();
  auto& up = *begun;
  ASSERT_TRUE(up->write("half", 4));
  // Mid-upload the folder holds only the hidden temporary file.
  std::vector<std::string> during = folderFiles();
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(during[0][0], '.');
  EXPECT_EQ(during[0].substr(during[0].size() - 5), ".part");
  ASSERT_TRUE(up->write(" and half", 9));
  auto [m, saveErr] = split(up->finish());
  ASSERT_EQ(saveErr, "");
  EXPECT_EQ(during[0], "." + m.File + ".part");
  EXPECT_EQ(folderFiles(), std::vector<std::string>{m.File});
  EXPECT_EQ(slurp(data + "/manuals/" + m.File), "half and half");
  EXPECT_EQ(parseLibraryDoc(slurp(lib->index())).Manuals.at(0).File, m.File);

  // An upload given up half-way leaves nothing.
  {
    auto begun = lib->beginUpload("Other.pdf", model());
    ASSERT_TRUE(begun.ok()) << begun.status().message();
    (*begun)->write("x", 1);
  }
  EXPECT_EQ(folderFiles(), std::vector<std::string>{m.File});
}

TEST_F(LibraryTest, OpeningClearsWhatCutUploadsLeft) {
  const std::string dir = data + "/manuals";
  // First start after a kill before any save: no index, one leftover.
  fs::create_directories(dir);
  spit(dir + "/.0000000000000000.pdf.part", "cut");
  open();
  EXPECT_TRUE(folderFiles().empty());

  spit(data + "/library.json", R"({"manuals": [
    {"id": "2222222222222222", "title": "saved, killed before the rename", "scope": "model", "maker": "A",
     "file": "2222222222222222.pdf"},
    {"id": "3333333333333333", "title": "stored already", "scope": "model", "maker": "A",
     "file": "3333333333333333.pdf"},
    {"id": "4444444444444444", "title": "named so by hand", "scope": "model", "maker": "A",
     "file": ".4444444444444444.txt.part"}]})");
  const std::vector<std::string> removed = {".0123456789abcdef.pdf.part", ".3333333333333333.pdf.part",
                                            ".aaaaaaaaaaaaaaaa.bin.part"};
  const std::vector<std::string> kept = {
      ".1111111111111111.bin.part",  // an upload under way in another process: locked
      "3333333333333333.pdf", ".4444444444444444.txt.part",
      // Not certainly ours: left alone.
      "0123456789abcdef.pdf", "notes.txt", ".hidden",
#ifndef _WIN32  // a name that differs only in case from a removed one is that one on Windows
      ".0123456789ABCDEF.pdf.part",
#endif
      ".0123456789abcdef.pdf.part.x", "0123456789abcdef.pdf.part", ".0123456789abcde.pdf.part",
      ".0123456789abcdef.manual.part"};
  for (const auto& f : removed) spit(dir + "/" + f, "leftover");
  for (const auto& f : kept) spit(dir + "/" + f, "keep " + f);
  spit(dir + "/.2222222222222222.pdf.part", "whole upload");
  // A link and a folder of the pattern are not files this program wrote.
  spit(data + "/outside.txt", "outside");
  const bool linked = makeLink(data + "/outside.txt", dir + "/.5555555555555555.pdf.part", false);
  fs::create_directory(dir + "/.6666666666666666.pdf.part");
  // Held as a running upload holds its file.
  Result<Folder> manuals = Folder::open(dir);
  ASSERT_TRUE(manuals.ok()) << manuals.status().message();
  OwnedFd busy = manuals->openRegular(".1111111111111111.bin.part");
  ASSERT_TRUE(busy.valid());
  ASSERT_TRUE(lockExclusiveNow(busy.get()));

  auto lib = open();
  busy.reset();
  std::set<std::string> want(kept.begin(), kept.end());
  want.insert({"2222222222222222.pdf", ".6666666666666666.pdf.part"});
  if (linked) want.insert(".5555555555555555.pdf.part");
  std::vector<std::string> now = folderFiles();
  EXPECT_EQ(std::set<std::string>(now.begin(), now.end()), want);
  for (const auto& f : kept) EXPECT_EQ(slurp(dir + "/" + f), "keep " + f);
  EXPECT_EQ(slurp(dir + "/2222222222222222.pdf"), "whole upload");
  EXPECT_EQ(slurp(data + "/outside.txt"), "outside");
  EXPECT_EQ(fs::is_symlink(fsPath(dir + "/.5555555555555555.pdf.part")), linked);
  EXPECT_EQ(lib->Snapshot().first->size(), 3u);
}

TEST_F(LibraryTest, SizeLimitIsExact) {
  auto lib = open();
  {
    TestSource src = TestSource::zeros(maxManualBytes);
    auto [got, err] = addFile(*lib, "big.bin", src, model());
    ASSERT_EQ(err, "");
    EXPECT_EQ(got.Size, 209715200);
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(data + "/manuals/" + got.File)), 209715200);
    ASSERT_EQ(lib->Delete(got.ID).message(), "");
  }
  {
    TestSource src = TestSource::zeros(maxManualBytes + 100000);
    auto [got, err] = addFile(*lib, "big.bin", src, model());
    EXPECT_EQ(err, "that file is over 200 MB");
    EXPECT_LE(src.pos_, maxManualBytes + 1);  // reads stop one byte past the limit
  }
  EXPECT_TRUE(folderFiles().empty());
  EXPECT_FALSE(lib->Snapshot().first.has_value());
}

TEST_F(LibraryTest, EmptyUploadAndBrokenStream) {
  auto lib = open();
  TestSource empty("");
  auto [got, err] = addFile(*lib, "empty.txt", empty, model());
  ASSERT_EQ(err, "");
  EXPECT_EQ(got.Size, 0);
  EXPECT_EQ(encodeJSON(manualJSON(got)).find("size"), std::string::npos);

  TestSource broken(std::string(300000, 'x'));
  broken.failAt_ = 100000;
  auto [got2, err2] = addFile(*lib, "broken.pdf", broken, model());
  EXPECT_EQ(err2, "connection reset");
  EXPECT_EQ(folderFiles(), std::vector<std::string>{got.File});
  EXPECT_EQ(lib->Snapshot().first->size(), 1u);
}

TEST_F(LibraryTest, LinkNormalisation) {
  auto lib = open();
  const std::string bad = "the link must start with http:// or https://";
  struct Case {
    std::string in, url, title, err;
  } cases[] = {
      {"  HTTPS://Example.COM/Docs/a b.pdf  ", "https://Example.COM/Docs/a%20b.pdf", "Example.COM", ""},
      {"http://host.example:8080/x?q=1&r=a b#top", "http://host.example:8080/x?q=1&r=a%20b#top", "host.example:8080", ""},
      {"http://user:pw@cam.local/", "http://user:pw@cam.local/", "cam.local", ""},
      {"http://[fe80::1]:80/", "http://[fe80::1]:80/", "[fe80::1]:80", ""},
      {"http://h/caf\xC3\xA9/<x>\"|", "http://h/caf%C3%A9/%3Cx%3E%22%7C", "h", ""},
      {"http://h/a\r\nSet-Cookie: x", "http://h/a%0D%0ASet-Cookie:%20x", "h", ""},
      {"http://h/100%/ok%20", "http://h/100%25/ok%20", "h", ""},
      {"http://h/p?list[]=1#a#b", "http://h/p?list%5B%5D=1#a%23b", "h", ""},
      {"ftp://example.com/x", "", "", bad},
      {"example.com/manual.pdf", "", "", bad},
      {"http:///only/path", "", "", bad},
      {"http://", "", "", bad},
      {"https:example.com", "", "", bad},
      {"javascript:alert(1)", "", "", bad},
      {"http://h:port/", "", "", bad},
      {"", "", "", bad},
  };
  for (const auto& c : cases) {
    Manual m = model();
    m.URL = c.in;
    auto [got, err] = split(lib->addLink(m));
    EXPECT_EQ(err, c.err) << c.in;
    if (!c.err.empty()) continue;
    EXPECT_EQ(got.URL, c.url) << c.in;
    EXPECT_EQ(got.Title, c.title) << c.in;
    EXPECT_EQ(got.File, "");
    EXPECT_EQ(got.Size, 0);
    // The stored form is a fixed point.
    EXPECT_EQ(normalizeLink(got.URL).value_or("?"), got.URL);
  }
  Manual titled = model();
  titled.URL = "https://example.com/";
  titled.Title = " Service manual ";
  EXPECT_EQ(split(lib->addLink(titled)).first.Title, "Service manual");
}

TEST_F(LibraryTest, Notes) {
  auto lib = open();
  EXPECT_EQ(lib->SetNote("", "text").message(), "missing device");
  ASSERT_EQ(lib->SetNote(" AA:BB ", "  first note \n").message(), "");
  ASSERT_EQ(lib->SetNote("10.0.0.9", std::string(20001, 'n')).message(), "");
  std::string multi = "a";
  for (int i = 0; i < 10000; ++i) multi += "\xC3\xA9";  // 20,001 bytes, cut inside the last character
  ASSERT_EQ(lib->SetNote("k2", multi).message(), "");
  auto notes = lib->Snapshot().second;
  EXPECT_EQ(notes[" AA:BB "], "first note");
  EXPECT_EQ(notes["10.0.0.9"].size(), 20000u);
  EXPECT_EQ(notes["k2"].size(), 20000u);
  EXPECT_EQ(notes["k2"].back(), '\xC3');

  ASSERT_EQ(lib->SetNote(" AA:BB ", " \t\n ").message(), "");
  EXPECT_EQ(lib->Snapshot().second.count(" AA:BB "), 0u);
  std::string saved = slurp(lib->index());
  EXPECT_EQ(saved.find("AA:BB"), std::string::npos);
  EXPECT_NE(saved.find("\xEF\xBF\xBD\""), std::string::npos);  // the broken byte written as U+FFFD
  // A reopened library has what was saved.
  auto again = open();
  EXPECT_EQ(again->Snapshot().second.size(), 2u);
}

TEST_F(LibraryTest, DeleteTwice) {
  auto lib = open();
  TestSource src("pdf bytes");
  auto [got, err] = addFile(*lib, "m.pdf", src, model());
  ASSERT_EQ(err, "");
  Manual link = model();
  link.URL = "https://example.com/";
  auto [l, lerr] = split(lib->addLink(link));
  ASSERT_EQ(lerr, "");
  EXPECT_FALSE(lib->Get(l.ID)->file.valid());
  EXPECT_EQ(contentOf(lib->Get(got.ID)->file), "pdf bytes");
  EXPECT_FALSE(lib->Get("").has_value());
  EXPECT_FALSE(lib->Get(got.ID.substr(0, 15)).has_value());

  EXPECT_EQ(lib->Delete(got.ID).message(), "");
  EXPECT_FALSE(fs::exists(data + "/manuals/" + got.File));
  EXPECT_EQ(lib->Delete(got.ID).message(), "not found");
  EXPECT_EQ(lib->Delete("").message(), "not found");
  auto doc = parseLibraryDoc(slurp(lib->index()));
  ASSERT_EQ(doc.Manuals.size(), 1u);
  EXPECT_EQ(doc.Manuals[0].ID, l.ID);
}

TEST_F(LibraryTest, FailedSaveKeepsOldIndexAndMemory) {
  auto lib = open();
  ASSERT_EQ(lib->SetNote("a", "one").message(), "");
  const std::string before = slurp(lib->index());
  fs::create_directory(lib->index() + ".tmp");  // the temporary file cannot be created
  std::string err = lib->SetNote("b", "two").message();
  EXPECT_EQ(err, "open " + lib->index() + ".tmp: is a directory");
  EXPECT_EQ(slurp(lib->index()), before);
  EXPECT_EQ(lib->Snapshot().second.count("b"), 1u);  // not rolled back
  fs::remove(lib->index() + ".tmp");
  ASSERT_EQ(lib->SetNote("c", "three").message(), "");
  EXPECT_EQ(parseLibraryDoc(slurp(lib->index())).Notes.size(), 3u);
}

// A source that waits at its first read until released.
class GatedSource {
 public:
  GatedSource(std::string d, std::mutex& mu, std::condition_variable& cv, bool& open, std::atomic<int>& waiting)
      : data_(std::move(d)), mu_(mu), cv_(cv), open_(open), waiting_(waiting) {}
  long read(char* buf, size_t n, std::string&) {
    if (!started_) {
      started_ = true;
      std::unique_lock<std::mutex> l(mu_);
      ++waiting_;
      cv_.notify_all();
      cv_.wait(l, [&] { return open_; });
    }
    size_t k = std::min(n, data_.size() - pos_);
    memcpy(buf, data_.data() + pos_, k);
    pos_ += k;
    return static_cast<long>(k);
  }

 private:
  std::string data_;
  size_t pos_ = 0;
  bool started_ = false;
  std::mutex& mu_;
  std::condition_variable& cv_;
  bool& open_;
  std::atomic<int>& waiting_;
};

TEST_F(LibraryTest, ConcurrentUploadsStreamWithoutTheLock) {
  auto lib = open();
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> waiting{0};
  const int n = 6;
  std::vector<std::thread> threads;
  std::vector<std::string> errs(n);
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      GatedSource src("file " + std::to_string(i), mu, cv, open, waiting);
      errs[i] = addFile(*lib, "f" + std::to_string(i) + ".txt", src, model()).second;
    });
  }
  {
    std::unique_lock<std::mutex> l(mu);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return waiting == n; }));
  }
  // Every upload is mid-stream; the library still answers.
  EXPECT_EQ(lib->SetNote("k", "while uploading").message(), "");
  EXPECT_FALSE(lib->Snapshot().first.has_value());
  {
    std::lock_guard<std::mutex> l(mu);
    open = true;
  }
  cv.notify_all();
  for (auto& t : threads) t.join();
  for (const auto& e : errs) EXPECT_EQ(e, "");
  auto listed = lib->Snapshot().first;
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), static_cast<size_t>(n));
  auto doc = parseLibraryDoc(slurp(lib->index()));
  ASSERT_EQ(doc.Manuals.size(), static_cast<size_t>(n));
  for (size_t i = 0; i < doc.Manuals.size(); ++i) EXPECT_EQ(doc.Manuals[i].ID, (*listed)[i].ID);
  EXPECT_EQ(doc.Notes.at("k"), "while uploading");
}

TEST(LibraryText, TrimAndBaseName) {
  EXPECT_EQ(trimSpace(" \t\n\v\f\r x y \xC2\xA0\xE3\x80\x80"), "x y");
  EXPECT_EQ(trimSpace("\xE2\x80\x83\xC2\x85z"), "z");
  EXPECT_EQ(trimSpace("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(trimSpace("\xA0"), "\xA0");  // a lone continuation byte is not a space
  EXPECT_EQ(trimSpace(""), "");
  EXPECT_EQ(baseName("a/b/c.pdf"), "c.pdf");
  EXPECT_EQ(baseName("a/b/"), "b");
  EXPECT_EQ(baseName("///"), "/");
  EXPECT_EQ(baseName(""), ".");
  EXPECT_EQ(baseName("C:\\x\\y.pdf"), "C:\\x\\y.pdf");
}

// An index that is a FIFO, a device or a link is not read: opening neither
// waits for a writer nor follows the link, and the library starts empty.
TEST_F(LibraryTest, IndexThatIsNoRegularFileIsNotRead) {
  const std::string index = data + "/library.json";
  const std::string elsewhere = data + "/elsewhere.json";
  spit(elsewhere, R"({"manuals":null,"notes":{"k":"planted"}})");
  struct Case {
    std::string name;
    std::function<void()> plant;
  } cases[] = {
#ifndef _WIN32  // Windows has no FIFOs, and refuses device names as names in a folder
      {"FIFO", [&] { ASSERT_EQ(mkfifo(index.c_str(), 0644), 0); }},
      {"character device", [&] { fs::create_symlink("/dev/zero", index); }},
#endif
      {"link", [&] { makeLink(elsewhere, index, false); }},  // Windows may not let this account make one
      {"folder", [&] { fs::create_directory(fsPath(index)); }},
  };
  for (const auto& c : cases) {
    fs::remove(fsPath(index));
    c.plant();
    std::unique_ptr<Library> lib;
    EXPECT_TRUE(finishesDespiteFifo(index, std::chrono::seconds(1), [&] { lib = open(); })) << c.name;
    EXPECT_TRUE(lib->Snapshot().second.empty()) << c.name;
  }
}

// The temporary index is made new: a link planted under its name is
// replaced, and what it pointed at is left as it was.
TEST_F(LibraryTest, SaveDoesNotWriteThroughAPlantedLink) {
  auto lib = open();
  const std::string victim = data + "/victim";
  spit(victim, "untouched");
  if (!makeLink(victim, lib->index() + ".tmp", false)) GTEST_SKIP() << "this account may not make symbolic links";
  ASSERT_EQ(lib->SetNote("k", "v").message(), "");
  EXPECT_EQ(slurp(victim), "untouched");
  EXPECT_EQ(parseLibraryDoc(slurp(lib->index())).Notes.at("k"), "v");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(fsPath(lib->index()))));
}

// A data folder another user owns, or that others may write to: nothing is
// read from it or written to it; changes stay in memory and every save or
// upload says why.
TEST_F(LibraryTest, RefusedDataFolderIsNeitherReadNorWritten) {
#ifdef _WIN32
  // Windows: a folder whose DACL lets every user write (handing a folder to
  // another owner needs a privilege a test does not hold).
  struct Case {
    std::string name;
    std::string reason;
  } cases[] = {{"others may write", "others can write to it"}};
#else
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  struct Case {
    std::string name;
    mode_t mode;
    uid_t owner;
    std::string reason;
  } cases[] = {
      {"another user's", 0755, geteuid() + 4242, "owned by another user"},
      {"others may write", 0777, geteuid(), "others can write to it"},
  };
#endif
  int n = 0;
  for (const auto& c : cases) {
    const std::string folder = data + "/d" + std::to_string(n++);
    ASSERT_EQ(prepareFolder(folder, 0700).message(), "");
    spit(folder + "/library.json", R"({"manuals":null,"notes":{"k":"planted"}})");
#ifdef _WIN32
    ASSERT_TRUE(letEveryoneWrite(folder));
#else
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    ASSERT_EQ(chown(folder.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
#endif
    auto lib = openLibraryAt(folder);
    const std::string why = "data folder " + folder + ": " + c.reason;
    EXPECT_EQ(lib->refusal().message(), why) << c.name;
    EXPECT_TRUE(lib->Snapshot().second.empty()) << c.name;
    EXPECT_EQ(lib->SetNote("k", "mine").message(), why) << c.name;
    EXPECT_EQ(lib->Snapshot().second.at("k"), "mine") << c.name;
    Manual m;
    m.Scope = "device";
    m.Device = "198.18.0.9";
    TestSource src("bytes");
    EXPECT_EQ(addFile(*lib, "a.pdf", src, m).second, why) << c.name;
    EXPECT_EQ(slurp(folder + "/library.json"), R"({"manuals":null,"notes":{"k":"planted"}})") << c.name;
    EXPECT_FALSE(fs::exists(folder + "/manuals")) << c.name;
    EXPECT_FALSE(fs::exists(folder + "/library.json.tmp")) << c.name;
  }
}

// Whoever may write to a parent of the data folder swaps a folder for a link
// to a folder of their own after the library opened: every upload, download,
// deletion and save still reaches only the folder that was checked at open,
// and nothing lands in, leaves or is read from theirs.
TEST_F(LibraryTest, FolderSwappedForALinkAfterOpenIsNeverUsed) {
#ifdef _WIN32
  // Windows: the data folder is held without delete sharing, so it cannot be
  // moved aside while the library is open; the manuals folder is reopened
  // by name each time and refused if a link or junction stands there.
  const std::string own = data + "/lib";
  auto lib = openLibraryAt(own);
  ASSERT_EQ(lib->refusal().message(), "");
  std::error_code err;
  fs::rename(fsPath(own), fsPath(own + ".moved"), err);
  EXPECT_TRUE(err) << "the open data folder was moved";
  EXPECT_TRUE(fs::is_directory(fsPath(own)));
  lib.reset();
  fs::rename(fsPath(own), fsPath(own + ".moved"), err);
  EXPECT_FALSE(err) << "closed, it moves: " << err.message();
#else
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand folders and links to another user";
  const uid_t other = geteuid() + 4242;
  struct Case {
    std::string name;
    std::string swapped;  // relative to the test folder: what becomes a link
    bool uploads;         // an upload is kept after the swap (into the folder checked at open)
  } cases[] = {
      {"the manuals folder", "lib/manuals", false},
      {"the data folder", "lib", true},
  };
  for (const auto& c : cases) {
    const std::string own = data + "/lib", theirs = data + "/theirs";
    ASSERT_TRUE(fs::create_directories(theirs + "/manuals"));
    auto lib = openLibraryAt(own);
    TestSource before("our bytes");
    auto [kept, err] = addFile(*lib, "kept.pdf", before, model());
    ASSERT_EQ(err, "") << c.name;

    // Their folder mirrors ours, with a file of their own under the stored name.
    const std::string planted = theirs + "/manuals/" + kept.File;
    spit(planted, "their bytes");
    for (const std::string& p : {theirs, theirs + "/manuals"}) {
      ASSERT_EQ(chmod(p.c_str(), 0777), 0);
      ASSERT_EQ(chown(p.c_str(), other, static_cast<gid_t>(-1)), 0);
    }
    const std::string at = data + "/" + c.swapped;
    const std::string target = c.swapped == "lib" ? theirs : theirs + "/manuals";
    ASSERT_EQ(rename(at.c_str(), (at + ".moved").c_str()), 0);
    ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0);
    ASSERT_EQ(lchown(at.c_str(), other, static_cast<gid_t>(-1)), 0);

    std::optional<StoredManual> got = lib->Get(kept.ID);
    ASSERT_TRUE(got.has_value()) << c.name;
    EXPECT_NE(contentOf(got->file), "their bytes") << c.name;
    TestSource after("new bytes");
    auto [added, addErr] = addFile(*lib, "new.pdf", after, model());
    EXPECT_EQ(addErr.empty(), c.uploads) << c.name << ": " << addErr;
    EXPECT_EQ(lib->Delete(kept.ID).message(), "") << c.name;

    std::vector<std::string> inTheirs;
    for (const auto& e : fs::recursive_directory_iterator(theirs)) inTheirs.push_back(e.path().string());
    std::sort(inTheirs.begin(), inTheirs.end());
    EXPECT_EQ(inTheirs, (std::vector<std::string>{theirs + "/manuals", planted})) << c.name;
    EXPECT_EQ(slurp(planted), "their bytes") << c.name;
    fs::remove_all(theirs);
    fs::remove_all(own);
    fs::remove_all(own + ".moved");
    fs::remove_all(own + "/manuals.moved");
  }
#endif
}
