// The names the pass has taken, on the host: as many as the run takes, each
// in 12 bytes. A sorted vector answers the look-ups; the names of a batch
// are kept apart and merged in before the next look-up, so that a run of
// many batches costs no more than sorting them once each.
#include "platform/taken_names.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

using Key = std::array<char, 12>;

std::vector<Key> sorted;
std::vector<Key> recent;

// The name of the field up to its NUL, NUL-padded.
Key KeyOf(Text field) {
  Key key{};
  for (uint16_t i = 0; i < field.length && i < key.size(); ++i) {
    if (field.data[i] == '\0') break;
    key[i] = field.data[i];
  }
  return key;
}

void Merge() {
  if (recent.empty()) return;
  std::sort(recent.begin(), recent.end());
  const size_t middle = sorted.size();
  sorted.insert(sorted.end(), recent.begin(), recent.end());
  std::inplace_merge(sorted.begin(), sorted.begin() + middle, sorted.end());
  recent.clear();
}

}  // namespace

bool RememberName(Text field) {
  recent.push_back(KeyOf(field));
  return true;
}

bool NameTaken(Text field) {
  Merge();
  return std::binary_search(sorted.begin(), sorted.end(), KeyOf(field));
}
