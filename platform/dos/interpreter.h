// The command interpreter that COMSPEC names, for the command-interpreter
// call: its path, and whether the memory the program can hand it is enough
// for it to run the copy.
#ifndef QFIX_PLATFORM_DOS_INTERPRETER_H_
#define QFIX_PLATFORM_DOS_INTERPRETER_H_

#include <cstdint>

constexpr uint16_t kInterpreterPathSize = 128;

// The interpreter's path (`program`, kInterpreterPathSize bytes) from the
// environment block, else \COMMAND.COM; false when COMSPEC names nothing
// that could be started.
bool FindInterpreter(char* program);

// Once, before the first emptying of the temporary file: ends the run with
// "Out of memory" at `site` when the memory beside the program's 64 KiB is
// less than the interpreter needs (InterpreterParagraphs, dos_logic.h), so
// that no file is logged that the copy could not rewrite and no
// interpreter is started that would wait at a prompt for want of memory.
// An interpreter that cannot be found or read is left to the call, which
// reports it.
void CheckRoomForInterpreter(const void* site);

#endif  // QFIX_PLATFORM_DOS_INTERPRETER_H_
