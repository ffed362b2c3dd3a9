/*
 * Runs DOS programs in one DOSBox session through a generated configuration, whose autoexec part
 * gives each run its own C: drive. The status of a run comes back through files on that drive, so
 * DosStatus makes sense only after RunDosBox has returned.
 */
#include "tests/dos/dosbox.h"

#include <sstream>

#include "tests/run_program.h"

namespace {

// Seconds a DOSBox start may take before it is killed.
constexpr int kDosBoxTimeout = 120;

}  // namespace

std::string DosStatus(const std::string& drive) {
  // DOSBox opens a line's redirection before it looks at the IF, so each
  // outcome has a file of its own; the other one is left empty.
  const std::string two = ReadFileBytes(drive + "/STATUS2.TXT");
  const std::string one = ReadFileBytes(drive + "/STATUS1.TXT");
  const std::string zero = ReadFileBytes(drive + "/STATUS0.TXT");
  // "if errorlevel 1" also holds for 2 and above, so such a run fills both files; this case must
  // come before the plain 1.
  if (!two.empty() && !one.empty() && zero.empty()) return "2";
  if (!one.empty() && zero.empty()) return "1";
  if (one.empty() && !zero.empty()) return "0";
  return "";
}

bool RunDosBox(const std::vector<DosRun>& runs, const std::string& scratch) {
  std::ostringstream conf;
  conf << "[sdl]\noutput=surface\n"
          "[cpu]\ncore=normal\ncycles=max\n"
          "[mixer]\nnosound=true\n"
          "[sblaster]\nsbtype=none\n"
          "[gus]\ngus=false\n"
          "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
          "[midi]\nmpu401=none\nmididevice=none\n"
          "[autoexec]\n"
          "@echo off\n"
       << "mount d " << QFIX_BUILD_DIR << "\n";
  for (const DosRun& run : runs) {
    conf << "mount c " << run.drive << "\n"
         << "c:\n";
    for (const std::string& line : run.before) conf << line << "\n";
    conf << run.command << "\n"
         << (run.tell_two ? "if errorlevel 2 echo 2 >C:\\STATUS2.TXT\n" : "")
         << "if errorlevel 1 echo 1 >C:\\STATUS1.TXT\n"
         << "if not errorlevel 1 echo 0 >C:\\STATUS0.TXT\n";
    // These lines follow the status checks because a command among them could change the
    // errorlevel.
    for (const std::string& line : run.after) conf << line << "\n";
    // C: is left before it is unmounted, which frees the letter for the next run.
    conf << "z:\n"
         << "mount -u c\n";
  }
  conf << "exit\n";
  const std::string conf_path = scratch + "/dosbox.conf";
  WriteFileBytes(conf_path, conf.str());
  Program dosbox;
  // If the polite signal does not end DOSBox, "-k 3" kills it three seconds later. A timeout gives
  // a nonzero status, hence false.
  dosbox.argv = {"timeout", "-k",    "3",       std::to_string(kDosBoxTimeout),
                 "dosbox",  "-conf", conf_path, "-noconsole"};
  dosbox.env =
      EnvWithout({"HOME", "SDL_VIDEODRIVER", "SDL_AUDIODRIVER", "DISPLAY"});
  dosbox.env.push_back("HOME=" + scratch);
  dosbox.env.push_back("SDL_VIDEODRIVER=dummy");
  dosbox.env.push_back("SDL_AUDIODRIVER=dummy");
  dosbox.stdout_path = scratch + "/dosbox.log";
  dosbox.errors = Errors::kTestsOwn;
  return RunProgram(dosbox).status == 0;
}
