// dos_zip OUT EPOCH NAME=FILE...: writes the zip archive OUT holding each
// FILE under NAME, in the order given, for DOS's unzip tools.
//
// The archive depends on nothing but its arguments and the files' bytes,
// so that two builds of the same sources give the same archive: the
// members are stored (not compressed), all carry the time EPOCH (seconds
// since 1970, as a DOS date and time in UTC), the archive attribute and no
// extra fields (no owner, no host times), and the archive is marked as
// made on DOS. OUT is written beside itself and renamed into place.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "dos_zip: %s\n", what.c_str());
  std::exit(1);
}

std::uint32_t Crc32(const std::string& data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : data) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  return crc ^ 0xFFFFFFFFu;
}

void Put16(std::string& out, unsigned value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

struct Member {
  std::string name;
  std::string data;
  std::uint32_t crc = 0;
  std::uint32_t offset = 0;
};

constexpr unsigned kVersion = 10;        // 1.0: stored members only
constexpr unsigned kMadeOnDos = 0 << 8;  // host system 0, MS-DOS
constexpr std::uint32_t kArchiveAttr = 0x20;

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) Fail("usage: dos_zip OUT EPOCH NAME=FILE...");
  const std::string out_path = argv[1];
  char* end = nullptr;
  const long long epoch = std::strtoll(argv[2], &end, 10);
  if (*argv[2] == '\0' || *end != '\0' || epoch < 0) {
    Fail(std::string("not a time in seconds: ") + argv[2]);
  }
  const std::time_t when = static_cast<std::time_t>(epoch);
  std::tm utc{};
  if (gmtime_r(&when, &utc) == nullptr || utc.tm_year < 80 ||
      utc.tm_year > 80 + 127) {
    Fail("the time lies outside DOS's dates (1980 to 2107)");
  }
  const unsigned dos_time =
      (utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2);
  const unsigned dos_date =
      ((utc.tm_year - 80) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday;

  std::vector<Member> members;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    const auto eq = arg.find('=');
    if (eq == std::string::npos || eq == 0) Fail("not NAME=FILE: " + arg);
    Member m;
    m.name = arg.substr(0, eq);
    std::ifstream in(arg.substr(eq + 1), std::ios::binary);
    if (!in) Fail("cannot read " + arg.substr(eq + 1));
    m.data.assign(std::istreambuf_iterator<char>(in),
                  std::istreambuf_iterator<char>());
    if (in.bad()) Fail("cannot read " + arg.substr(eq + 1));
    m.crc = Crc32(m.data);
    members.push_back(std::move(m));
  }

  std::string zip;
  // The fields a member's local header and its central directory entry
  // share, from "version needed" on.
  auto common = [&](std::string& out, const Member& m) {
    Put16(out, kVersion);
    Put16(out, 0);  // flags
    Put16(out, 0);  // stored
    Put16(out, dos_time);
    Put16(out, dos_date);
    Put32(out, m.crc);
    Put32(out, static_cast<std::uint32_t>(m.data.size()));
    Put32(out, static_cast<std::uint32_t>(m.data.size()));
    Put16(out, static_cast<unsigned>(m.name.size()));
    Put16(out, 0);  // no extra field
  };
  for (Member& m : members) {
    m.offset = static_cast<std::uint32_t>(zip.size());
    Put32(zip, 0x04034B50u);
    common(zip, m);
    zip += m.name;
    zip += m.data;
  }
  const std::uint32_t directory = static_cast<std::uint32_t>(zip.size());
  for (const Member& m : members) {
    Put32(zip, 0x02014B50u);
    Put16(zip, kMadeOnDos | kVersion);
    common(zip, m);
    Put16(zip, 0);  // no comment
    Put16(zip, 0);  // disk 0
    Put16(zip, 0);  // internal attributes: binary
    Put32(zip, kArchiveAttr);
    Put32(zip, m.offset);
    zip += m.name;
  }
  const std::uint32_t directory_size =
      static_cast<std::uint32_t>(zip.size()) - directory;
  Put32(zip, 0x06054B50u);
  Put16(zip, 0);
  Put16(zip, 0);
  Put16(zip, static_cast<unsigned>(members.size()));
  Put16(zip, static_cast<unsigned>(members.size()));
  Put32(zip, directory_size);
  Put32(zip, directory);
  Put16(zip, 0);  // no archive comment

  const std::string part = out_path + ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(zip.data(), static_cast<std::streamsize>(zip.size()));
    out.close();
    if (!out) Fail("cannot write " + part);
  }
  if (std::rename(part.c_str(), out_path.c_str()) != 0) {
    Fail("cannot rename " + part + " to " + out_path);
  }
  return 0;
}
