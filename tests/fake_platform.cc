/*
 * Puts the platform calls on top of one in-memory State, so the queue pass runs without a real
 * drive. Host calls reach file contents through a handle table, while interrupt 21h searches take
 * a copy of the matching entries and hand them out one at a time. Many calls also add to
 * state.events, which gives a test the order of the effects. A failure leaves through FatalError
 * and a finished run through EndRun, both as exceptions that RunPass turns into an Outcome. Reset
 * has to come before a test's own setup, since it makes the directories that opens depend on.
 */
#include "tests/fake_platform.h"

#include <cstring>
#include <vector>

#include "dir/find_record.h"
#include "platform/command.h"
#include "platform/console.h"
#include "platform/delete.h"
#include "platform/file_notes.h"
#include "platform/host.h"
#include "platform/queue_notes.h"
#include "platform/taken_names.h"
#include "platform/text_file.h"
#include "queue/queue_pass.h"

namespace fake {
namespace {

State state;
std::vector<char> string_space;

// Holds the file's key, not a pointer to its bytes, so each call looks the contents up anew and
// sees changes made through other handles.
struct Handle {
  std::string key;
  uint32_t pos = 0;
  bool open = false;
};
// A HostHandle is an index into this table. Closed entries stay until Reset, so a number is not
// used twice within a test.
std::vector<Handle> handles;

std::vector<const void*> addresses;  // AddressOf's table: segment = index
// Borrowed from the caller through function 1Ah. It must be set, and its object still alive, when
// FindStep has an entry to deliver.
FindRecord* transfer_area = nullptr;
std::vector<Entry> search;  // the entries of the running search
size_t search_next = 0;

// "\VELDRANE\OUTBOX\A.TO" gives "\VELDRANE\OUTBOX", without a closing backslash. "\A.TO" gives "",
// which Reset does not list, so opening a file in the root ends with path not found.
std::string Dir(const std::string& key) {
  size_t at = key.rfind('\\');
  return at == std::string::npos ? "" : key.substr(0, at);
}

std::string Text2(Text t) { return std::string(t.data, t.length); }

// DOS wildcard matching on an 8.3 name, base and extension apart.
bool MatchPart(const std::string& pat, const std::string& name) {
  size_t i = 0;
  for (size_t p = 0; p < pat.size(); ++p) {
    // A star takes the rest of the name, and whatever follows it in the pattern is not looked at:
    // "A*B" matches "AXC".
    if (pat[p] == '*') return true;
    if (pat[p] == '?') {
      if (i < name.size()) ++i;
      continue;
    }
    if (i >= name.size() || pat[p] != name[i]) return false;
    ++i;
  }
  return i == name.size();
}

bool Match(const std::string& pattern, const std::string& name) {
  // Splits at the first dot. A pattern without one has an empty extension, so "*" matches "README"
  // but not "A.TO".
  auto split = [](const std::string& s, std::string* base, std::string* ext) {
    size_t dot = s.find('.');
    *base = s.substr(0, dot);
    *ext = dot == std::string::npos ? "" : s.substr(dot + 1);
  };
  std::string pb, pe, nb, ne;
  split(pattern, &pb, &pe);
  split(name, &nb, &ne);
  // The dot entries would split into meaningless parts, so only the pattern's extension decides
  // for them.
  if (name == "." || name == "..")
    return pattern.find('.') == std::string::npos || pe == "*" || pe.empty();
  return MatchPart(pb, nb) && MatchPart(pe, ne);
}

bool FindStep(Registers* regs) {
  while (search_next < search.size()) {
    const Entry& e = search[search_next++];
    // The closing NUL is copied too, so a short name is not followed by the tail of a longer one
    // from the step before.
    std::memcpy(transfer_area->FileName, e.name.c_str(), e.name.size() + 1);
    transfer_area->FileAttr = e.attr;
    return true;
  }
  // 18 is DOS's "no more files". CallInterrupt replaces it with 2 when the very first step finds
  // nothing.
  regs->ax = 18;
  regs->carry = true;
  return false;
}

// Collects every match up front, so files created or deleted while the search runs do not change
// what it returns.
void StartSearch(const std::string& spec, uint16_t attr) {
  search.clear();
  search_next = 0;
  const std::string key = Key(spec);
  const std::string dir = Dir(key);
  // The one character skipped is the backslash, so the spec must contain one:
  // "\VELDRANE\OUTBOX\*.TO" leaves "*.TO".
  const std::string pattern = key.substr(dir.size() + 1);
  std::vector<Entry> all;
  // The listing stands for whichever directory is asked for, but the attribute mask and the
  // pattern below still filter it.
  if (state.use_listing) {
    all = state.listing;
  } else {
    for (const std::string& d : state.directories) {
      if (Dir(d) == dir) all.push_back({d.substr(dir.size() + 1), 0x10});
    }
    for (const auto& f : state.files) {
      if (Dir(f.first) == dir) {
        // count is 0 or 1 here, which is just the read-only bit 01h.
        all.push_back({f.first.substr(dir.size() + 1),
                       static_cast<uint8_t>(state.read_only.count(f.first))});
      }
    }
  }
  for (const Entry& e : all) {
    // Hidden, system and volume entries need their bit in the mask.
    if ((e.attr & 0x0E & ~attr) != 0) continue;
    // Directories need bit 10h in the mask. The read-only bit is tested by neither condition, so
    // it never hides a file.
    if ((e.attr & 0x10) && !(attr & 0x10)) continue;
    if (Match(pattern, e.name)) search.push_back(e);
  }
}

}  // namespace

State& Get() { return state; }

State& Reset() {
  // Comes first, while the handle table and the files still exist; after handles.clear() an old
  // handle number has no entry.
  CloseAllFiles();
  // Assigns in place, so references obtained from Get or an earlier Reset stay valid and see the
  // fresh state.
  state = State();
  state.directories = {"\\VELDRANE", "\\VELDRANE\\OUTBOX", "\\VELDRANE\\TEMP"};
  handles.clear();
  addresses.clear();
  transfer_area = nullptr;
  search.clear();
  StringSpaceReset();
  return state;
}

// Folds only a to z. Lookups use the folded form, so a test that fills state.files directly must
// write its paths in upper case.
std::string Key(const std::string& dos_path) {
  std::string k = dos_path;
  for (char& c : k) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return k;
}

// Exceptions other than End and Fatal pass through to the test.
Outcome RunPass() {
  try {
    QueuePass();
  } catch (const End&) {
    return Outcome{true, ErrorCode{}, Module::kQfix};
  } catch (const Fatal& f) {
    return Outcome{false, f.code, f.module};
  }
  return Outcome{false, ErrorCode{}, Module::kQfix};  // unreachable
}

}  // namespace fake

