/*
 * Tests image loading against real squashfs data. SetUp builds a small source tree, packs it with
 * mksquashfs and keeps the bytes, which the fixture's Partition helper copies into each SIF
 * partition object. Write stores a layout as a SIF file in a fresh temporary directory, and
 * TearDown removes that directory. The cases cover a directory image, a SIF with root, data and
 * JSON objects, each load error message, data-only images, in-place primary-to-data conversion and
 * the bounded read-only window.
 */
#include "image/image.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>

#include "image/testing/sif_writer.h"
#include "image/window.h"
#include "run_program.h"

namespace drovo::image {
namespace {

namespace fs = std::filesystem;
using testing::SifLayout;
using testing::SifObject;

class ImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "image-test-XXXXXX").string();
    // mkdtemp replaces the X's in the buffer itself, so tmpl then holds the created directory's
    // name.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    fs::create_directories(dir_ + "/tree/pkg");
    std::ofstream(dir_ + "/tree/go.mod") << "module example.com/plugin\n";
    std::ofstream(dir_ + "/tree/pkg/main.go") << "package main\n";
    drovo::testing::ProgramResult mksquashfs = drovo::testing::RunProgram(
        "mksquashfs", {dir_ + "/tree", dir_ + "/fs.sqfs", "-noappend", "-no-progress", "-quiet"});
    // Prints the tool's output when mksquashfs fails.
    ASSERT_TRUE(mksquashfs.success()) << mksquashfs.output();
    squash_ = *testing::ReadFileBytes(dir_ + "/fs.sqfs");
  }
  void TearDown() override { fs::remove_all(dir_); }

  SifObject Partition(int32_t parttype, std::string name = "") {
    SifObject o;
    o.parttype = parttype;
    o.name = std::move(name);
    // Every partition carries the same squashfs bytes; as the tests below show, parttype 2 becomes
    // the root partition and parttype 3 a data partition.
    o.data = squash_;
    return o;
  }
  SifObject Json(std::string name, std::string text) {
    SifObject o;
    // The tests expect this datatype back as the section type of a JSON object.
    o.datatype = 0x4006;
    o.name = std::move(name);
    o.data.assign(text.begin(), text.end());
    return o;
  }
  std::string Write(const SifLayout& layout, const std::string& name = "image.sif") {
    std::string path = dir_ + "/" + name;
    // An error from WriteSif fails the test, but the path is returned anyway.
    EXPECT_FALSE(testing::WriteSif(path, layout));
    return path;
  }
  // Empty on success, so an expected message never matches a load that succeeded.
  static std::string Message(const Result<Image>& r) { return r.ok() ? "" : r.error().message(); }

  std::string dir_;
  std::vector<uint8_t> squash_;
};

TEST_F(ImageTest, DirectoryImage) {
  auto img = Load(dir_ + "/tree");
  ASSERT_TRUE(img.ok()) << img.error().message();
  EXPECT_TRUE(img->IsDir());
  // Load closes the directory's descriptor, so File is no longer valid.
  EXPECT_FALSE(img->File.valid());
  ASSERT_EQ(img->Partitions.size(), 1u);
  EXPECT_EQ(img->Partitions[0].Name, "!__rootfs__!");
  EXPECT_EQ(img->Partitions[0].ID, 1u);
  EXPECT_EQ(img->Partitions[0].Type, static_cast<uint32_t>(SANDBOX));
  EXPECT_EQ(img->GetRootFsPartition()->Name, "!__rootfs__!");
  // The sandbox partition allows data use, yet no data partitions are expected; the image's usage
  // stays RootFsUsage.
  EXPECT_TRUE(img->GetDataPartitions().empty());
  // rfind at position 0 checks only the prefix; the rest is the system's error text.
  EXPECT_EQ(Message(Load(dir_ + "/missing"))
                .rfind("failed to retrieve path for " + dir_ + "/missing: ", 0),
            0u);
}

