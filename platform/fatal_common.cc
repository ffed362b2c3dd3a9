/*
 * Builds the text of the fatal report in a caller's buffer and keeps track of which module is
 * running. FormatReport chains the Put helpers, each returning the index where the next piece
 * starts. ModuleScope objects change the shared current module, which the caller reads through
 * CurrentModule and passes in.
 */
#include "platform/fatal.h"

namespace {

Module current_module = Module::kQfix;

struct Message {
  ErrorCode code;
  const char* text;
};

constexpr Message kMessages[] = {
    {ErrorCode::kIllegalFunctionCall, "Illegal function call"},
    {ErrorCode::kOutOfMemory, "Out of memory"},
    {ErrorCode::kOutOfStringSpace, "Out of string space"},
    {ErrorCode::kFileNotFound, "File not found"},
    {ErrorCode::kDiskFull, "Disk full"},
    {ErrorCode::kTooManyFiles, "Too many files"},
    {ErrorCode::kPermissionDenied, "Permission denied"},
    {ErrorCode::kPathFileAccessError, "Path/File access error"},
    {ErrorCode::kPathNotFound, "Path not found"},
    {ErrorCode::kDeviceTimeout, "Device timeout"},
    {ErrorCode::kDeviceFault, "Device fault"},
    {ErrorCode::kOutOfPaper, "Out of paper"},
    {ErrorCode::kDeviceIoError, "Device I/O error"},
    {ErrorCode::kDeviceUnavailable, "Device unavailable"},
    {ErrorCode::kDiskNotReady, "Disk not ready"},
    {ErrorCode::kDiskMediaError, "Disk-media error"},
    {ErrorCode::kOverflow, "Overflow"},
    {ErrorCode::kDivisionByZero, "Division by zero"},
};

// Leaves out the NUL, so the report's end is known only from the returned index.
uint16_t Put(const char* text, char* out, uint16_t at) {
  while (*text != '\0') out[at++] = *text++;
  return at;
}

uint16_t PutHex(uint16_t value, char* out, uint16_t at) {
  // Takes the highest digit first and keeps leading zeros: 0x2F gives "002F".
  for (int shift = 12; shift >= 0; shift -= 4) {
    out[at++] = "0123456789ABCDEF"[(value >> shift) & 0xF];
  }
  return at;
}

}  // namespace

const char* ErrorMessage(ErrorCode code) {
  for (const Message& m : kMessages) {
    if (m.code == code) return m.text;
  }
  // A code without a table entry still gets a text, since Put reads through the pointer unchecked.
  return "Device I/O error";
}

const char* ModuleField(Module module) {
  return module == Module::kDir ? "DIR     " : "QFIX    ";
}

Module CurrentModule() { return current_module; }

// Scopes may nest, but must end in reverse order for the saved module to be right.
ModuleScope::ModuleScope(Module module) : saved_(current_module) {
  current_module = module;
}

ModuleScope::~ModuleScope() { current_module = saved_; }

// The fixed parts take 44 bytes and the longest message 22, so 66 of the 80 are used; a longer
// message must still fit.
uint16_t FormatReport(ErrorCode code, Module module, uint16_t segment,
                      uint16_t offset, char* out) {
  uint16_t at = Put("\r\n", out, 0);
  at = Put(ErrorMessage(code), out, at);
  at = Put(" in module ", out, at);
  at = Put(ModuleField(module), out, at);
  at = Put(" at address ", out, at);
  at = PutHex(segment, out, at);
  out[at++] = ':';
  at = PutHex(offset, out, at);
  return Put("\r\n", out, at);
}
