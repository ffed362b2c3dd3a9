/*
 * Builds and reads FAT disk images by running mtools on a DiskImage, whose file and byte offset
 * together name the volume. Contents pass through a temporary file or directory on the host on
 * their way in and out. A floppy is one bare volume, while a hard disk gets its volume formatted
 * first and its partition table written by hand afterwards. Failing commands throw from the shared
 * helper, except in GetFile, which runs mcopy itself so that a failure becomes an empty result.
 */
#include "tests/freedos/floppy.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "tests/run_program.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kPartitionStart = 63;  // LBA of the hard disk's partition
constexpr uint32_t kHeads = 16;
constexpr uint32_t kSectorsPerTrack = 63;

// Runs an mtools command; its standard output. Throws when it fails.
std::string Mtools(const std::vector<std::string>& argv) {
  Program mtools;
  mtools.argv = argv;
  // The caller's own settings are taken out before new ones are added, so the result does not
  // depend on the machine's mtools setup.
  mtools.env = EnvWithout(
      {"MTOOLS_SKIP_CHECK", "MTOOLS_NO_VFAT", "MTOOLSRC", "MTOOLS_LOWER_CASE"});
  // Images made by mtools itself fail its geometry check; no long names,
  // so every entry is one directory slot, as DOS makes them.
  mtools.env.push_back("MTOOLS_SKIP_CHECK=1");
  mtools.env.push_back("MTOOLS_NO_VFAT=1");
  mtools.env.push_back("MTOOLSRC=/dev/null");
  mtools.errors = Errors::kTestsOwn;
  const Outcome r = RunProgram(mtools);
  if (r.status != 0) {
    std::string command;
    for (const std::string& a : argv)
      command += (command.empty() ? "" : " ") + a;
    throw std::runtime_error("failed: " + command +
                             (r.err.empty() ? "" : ": ") + r.err);
  }
  return r.out;
}

// "::/" and the path, as mtools names a file of the image.
std::string InImage(const std::string& path) { return "::/" + path; }

// The CHS triple of a partition entry for `lba`.
void PutChs(std::string* entry, size_t at, uint32_t lba) {
  // With 16 heads of 63 sectors a cylinder has 1008 sectors. LBA 63 is cylinder 0, head 1, sector
  // 1; LBA 8191 is cylinder 8, head 2, sector 2.
  const uint32_t cylinder = lba / (kHeads * kSectorsPerTrack);
  const uint32_t head = (lba / kSectorsPerTrack) % kHeads;
  const uint32_t sector = lba % kSectorsPerTrack + 1;
  // The field has ten bits, so larger cylinders are held at 1023. The low eight go in the third
  // byte and the top two in bits 6 and 7 of the sector byte: 300 gives 2Ch and 40h.
  const uint32_t c = cylinder > 1023 ? 1023 : cylinder;
  (*entry)[at] = static_cast<char>(head);
  (*entry)[at + 1] = static_cast<char>(sector | ((c >> 2) & 0xC0));
  (*entry)[at + 2] = static_cast<char>(c & 0xFF);
}

// Lowest byte first: 8129, or 1FC1h, becomes C1 1F 00 00.
void PutLittle32(std::string* bytes, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    (*bytes)[at + i] = static_cast<char>(value >> (8 * i));
  }
}

}  // namespace

std::string SharedDosDir() { return QFIX_SHARED_DOS_DIR; }

std::string BootFloppyPath() {
  return SharedDosDir() + "/freedos-boot-1440k.img";
}

int SkippedWithout(const std::string& what_is_missing) {
  const char* ci = std::getenv("CI");
  // Only the exact value "true" counts; CI=1 still leads to a skip.
  const bool under_ci = ci != nullptr && std::strcmp(ci, "true") == 0;
  std::cout << (under_ci ? "FAILED" : "SKIPPED") << ": " << what_is_missing
            << (under_ci ? "; CI must have it" : "") << std::endl;
  return under_ci ? 1 : kSkipped;
}