TEST_F(ImageTest, SifWithRootDataAndJson) {
  SifLayout layout;
  layout.objects = {Json("oci-config.json", "{\"Env\":[]}"), Partition(2),
                    Partition(3, "data-one")};
  std::string path = Write(layout);
  // Loading through a symlink checks that Path and Name come from the resolved file.
  fs::create_symlink(path, dir_ + "/alias.sif");
  auto img = Load(dir_ + "/alias.sif");
  ASSERT_TRUE(img.ok()) << img.error().message();
  EXPECT_TRUE(img->IsSIF());
  EXPECT_EQ(img->Path, fs::canonical(path).string());
  EXPECT_EQ(img->Name, "image.sif");
  ASSERT_EQ(img->Partitions.size(), 2u);
  // The root partition comes first, although the JSON object comes before it in the layout.
  EXPECT_EQ(img->Partitions[0].Name, "!__rootfs__!");
  EXPECT_EQ(img->Partitions[0].ID, 2u);
  EXPECT_EQ(img->Partitions[0].AllowedUsage, RootFsUsage);
  EXPECT_EQ(img->Partitions[1].Name, "data-one");
  EXPECT_EQ(img->Partitions[1].AllowedUsage, DataUsage);
  EXPECT_EQ(img->usage, RootFsUsage | DataUsage);
  ASSERT_EQ(img->Sections.size(), 1u);
  EXPECT_EQ(img->Sections[0].Name, "oci-config.json");
  EXPECT_EQ(img->Sections[0].Type, 0x4006u);
  // 10 is the length of the text {"Env":[]}.
  EXPECT_EQ(img->Sections[0].Size, 10u);
  ASSERT_EQ(img->GetDataPartitions().size(), 1u);

  // The root partition reads in place through a window.
  Section root = *img->GetRootFsPartition();
  // The nonzero offset makes ReadSquashfs read through a window over the SIF file.
  auto fsys = ReadSquashfs(img->File.get(), static_cast<int64_t>(root.Size),
                           static_cast<int64_t>(root.Offset));
  ASSERT_TRUE(fsys.ok()) << fsys.error().message();
  auto file = (*fsys)->Open("/go.mod");
  ASSERT_TRUE(file.ok()) << file.error().message();
  uint8_t buf[100];
  squashfs::ReadResult r = (*file)->Read(buf);
  // buf holds 100 bytes, more than go.mod contains, and one Read is expected to return the whole
  // file.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.n), "module example.com/plugin\n");
  auto entries = (*fsys)->ReadDir("/pkg");
  ASSERT_TRUE(entries.ok());
  ASSERT_EQ(entries->size(), 1u);
  EXPECT_EQ((*entries)[0].Name(), "main.go");

  // A raw SquashFS file opens with start 0.
  int fd = ::open((dir_ + "/fs.sqfs").c_str(), O_RDONLY);
  auto raw = ReadSquashfs(fd, static_cast<int64_t>(squash_.size()), 0);
  ::close(fd);
  ASSERT_TRUE(raw.ok());
  EXPECT_TRUE((*raw)->Stat("/pkg/main.go").ok());
}

