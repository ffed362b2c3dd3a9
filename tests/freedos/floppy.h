// Disk images for a PC emulator that boots the FreeDOS floppy: a copy of
// the boot floppy, blank data floppies and hard disks, files put in and
// read back through mtools, DOS text files (CR LF lines) such as
// AUTOEXEC.BAT and CONFIG.SYS, and the program that powers the machine off.
// Needs the mtools package; paths inside an image use '/' between
// components ("VELDRANE/OUTBOX/A.TO").
#ifndef QFIX_TESTS_FREEDOS_FLOPPY_H_
#define QFIX_TESTS_FREEDOS_FLOPPY_H_

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/dos/differential.h"

// The directory of the shared DOS files (the FreeDOS boot floppy, the 8086
// emulator's source) as the build was configured (QFIX_SHARED_DOS_DIR); a
// clone without them has no such directory.
std::string SharedDosDir();
// The FreeDOS boot floppy there (KERNEL.SYS, COMMAND.COM, CONFIG.SYS,
// AUTOEXEC.BAT); read only: tests boot a copy.
std::string BootFloppyPath();

// The exit status of a test program whose tests cannot run without the
// shared files; the tests' SKIP_RETURN_CODE.
constexpr int kSkipped = 77;
// For a test program's main, before its tests: -1 when the boot floppy is
// there. Otherwise it says on standard output that it is missing and
// returns kSkipped, or 1 under CI (CI=true), where it must be there.
int MissingSharedDosStatus();
// What a test program's main returns without something its tests need: it
// says on standard output "SKIPPED: " and `what_is_missing`, or under CI
// (CI=true), where it must be there, "FAILED: " and the same, and returns
// kSkipped, or 1 under CI.
int SkippedWithout(const std::string& what_is_missing);

// A FAT volume in an image file: a floppy (at offset 0) or the partition of
// a hard disk image.
struct DiskImage {
  std::string file;
  uint64_t offset = 0;
  // What mtools' -i takes: the file, with "@@offset" for a partition.
  std::string Volume() const;
};

// A writable copy of the boot floppy at `file` (these three throw
// std::runtime_error as well).
DiskImage CopyBootFloppy(const std::string& file);
// A blank formatted 1.44 MB floppy.
DiskImage BlankFloppy(const std::string& file, const std::string& label);
// A hard disk image of `mebibytes` with an MBR holding one FAT partition
// (from LBA 63, geometry 16 heads and 63 sectors), formatted. The BIOS
// numbers IDE disks in order, and DOS gives each first partition the next
// letter from C: on.
DiskImage BlankHardDisk(const std::string& file, uint32_t mebibytes,
                        const std::string& label);

// `lines`, each followed by CR LF: a DOS text file.
std::string DosText(const std::vector<std::string>& lines);

// Each of these throws std::runtime_error, naming the command, when mtools
// fails: a test that cannot build or read its image cannot go on.
//
// Writes `bytes` as the file `path` (replaced when there), its directory
// already made.
void PutFile(const DiskImage& image, const std::string& path,
             const std::string& bytes);
// Makes the directory `path` (its parent already made).
void MakeDir(const DiskImage& image, const std::string& path);
// Removes the file `path`.
void DeleteFile(const DiskImage& image, const std::string& path);
// Sets or clears attributes of `path`, as mattrib takes them: "+r", "+h",
// "+s", "-r".
void SetAttributes(const DiskImage& image, const std::string& path,
                   const std::string& change);
// The drive's directories (in the order given) and then its files (by
// path) on the image.
void PutDrive(const DiskImage& image, const Drive& drive);

// The bytes of the file `path`, or nothing when it is not there.
std::optional<std::string> GetFile(const DiskImage& image,
                                   const std::string& path);
// Every file under the directory `dir` ("" for the root), hidden and
// system files too, by path relative to it.
std::map<std::string, std::string> GetTree(const DiskImage& image,
                                           const std::string& dir);
// The entries of the directory `dir` in the order of their directory
// slots, which is the order DOS's find-first and find-next return them:
// names as "A.TO", a subdirectory with a '/' behind ("X.TO/"); hidden and
// system entries too.
std::vector<std::string> ListDir(const DiskImage& image,
                                 const std::string& dir);

// A .COM that powers the machine off: it writes 0 to port F4h, which ends
// QEMU with exit status 1 when it runs with
// -device isa-debug-exit,iobase=0xf4,iosize=0x04, and then jumps to
// 0000:0000, which ends 8086tiny with status 0. 8086 code only.
std::string PowerOffProgram();

#endif  // QFIX_TESTS_FREEDOS_FLOPPY_H_