int MissingSharedDosStatus() {
  if (fs::is_regular_file(BootFloppyPath())) return -1;
  return SkippedWithout("the FreeDOS boot floppy " + BootFloppyPath() +
                        " is not there (configure with "
                        "-DQFIX_SHARED_DOS_DIR=DIR to name the shared DOS "
                        "files)");
}

std::string DiskImage::Volume() const {
  // A partition at LBA 63 starts at byte 32256, so the name ends in "@@32256".
  return offset == 0 ? file : file + "@@" + std::to_string(offset);
}

DiskImage CopyBootFloppy(const std::string& file) {
  std::error_code error;
  fs::copy_file(BootFloppyPath(), file, fs::copy_options::overwrite_existing,
                error);
  if (error) {
    throw std::runtime_error("cannot copy " + BootFloppyPath() + ": " +
                             error.message());
  }
  // The copy takes over the source's permissions, and a read-only boot floppy would otherwise give
  // an image mtools cannot write to.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write,
                  fs::perm_options::add);
  return DiskImage{file, 0};
}

DiskImage BlankFloppy(const std::string& file, const std::string& label) {
  // Clears away an image from an earlier call; a file that is not there is no error.
  fs::remove(file);
  Mtools({"mformat", "-C", "-f", "1440", "-v", label, "-i", file, "::"});
  return DiskImage{file, 0};
}

DiskImage BlankHardDisk(const std::string& file, uint32_t mebibytes,
                        const std::string& label) {
  // A mebibyte is 2048 sectors of 512 bytes, so 4 MiB gives 8192 sectors, of which 8129 belong to
  // the partition.
  const uint32_t sectors = mebibytes * 2048;
  const uint32_t size = sectors - kPartitionStart;
  fs::remove(file);
  // The file must have its full size first, since mformat runs without -C here and writes into it
  // at the partition's offset.
  WriteFileBytes(file, std::string(static_cast<size_t>(sectors) * 512, '\0'));
  const DiskImage image{file, kPartitionStart * 512};
  Mtools({"mformat", "-i", image.Volume(), "-T", std::to_string(size), "-h",
          std::to_string(kHeads), "-s", std::to_string(kSectorsPerTrack), "-H",
          std::to_string(kPartitionStart), "-v", label, "::"});
  // The partition's type by the FAT mformat chose (the boot sector names
  // it at offset 54): 01h FAT12, 04h FAT16 under 32 MiB, 06h above.
  std::string disk = ReadFileBytes(file);
  // Read only after formatting, because the type byte depends on the FAT that mformat picked.
  const std::string fat = disk.substr(image.offset + 54, 5);
  char type = fat == "FAT12" ? 0x01 : (sectors < 65536 ? 0x04 : 0x06);
  std::string entry(16, '\0');
  entry[0] = static_cast<char>(0x80);  // active
  // Bytes 1 to 3 hold the first sector's CHS, 5 to 7 the last one's, and then come the start LBA
  // and the sector count.
  PutChs(&entry, 1, kPartitionStart);
  entry[4] = type;
  PutChs(&entry, 5, sectors - 1);
  PutLittle32(&entry, 8, kPartitionStart);
  PutLittle32(&entry, 12, size);
  // Fills the first of the four partition slots; the others stay zero, which means unused. The
  // length does not change, so the volume behind it keeps its place.
  disk.replace(0x1BE, 16, entry);
  // The BIOS and DOS look for 55h AAh at the end of the sector before they accept it.
  disk[510] = 0x55;
  disk[511] = static_cast<char>(0xAA);
  WriteFileBytes(file, disk);
  return image;
}

