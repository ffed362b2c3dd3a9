// The image tooling on its own: what is put on an image comes back byte for
// byte, the listing follows the directory slots, and a hard disk image
// holds a partition table DOS reads.
#include "tests/freedos/floppy.h"

#include <gtest/gtest.h>

#include "tests/test_util.h"

namespace {

TEST(FloppyTest, FilesComeBackByteForByteWithTheirSlotOrder) {
  TempDrive scratch;
  for (const DiskImage& image :
       {BlankFloppy(scratch.root() + "/b.img", "DATA"),
        BlankHardDisk(scratch.root() + "/c.img", 4, "DISK")}) {
    SCOPED_TRACE(image.Volume());
    std::string all;
    for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
    PutDrive(image, Outbox({{"ZULU.TO", all}, {"MIKE.TO", "m"}}));
    PutFile(image, "VELDRANE/OUTBOX/ALPHA.TO", "");
    DeleteFile(image, "VELDRANE/OUTBOX/MIKE.TO");
    PutFile(image, "VELDRANE/OUTBOX/NEW.TO", "n\r\n");
    MakeDir(image, "VELDRANE/OUTBOX/X.TO");
    SetAttributes(image, "VELDRANE/OUTBOX/NEW.TO", "+h");
    // Outbox() gives the files in name order: MIKE.TO before ZULU.TO; the
    // new file takes MIKE.TO's slot.
    EXPECT_EQ(
        ListDir(image, "VELDRANE/OUTBOX"),
        (std::vector<std::string>{"NEW.TO", "ZULU.TO", "ALPHA.TO", "X.TO/"}));
    EXPECT_EQ(ListDir(image, ""), (std::vector<std::string>{"VELDRANE/"}));
    EXPECT_EQ(Visible(GetFile(image, "VELDRANE/OUTBOX/ZULU.TO").value_or("?")),
              Visible(all));
    EXPECT_FALSE(GetFile(image, "VELDRANE/OUTBOX/MIKE.TO").has_value());
    const auto tree = GetTree(image, "VELDRANE");
    EXPECT_EQ(tree.size(), 3u);
    EXPECT_EQ(tree.count("OUTBOX/NEW.TO"), 1u) << "hidden file left out";
    EXPECT_EQ(tree.count("OUTBOX/ALPHA.TO"), 1u);
    EXPECT_EQ(GetTree(image, "VELDRANE/TEMP").size(), 0u);
  }
}

TEST(FloppyTest, HardDiskHasOnePartitionAtSector63) {
  TempDrive scratch;
  const DiskImage image = BlankHardDisk(scratch.root() + "/c.img", 4, "DISK");
  const std::string disk = ReadFileBytes(image.file);
  ASSERT_EQ(disk.size(), 4u << 20);
  EXPECT_EQ(image.offset, 63u * 512);
  EXPECT_EQ(Visible(disk.substr(510, 2)), "U\\xAA");
  // Active, starting at cylinder 0, head 1, sector 1; FAT12; LBA 63 and
  // 8,129 sectors.
  EXPECT_EQ(Visible(disk.substr(0x1BE, 16)),
            Visible(std::string("\x80\x01\x01\x00\x01", 5) +
                    disk.substr(0x1BE + 5, 3) +
                    std::string("\x3F\0\0\0\xC1\x1F\0\0", 8)));
  // The partition's boot sector.
  EXPECT_EQ(Visible(disk.substr(image.offset + 510, 2)), "U\\xAA");
}

TEST(FloppyTest, BootFloppyCopyAndDosText) {
  TempDrive scratch;
  const DiskImage image = CopyBootFloppy(scratch.root() + "/a.img");
  EXPECT_EQ(ReadFileBytes(image.file), ReadFileBytes(BootFloppyPath()));
  const std::string text = DosText({"@ECHO OFF", "A:\\OFF.COM"});
  EXPECT_EQ(Visible(text), "@ECHO OFF\\r\\nA:\\\\OFF.COM\\r\\n");
  PutFile(image, "AUTOEXEC.BAT", text);
  PutFile(image, "OFF.COM", PowerOffProgram());
  EXPECT_EQ(GetFile(image, "AUTOEXEC.BAT"), text);
  EXPECT_EQ(GetFile(image, "OFF.COM"), PowerOffProgram());
  EXPECT_TRUE(GetFile(image, "KERNEL.SYS").has_value());
}

}  // namespace