using fake::state;

// The platform, as the tests see it.

char* StringSpaceStorage(uint32_t* size) {
  // Fills with AAh, so code that reads before it writes does not find zeros. Assigning again may
  // move the buffer, which ends the use of an earlier pointer.
  fake::string_space.assign(state.string_space, '\xAA');
  *size = state.string_space;
  return fake::string_space.data();
}

[[noreturn]] void EndRun() { throw fake::End{}; }

// The order of the checks decides which error is raised when several apply. The event is recorded
// before them, so a failed open shows up too.
HostHandle HostOpen(Text path, OpenPurpose purpose, const void* site) {
  const std::string key = fake::Key(fake::Text2(path));
  const char* what = purpose == OpenPurpose::kRead     ? "read"
                     : purpose == OpenPurpose::kCreate ? "create"
                                                       : "append";
  state.events.push_back(std::string("open ") + what + " " + key);
  if (!state.directories.count(fake::Dir(key))) {
    FatalError(ErrorCode::kPathNotFound, site);
  }
  if (state.directories.count(key)) {
    FatalError(ErrorCode::kPathFileAccessError, site);
  }
  size_t open = 0;
  for (const auto& h : fake::handles) open += h.open;
  // The error depends on the purpose: with 8 handles open and a limit of 8, a read reports file
  // not found even for a file that exists.
  if (open >= state.open_limit) {
    FatalError(purpose == OpenPurpose::kRead ? ErrorCode::kFileNotFound
               : purpose == OpenPurpose::kCreate
                   ? ErrorCode::kTooManyFiles
                   : ErrorCode::kPathFileAccessError,
               site);
  }
  const bool exists = state.files.count(key) != 0;
  if (purpose == OpenPurpose::kRead && !exists) {
    FatalError(ErrorCode::kFileNotFound, site);
  }
  if (purpose != OpenPurpose::kRead && state.read_only.count(key)) {
    FatalError(ErrorCode::kPathFileAccessError, site);
  }
  // Create empties an existing file, while append keeps its bytes. The new handle starts at 0
  // either way; HostAppend moves to the end itself.
  if (purpose == OpenPurpose::kCreate || !exists) state.files[key] = "";
  fake::handles.push_back({key, 0, true});
  return static_cast<HostHandle>(fake::handles.size() - 1);
}