std::string DosText(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

void PutFile(const DiskImage& image, const std::string& path,
             const std::string& bytes) {
  TempDrive temp;
  const std::string host = temp.Path("file");
  WriteFileBytes(host, bytes);
  // Has to follow the write, which would set a new time. The -m option then carries the old date
  // onto the image.
  DateLongAgo(host);
  Mtools({"mcopy", "-o", "-m", "-i", image.Volume(), host, InImage(path)});
}

void MakeDir(const DiskImage& image, const std::string& path) {
  Mtools({"mmd", "-i", image.Volume(), InImage(path)});
}

void DeleteFile(const DiskImage& image, const std::string& path) {
  Mtools({"mdel", "-i", image.Volume(), InImage(path)});
}

void SetAttributes(const DiskImage& image, const std::string& path,
                   const std::string& change) {
  Mtools({"mattrib", "-i", image.Volume(), change, InImage(path)});
}

void PutDrive(const DiskImage& image, const Drive& drive) {
  // Each directory of a path once, parents first.
  std::vector<std::string> made;
  // Walks a path from its first component down: "VELDRANE/OUTBOX" makes "VELDRANE", then the whole
  // path. The list of made directories starts empty on each call, so it does not know of ones
  // already on the image.
  auto make = [&](const std::string& path) {
    for (size_t at = path.find('/');; at = path.find('/', at + 1)) {
      const std::string part = path.substr(0, at);
      bool seen = false;
      for (const std::string& m : made) seen = seen || m == part;
      if (!seen) {
        MakeDir(image, part);
        made.push_back(part);
      }
      if (at == std::string::npos) break;
    }
  };
  for (const std::string& dir : drive.dirs) make(dir);
  for (const auto& [path, bytes] : drive.files) {
    const size_t slash = path.rfind('/');
    // A file in the root has no slash and needs no directory.
    if (slash != std::string::npos) make(path.substr(0, slash));
    PutFile(image, path, bytes);
  }
}

std::optional<std::string> GetFile(const DiskImage& image,
                                   const std::string& path) {
  TempDrive temp;
  const std::string host = temp.Path("file");
  Program mcopy;
  mcopy.argv = {"mcopy", "-n", "-i", image.Volume(), InImage(path), host};
  mcopy.env = EnvWithout({"MTOOLS_SKIP_CHECK"});
  mcopy.env.push_back("MTOOLS_SKIP_CHECK=1");
  mcopy.errors = Errors::kTestsOwn;
  // Any failure of mcopy gives nothing, an unreadable image as well as a missing file.
  if (RunProgram(mcopy).status != 0 || !fs::is_regular_file(host)) {
    return std::nullopt;
  }
  return ReadFileBytes(host);
}

std::map<std::string, std::string> GetTree(const DiskImage& image,
                                           const std::string& dir) {
  TempDrive temp;
  const std::string host = temp.Path("tree");
  // Must exist beforehand, so that mcopy puts its copy inside it.
  fs::create_directories(host);
  // mcopy -s copies the directory itself (the root's content for "::").
  Mtools({"mcopy", "-s", "-n", "-i", image.Volume(),
          dir.empty() ? "::" : InImage(dir), host});
  // The copy is named after the last component only: "VELDRANE/OUTBOX" arrives as "tree/OUTBOX",
  // which is where reading starts.
  const size_t slash = dir.rfind('/');
  return ReadTree(
      dir.empty()
          ? host
          : host + "/" +
                (slash == std::string::npos ? dir : dir.substr(slash + 1)));
}

std::vector<std::string> ListDir(const DiskImage& image,
                                 const std::string& dir) {
  const std::string text =
      Mtools({"mdir", "-a", "-b", "-i", image.Volume(), InImage(dir)});
  // mdir -b prints full names, so "::/VELDRANE/OUTBOX/A.TO" is cut to "A.TO". Lines that do not
  // begin this way are left out.
  const std::string prefix = dir.empty() ? "::/" : InImage(dir) + "/";
  std::vector<std::string> names;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    // Keeps a last line that has no newline.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    if (line.compare(0, prefix.size(), prefix) == 0) {
      names.push_back(line.substr(prefix.size()));
    }
  }
  return names;
}

std::string PowerOffProgram() {
  // The length is given because the code contains zero bytes; without it the string would end
  // after the first byte. The three instructions take 2, 2 and 5 bytes.
  return std::string(
      "\xB0\x00"               // mov al, 0
      "\xE6\xF4"               // out 0F4h, al
      "\xEA\x00\x00\x00\x00",  // jmp 0000:0000
      9);
}
