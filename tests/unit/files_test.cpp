// The data folder's guarantees on each system: names in any script, folders
// others may write to and links refused, nothing blocks on a FIFO or device,
// whole-file replacement while a reader holds the old file, upload locks.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "fifo.h"
#include "permissions.h"
#include "platform/files.h"
#include "tempfolder.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

std::string readWhole(const Folder& f, const std::string& name) {
  auto file = f.readRegular(name, 1 << 20);
  return file ? file->text : "<none>";
}

bool writeWhole(const Folder& f, const std::string& name, const std::string& text) {
  OwnedFd fd = f.createFresh(name, 0644);
  return fd.valid() && writeAll(fd.get(), text.data(), text.size()) && fd.closeNow();
}

// A data folder made and opened as the program does.
Result<Folder> madeFolder(const std::string& path) {
  if (Status made = prepareFolder(path, 0700); !made.ok()) return made;
  return Folder::open(path);
}

}  // namespace

// A data folder and manual names with letters beyond ASCII work end to end.
TEST(Files, NamesInAnyScript) {
  TempFolder root;
  const std::string dir = root.file("Données Größe 日本") + "/Tarnwick Scanner";
  ASSERT_EQ(prepareFolder(dir, 0700).message(), "");
  Result<Folder> folder = Folder::open(dir);
  ASSERT_TRUE(folder.ok()) << folder.status().message();
  EXPECT_TRUE(ownerAlone(dir));

  ASSERT_TRUE(folder->writeOwnerOnly("instance.json", "{}"));
  EXPECT_TRUE(ownerAlone(dir + "/instance.json"));
  EXPECT_EQ(slurp(dir + "/instance.json"), "{}");

  Result<Folder> manuals = folder->sub("manuals", 0755);
  ASSERT_TRUE(manuals.ok()) << manuals.status().message();
  const std::string part = ".Руководство-Ωμέγα-説明書.pdf.part", stored = "Руководство-Ωμέγα-説明書.pdf";
  ASSERT_TRUE(writeWhole(*manuals, part, "%PDF-1.7"));
  ASSERT_TRUE(manuals->rename(part, stored));
  EXPECT_FALSE(manuals->has(part));
  EXPECT_TRUE(manuals->has(stored));
  std::vector<std::string> names = manuals->names();
  EXPECT_EQ(names, std::vector<std::string>{stored});
  EXPECT_EQ(readWhole(*manuals, stored), "%PDF-1.7");
  EXPECT_EQ(slurp(dir + "/manuals/" + stored), "%PDF-1.7");  // the same name seen from outside
  EXPECT_TRUE(manuals->remove(stored));
  EXPECT_TRUE(manuals->names().empty());
}

// A folder every user may write to is refused, whether made so before or after.
TEST(Files, FolderOthersMayWriteToIsRefused) {
  TempFolder root;
  const std::string dir = root.file("shared");
  ASSERT_EQ(prepareFolder(dir, 0700).message(), "");
  ASSERT_TRUE(letEveryoneWrite(dir));
  for (const Status& refused : {Folder::open(dir).status(), prepareFolder(dir, 0700)})
    EXPECT_EQ(refused.message(), "data folder " + dir + ": others can write to it");

  ASSERT_EQ(prepareFolder(root.file("data"), 0700).message(), "");
  Result<Folder> data = Folder::open(root.file("data"));
  ASSERT_TRUE(data.ok());
  ASSERT_TRUE(data->sub("manuals", 0755).ok());
  ASSERT_TRUE(letEveryoneWrite(root.file("data/manuals")));
  EXPECT_EQ(data->sub("manuals", 0755).status().message(),
            "data folder " + joinPath(root.file("data"), "manuals") + ": others can write to it");
}

// A link in place of the folder: on POSIX this user's own link is followed to
// a folder that passes the checks and refused to one that does not; Windows
// refuses every link and junction, as it cannot tell safely who may change one.
TEST(Files, LinkInPlaceOfFolder) {
  TempFolder root;
  ASSERT_EQ(prepareFolder(root.file("good"), 0700).message(), "");
  ASSERT_EQ(prepareFolder(root.file("shared"), 0700).message(), "");
  ASSERT_TRUE(letEveryoneWrite(root.file("shared")));
  if (!makeLink(root.file("good"), root.file("to-good"), true) ||
      !makeLink(root.file("shared"), root.file("to-shared"), true))
    GTEST_SKIP() << "this account may not make symbolic links";
#ifdef _WIN32
  const bool ownLinkFollowed = false;
#else
  const bool ownLinkFollowed = true;
#endif
  EXPECT_EQ(Folder::open(root.file("to-good")).ok(), ownLinkFollowed);
  EXPECT_FALSE(Folder::open(root.file("to-shared")).ok());
  Result<Folder> top = Folder::open(root.path);
  ASSERT_TRUE(top.ok()) << top.status().message();
  EXPECT_FALSE(top->sub("to-shared", 0700).ok());
}