HostHandle HostOpenIfPresent(Text path, const void* site) {
  const std::string key = fake::Key(fake::Text2(path));
  // Only a missing name in an existing directory counts as absent. A missing directory goes on to
  // HostOpen and raises its error there.
  if (state.directories.count(fake::Dir(key)) && !state.files.count(key) &&
      !state.directories.count(key)) {
    state.events.push_back("absent " + key);
    return kNoHostHandle;
  }
  return HostOpen(path, OpenPurpose::kRead, site);
}

// Returns fewer bytes than asked for near the end of the file, and 0 at or past it.
uint16_t HostRead(HostHandle h, char* buffer, uint16_t size, const void*) {
  fake::Handle& f = fake::handles[h];
  const std::string& data = state.files[f.key];
  uint32_t n = 0;
  while (n < size && f.pos < data.size()) buffer[n++] = data[f.pos++];
  return static_cast<uint16_t>(n);
}

void HostWrite(HostHandle h, const char* buffer, uint16_t size,
               const void* site) {
  fake::Handle& f = fake::handles[h];
  std::string& data = state.files[f.key];
  // Checked before anything changes, so a refused write leaves neither bytes nor an event. With a
  // limit of 100 and position 90, 10 bytes fit and 11 do not.
  if (f.pos + size > state.file_size_limit) {
    FatalError(ErrorCode::kDiskFull, site);
  }
  state.events.push_back("write " + std::string(buffer, size));
  // After a seek past the end, the gap is filled with zero bytes.
  if (data.size() < f.pos) data.resize(f.pos);
  // Overwrites what is there and grows the file for the rest: "WXYZ" at position 4 of "abcdef"
  // gives "abcdWXYZ".
  data.replace(f.pos, size, buffer, size);
  f.pos += size;
}

void HostAppend(HostHandle h, const char* buffer, uint16_t size,
                const void* site) {
  fake::handles[h].pos = HostSize(h, site);
  HostWrite(h, buffer, size, site);
}

uint32_t HostSeek(HostHandle h, uint32_t position, const void*) {
  return fake::handles[h].pos = position;
}

uint32_t HostSize(HostHandle h, const void*) {
  return static_cast<uint32_t>(state.files[fake::handles[h].key].size());
}

// Cuts at the handle's position, so the caller seeks first.
void HostTruncate(HostHandle h, const void*) {
  state.files[fake::handles[h].key].resize(fake::handles[h].pos);
}

bool HostChangedLately(HostHandle h, const void*) {
  return state.changed_lately.count(fake::handles[h].key) != 0;
}

void HostClose(HostHandle h, const void*) {
  state.events.push_back("close " + fake::handles[h].key);
  fake::handles[h].open = false;
}

void HostWriteQuietly(HostHandle h, const char* buffer, uint16_t size) {
  HostWrite(h, buffer, size, nullptr);
}

// Frees the slot as HostClose does, but records no event.
void HostCloseQuietly(HostHandle h) { fake::handles[h].open = false; }

void SayTextKept(Text path) {
  state.events.push_back("note text kept " + fake::Key(fake::Text2(path)));
}

void SayStillBeingWritten(Text path) {
  state.events.push_back("note still being written " +
                         fake::Key(fake::Text2(path)));
}