TEST_F(ImageTest, LoadFailures) {
  struct Case {
    std::string name;
    SifLayout layout;
    std::string message;  // "%s" stands for the image path
  };
  std::vector<Case> cases;
  {
    SifLayout s;
    s.objects = {Partition(2)};
    s.magic = "SIF_MAGIX";
    cases.push_back({"magic", s, "invalid SIF magic"});
  }
  {
    SifLayout s;
    s.objects = {Partition(2)};
    s.version = "02";
    cases.push_back({"version", s, "incompatible SIF version"});
  }
  {
    SifLayout s;
    s.objects = {Partition(2), Partition(2)};
    cases.push_back(
        {"two-primaries", s, "while looking at root partition: multiple objects found"});
  }
  {
    SifLayout s;
    s.objects = {Partition(2)};
    // With this free count FindPrimary reports that the image has no objects.
    s.free_override = 9;
    cases.push_back({"no-objects", s, "while looking at root partition: no objects in image"});
  }
  {
    SifLayout s;
    s.objects = {Partition(2)};
    // fstype 2 is not squashfs, so the primary is refused after FindPrimary has found it.
    s.objects[0].fstype = 2;
    cases.push_back({"ext3-primary", s, "root primary partition is not a squashfs filesystem"});
  }
  {
    SifLayout s;
    s.objects = {Partition(3)};
    s.objects[0].fstype = 2;
    cases.push_back({"ext3-data", s, "a data partition is not a squashfs filesystem"});
  }
  {
    SifLayout s;
    s.objects = {Partition(2)};
    // One byte more than is stored, so offset plus size passes the end of the file.
    s.objects[0].size = s.objects[0].data.size() + 1;
    cases.push_back({"one-byte-past", s, "SIF image %s is corrupted: wrong partition size"});
  }
  {
    SifLayout s;
    s.objects = {Partition(3)};
    // Offset 2^64-11 plus the partition size overflows uint64_t, and CheckPartition's overflow
    // check reports it as a wrong size; a data partition is used, so the data loop runs the check.
    s.objects[0].offset = ~uint64_t{0} - 10;
    cases.push_back({"offset-overflow", s, "SIF image %s is corrupted: wrong partition size"});
  }
  {
    SifLayout s;
    s.objects = {Partition(2)};
    // Only the descriptor's arch differs from the host, and the message names the header's arch,
    // so amd64 appears twice.
    s.objects[0].arch = "04";
    cases.push_back({"arm64-partition", s,
                     "the image's architecture (amd64) could not run on the host's (amd64)"});
  }
  {
    SifLayout s;
    // Header and descriptor both say "04", which ArchName maps to arm64.
    s.arch = "04";
    s.objects = {Partition(3)};
    s.objects[0].arch = "04";
    cases.push_back(
        {"arm64-image", s, "the image's architecture (arm64) could not run on the host's (amd64)"});
  }
  {
    SifLayout s;
    // 99 is outside 1 to 11, so ArchName gives "unknown".
    s.arch = "99";
    s.objects = {Partition(3)};
    s.objects[0].arch = "99";
    cases.push_back({"unknown-arch", s,
                     "the image's architecture (unknown) could not run on the host's (amd64)"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Write(c.layout, c.name + ".sif");
    std::string want = c.message;
    // Only the first "%s" is replaced, with the file's path.
    if (size_t at = want.find("%s"); at != std::string::npos) want.replace(at, 2, path);
    EXPECT_EQ(Message(Load(path)), want);
  }

  std::string path = dir_ + "/short.sif";
  // Ten bytes, short of the 128-byte header.
  std::ofstream(path) << "#!/bin/sh\n";
  EXPECT_EQ(Message(Load(path)), "reading global header: unexpected EOF");
  // A zero-length file reports plain EOF rather than unexpected EOF.
  std::ofstream(dir_ + "/empty.sif").close();
  EXPECT_EQ(Message(Load(dir_ + "/empty.sif")), "reading global header: EOF");
  SifLayout s;
  s.objects = {Partition(2)};
  std::vector<uint8_t> bytes = testing::BuildSif(s);
  // Keeps the header and half of the first 585-byte descriptor, so the descriptor read comes up
  // short.
  bytes.resize(128 + 585 / 2);
  std::ofstream(dir_ + "/cut.sif", std::ios::binary)
      .write(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  EXPECT_EQ(Message(Load(dir_ + "/cut.sif")), "reading descriptors: unexpected EOF");
}

TEST_F(ImageTest, DataOnlyImage) {
  SifLayout layout;
  layout.objects = {Partition(3, "plugin")};
  auto img = Load(Write(layout));
  ASSERT_TRUE(img.ok()) << img.error().message();
  // Without a primary the load succeeds, and only the root lookup fails.
  EXPECT_EQ(img->GetRootFsPartition().error().message(), "no root filesystem found");
  ASSERT_EQ(img->GetDataPartitions().size(), 1u);
  EXPECT_EQ(img->GetDataPartitions()[0].Name, "plugin");
  EXPECT_TRUE(img->GetRootFsPartitions().empty());
}

TEST_F(ImageTest, ConvertPrimaryToDataChangesFourBytes) {
  SifLayout layout;
  layout.objects = {Json("oci-config.json", "{}"), Partition(2), Partition(3, "extra")};
  std::string path = Write(layout);
  std::vector<uint8_t> before = *testing::ReadFileBytes(path);
  // ASSERT_FALSE on the returned Error means the conversion succeeded.
  ASSERT_FALSE(ConvertPrimaryToData(path));
  std::vector<uint8_t> after = *testing::ReadFileBytes(path);
  ASSERT_EQ(before.size(), after.size());
  std::vector<size_t> changed;
  for (size_t i = 0; i < before.size(); ++i) {
    if (before[i] != after[i]) changed.push_back(i);
  }
  size_t field = 128 + 585 + 201 + 4;  // second descriptor, partition type
  ASSERT_EQ(changed.size(), 1u);       // 2 -> 3 differs in one byte of the four
  EXPECT_EQ(changed[0], field);
  EXPECT_EQ(after[field], 3);
  auto img = Load(path);
  ASSERT_TRUE(img.ok()) << img.error().message();
  EXPECT_FALSE(img->GetRootFsPartition().ok());
  ASSERT_EQ(img->GetDataPartitions().size(), 2u);

  // A second conversion finds no primary and writes nothing.
  EXPECT_EQ(ConvertPrimaryToData(path).message(),
            "while getting primary partition from " + path + ": object not found");
  // Compared with after, so the failed second call changed no byte.
  EXPECT_EQ(*testing::ReadFileBytes(path), after);

  SifLayout ext3;
  ext3.objects = {Partition(2)};
  ext3.objects[0].fstype = 2;
  std::string ext3_path = Write(ext3, "ext3.sif");
  std::vector<uint8_t> ext3_before = *testing::ReadFileBytes(ext3_path);
  EXPECT_EQ(ConvertPrimaryToData(ext3_path).message(),
            "root partition is not a squashfs filesystem");
  // fstype is checked before anything is written, so the file stays as it was.
  EXPECT_EQ(*testing::ReadFileBytes(ext3_path), ext3_before);
  // A missing file fails at the first open with a path error.
  EXPECT_EQ(ConvertPrimaryToData(dir_ + "/none.sif").message(),
            "open " + dir_ + "/none.sif: no such file or directory");
}

TEST_F(ImageTest, ConvertLeavesTableWhenPrimaryIsBeyondTheUsedSlots) {
  // Three used objects but a header claiming only one: the primary sits in slot 2.
  SifLayout layout;
  layout.objects = {Json("a", "{}"), Partition(2)};
  layout.free_descriptors = 0;
  layout.free_override = 1;
  std::string path = Write(layout);
  std::vector<uint8_t> before = *testing::ReadFileBytes(path);
  // Succeeds: the primary in the second slot lies outside the one-slot table that is rewritten, so
  // every byte is written back unchanged.
  EXPECT_FALSE(ConvertPrimaryToData(path));
  EXPECT_EQ(*testing::ReadFileBytes(path), before);
}

TEST_F(ImageTest, ConvertRejectsImpossibleFreeCounts) {
  // The used count is total minus free: these free counts make it overflow or exceed the table.
  for (int64_t free_count : {std::numeric_limits<int64_t>::min(), int64_t{-1}}) {
    SCOPED_TRACE(free_count);
    SifLayout layout;
    layout.objects = {Partition(2)};
    layout.free_override = free_count;
    std::string path = Write(layout);
    std::vector<uint8_t> before = *testing::ReadFileBytes(path);
    // total minus INT64_MIN overflows, and total minus -1 is larger than total; both are refused
    // before the table is read.
    EXPECT_EQ(ConvertPrimaryToData(path).message(), "unexpected EOF");
    // The rejection comes before any write, so the file is unchanged.
    EXPECT_EQ(*testing::ReadFileBytes(path), before);
  }
}

TEST_F(ImageTest, WindowIsReadOnlyAndBounded) {
  std::string path = dir_ + "/bytes";
  std::ofstream(path) << "0123456789";
  // A 4-byte window starting at offset 3 covers "3456".
  ReadOnlyWindow w(UniqueFd(::open(path.c_str(), O_RDONLY)), 3, 4);
  uint8_t buf[10];
  EXPECT_EQ(*w.ReadAt(buf, 0), 4u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "3456");
  // Offset 3 inside the window leaves only "6".
  EXPECT_EQ(*w.ReadAt(buf, 3), 1u);
  // Reading at or past the window's end returns 0 bytes.
  EXPECT_EQ(*w.ReadAt(buf, 9), 0u);
  // whence 2 counts from the window's end: 4 - 1 = 3.
  EXPECT_EQ(*w.Seek(-1, 2), 3);
  EXPECT_EQ(*w.Read(buf), 1u);
  EXPECT_EQ(buf[0], '6');
  // Seeking past the 4-byte window is refused.
  EXPECT_FALSE(w.Seek(5, 0).ok());
  EXPECT_EQ(w.Write(std::span<const uint8_t>(buf, 1)).error().message(), "read-only filesystem");
  EXPECT_EQ(w.WriteAt(std::span<const uint8_t>(buf, 1), 0).error().message(),
            "read-only filesystem");
}

}  // namespace
}  // namespace drovo::image