// A file link, a FIFO or a device under a file's name is never read and never
// waited on; making the file new replaces the link itself.
TEST(Files, OnlyRegularFilesAreRead) {
  TempFolder root;
  Result<Folder> f = madeFolder(root.file("d"));
  ASSERT_TRUE(f.ok()) << f.status().message();
  ASSERT_TRUE(writeWhole(*f, "real", "secret"));
  if (makeLink(root.file("d/real"), root.file("d/link"), false)) {
    EXPECT_FALSE(f->readRegular("link", 100).has_value());
    EXPECT_FALSE(f->openRegular("link").valid());
    ASSERT_TRUE(f->writeOwnerOnly("link", "mine"));
    EXPECT_EQ(readWhole(*f, "link"), "mine");
    EXPECT_EQ(readWhole(*f, "real"), "secret");
  }
#ifdef _WIN32
  // Device names: inside the folder they are refused as names; by path they
  // open the device at once, which is not taken for a file.
  for (const char* device : {"CON", "NUL", "COM1", "AUX", "nul.txt", "Com3.pdf"}) {
    bool quick = finishesDespiteFifo(device, std::chrono::seconds(5), [&] {
      EXPECT_FALSE(f->readRegular(device, 100).has_value()) << device;
      EXPECT_FALSE(f->openRegular(device).valid()) << device;
      EXPECT_FALSE(f->createFresh(device, 0600).valid()) << device;
      OwnedFd byPath = openForReading(device);
      std::optional<FileInfo> info = byPath.valid() ? fileInfo(byPath.get()) : std::nullopt;
      EXPECT_FALSE(info && info->regular) << device;
    });
    EXPECT_TRUE(quick) << device;
  }
#else
  const std::string fifo = root.file("d/fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_TRUE(finishesDespiteFifo(fifo, std::chrono::seconds(1), [&] {
    EXPECT_FALSE(f->readRegular("fifo", 100).has_value());
    EXPECT_FALSE(f->openRegular("fifo").valid());
    OwnedFd byPath = openForReading(fifo);
    std::optional<FileInfo> info = byPath.valid() ? fileInfo(byPath.get()) : std::nullopt;
    EXPECT_FALSE(info && info->regular);
  }));
  for (const char* device : {"/dev/null", "/dev/zero"}) {
    OwnedFd byPath = openForReading(device);
    ASSERT_TRUE(byPath.valid());
    EXPECT_FALSE(fileInfo(byPath.get())->regular) << device;
  }
#endif
}

// Replacing a file whole and removing it go ahead while a reader holds the
// old one, and never remove a file that replaced the one read.
TEST(Files, ReplacedWhileAReaderHoldsIt) {
  TempFolder root;
  Result<Folder> f = madeFolder(root.file("d"));
  ASSERT_TRUE(f.ok()) << f.status().message();
  ASSERT_TRUE(writeWhole(*f, "library.json", "old"));
  std::optional<RegularFile> reader = f->readRegular("library.json", 100);
  ASSERT_TRUE(reader.has_value());

  ASSERT_TRUE(writeWhole(*f, "library.json.tmp", "new"));
  ASSERT_TRUE(f->rename("library.json.tmp", "library.json"));
  EXPECT_EQ(readWhole(*f, "library.json"), "new");
  EXPECT_FALSE(f->has("library.json.tmp"));
  EXPECT_FALSE(f->removeIfSame("library.json", *reader));  // the file read is no longer under the name
  EXPECT_TRUE(f->has("library.json"));

  std::optional<RegularFile> second = f->readRegular("library.json", 100);
  ASSERT_TRUE(second.has_value());
  ASSERT_TRUE(f->writeOwnerOnly("library.json", "newest"));  // made new although held
  EXPECT_EQ(readWhole(*f, "library.json"), "newest");
  std::optional<RegularFile> third = f->readRegular("library.json", 100);
  ASSERT_TRUE(third.has_value());
  EXPECT_TRUE(f->removeIfSame("library.json", *third));
  EXPECT_FALSE(f->has("library.json"));
  ASSERT_TRUE(f->writeOwnerOnly("library.json", "again"));  // the name is free at once
  EXPECT_EQ(readWhole(*f, "library.json"), "again");

  // What the readers hold stays readable as it was.
  char buf[8] = {};
  EXPECT_EQ(readAt(reader->fd.get(), buf, sizeof buf, 0), 3);
  EXPECT_EQ(std::string(buf, 3), "old");
}

// Reading at an offset, the size and time of an open file, and the lock that
// marks an upload in progress.
TEST(Files, OpenFileCalls) {
  TempFolder root;
  Result<Folder> f = madeFolder(root.file("d"));
  ASSERT_TRUE(f.ok()) << f.status().message();
  OwnedFd writer = f->createFresh(".u.part", 0666);
  ASSERT_TRUE(writer.valid());
  ASSERT_TRUE(lockExclusiveNow(writer.get()));
  ASSERT_TRUE(writeAll(writer.get(), "0123456789", 10));

  OwnedFd other = f->openRegular(".u.part");
  ASSERT_TRUE(other.valid());
  EXPECT_FALSE(lockExclusiveNow(other.get()));  // the upload is still running
  char buf[4] = {};
  EXPECT_EQ(readAt(other.get(), buf, 4, 6), 4);  // the lock never stands in a reader's way
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(readAt(other.get(), buf, 4, 10), 0);
  EXPECT_EQ(readAt(other.get(), buf, 2, 0), 2);  // no shared position moved
  EXPECT_EQ(std::string(buf, 2), "01");
  std::optional<FileInfo> info = fileInfo(other.get());
  ASSERT_TRUE(info.has_value());
  EXPECT_TRUE(info->regular);
  EXPECT_EQ(info->size, 10);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LT(std::abs(info->mtime - now), 600);

  ASSERT_TRUE(writer.closeNow());
  EXPECT_TRUE(lockExclusiveNow(other.get()));  // free once the upload's file is closed
  EXPECT_TRUE(f->remove(".u.part"));             // also while held open
  EXPECT_FALSE(f->has(".u.part"));
}