void PrintLine(Text text) {
  state.events.push_back("print " + fake::Text2(text));
  state.console += fake::Text2(text) + "\n";
}

// The interpreter's copy, as the pass relies on it: the source's bytes
// become the destination's, unless the destination is read-only.
void RunCommand(Text command) {
  const std::string c = fake::Text2(command);
  state.commands.push_back(c);
  state.events.push_back("run " + c);
  const std::string prefix = "copy ";
  const std::string suffix = ">nul";
  // Other commands are recorded and have no effect; after_command is not run for them either.
  if (c.compare(0, prefix.size(), prefix) != 0) return;
  const size_t space = c.find(' ', prefix.size());
  const std::string src =
      fake::Key(c.substr(prefix.size(), space - prefix.size()));
  // In "copy \A.TO \B.TO>nul" the space at index 10 ends the source, and cutting the last four
  // characters leaves "\B.TO". Paths must hold no spaces.
  std::string dst = fake::Key(c.substr(space + 1));
  dst = dst.substr(0, dst.size() - suffix.size());
  // A missing source or a read-only destination changes nothing and reports nothing, so the caller
  // has to check the result itself.
  if (state.files.count(src) && !state.read_only.count(dst)) {
    state.files[dst] = state.files[src];
  }
  if (state.after_command) state.after_command(state);
}

namespace {

// The name ends at the field's first NUL, or fills the field when there is none. Letter case is
// kept.
std::string NameOf(Text field) {
  const std::string f = fake::Text2(field);
  return f.substr(0, f.find('\0'));
}

}  // namespace

bool RememberName(Text field) {
  // At the bound even a name already remembered gets false; below it, a repeated name takes no
  // extra room.
  if (state.taken.size() >= state.taken_bound) return false;
  state.taken.insert(NameOf(field));
  return true;
}

bool NameTaken(Text field) { return state.taken.count(NameOf(field)) != 0; }

void TellGone(Text path) {
  state.events.push_back("gone " + fake::Key(fake::Text2(path)));
  state.gone.push_back(fake::Key(fake::Text2(path)));
}

void TellFilesLeft(uint32_t left, uint32_t taken, LeftBecause why) {
  // For example "3 2 bound" for left 3 and taken 2.
  state.left.push_back(std::to_string(left) + " " + std::to_string(taken) +
                       (why == LeftBecause::kBound ? " bound" : " first"));
}

void DeleteFiles(Text pattern) {
  const std::string key = fake::Key(fake::Text2(pattern));
  state.events.push_back("delete " + key);
  // The pattern is looked up as one exact path; wildcards are not expanded.
  if (!state.files.erase(key)) {
    // No site is passed in, so the return address stands for the place of the call.
    FatalError(ErrorCode::kFileNotFound, __builtin_return_address(0));
  }
}

FarAddress AddressOf(const void* object) {
  fake::addresses.push_back(object);
  // The segment is the index plus one: the first object gets 1, and 0 stands for no object.
  // Repeated calls for one object add new entries.
  return FarAddress{static_cast<uint16_t>(fake::addresses.size()), 0};
}

void CallInterrupt(uint8_t number, Registers* regs) {
  // Recorded before the call changes them, so tests see the registers as given.
  state.interrupts.push_back(*regs);
  if (number != 0x21) return;
  // Only the segment selects the object; the offset is not used.
  const void* at = regs->ds > 0 && regs->ds <= fake::addresses.size()
                       ? fake::addresses[regs->ds - 1]
                       : nullptr;
  switch (regs->ax >> 8) {
    case 0x1A:
      fake::transfer_area = static_cast<FindRecord*>(const_cast<void*>(at));
      break;
    case 0x4E: {
      const std::string spec(static_cast<const char*>(at));
      state.find_specs.push_back(spec);
      fake::StartSearch(spec, regs->cx);
      // Success is set first, because FindStep touches ax and carry only when no entry is left.
      regs->ax = 0;
      regs->carry = false;
      if (!fake::FindStep(regs)) regs->ax = 2;
      break;
    }
    case 0x4F:
      regs->ax = 0;
      regs->carry = false;
      fake::FindStep(regs);
      break;
  }
}
