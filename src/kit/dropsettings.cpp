/*
 * Reads board.cfg, "name = value" lines, into DropSettings, reporting each line it cannot take
 * rather than stopping at the first. ParseDropSettings splits the text into lines and skips blank
 * lines and comment lines starting with '#' or ';'. It hands each trimmed name and value to
 * TakeSetting, which matches names in any case and checks the value's form and range. A setting
 * taken is recorded in Lines under its lower-cased name, and a refused one leaves the field as it
 * was. ReadDropSettings reads the file first, and UseDoorLogSettings uses only the door log's name
 * and size.
 */
#include "kit/dropsettings.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "kit/doorlog.h"
#include "platform/paths.h"
#include "platform/regularfile.h"

namespace {

// Far more than every setting with the longest values and comments.
constexpr size_t LargestSettingsFile = 64 * 1024;

std::string Trimmed(const std::string& text) {
  size_t start = text.find_first_not_of(" \t\r");
  if (start == std::string::npos) return "";
  return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
}

bool Is(const std::string& text, const char* word) {
  return strcasecmp(text.c_str(), word) == 0;
}

bool TakeChoice(const std::string& value, Choice& choice) {
  if (Is(value, "auto"))
    choice = Choice::Auto;
  else if (Is(value, "on"))
    choice = Choice::On;
  else if (Is(value, "off"))
    choice = Choice::Off;
  else
    return false;
  return true;
}

bool TakeYesNo(const std::string& value, bool& flag) {
  if (Is(value, "yes"))
    flag = true;
  else if (Is(value, "no"))
    flag = false;
  else
    return false;
  return true;
}

// Five digits at most keep stoi from overflowing: "99999" passes the length check and is refused
// by the 32767 bound, and "00010" gives 10.
bool TakeMinutes(const std::string& value, int& minutes) {
  if (value.empty() || value.size() > 5 ||
      value.find_first_not_of("0123456789") != std::string::npos)
    return false;
  int n = std::stoi(value);
  if (n > 32767) return false;
  minutes = n;
  return true;
}

// The size past which korva.log is rotated: kilobytes from 1 to 1 GB.
bool TakeKilobytes(const std::string& value, long& kilobytes) {
  // Seven digits at most keep stol in range; 0 is refused, and 1048576 kilobytes (1 GB) is the
  // most taken.
  if (value.empty() || value.size() > 7 ||
      value.find_first_not_of("0123456789") != std::string::npos)
    return false;
  long n = std::stol(value);
  if (n < 1 || n > 1024 * 1024) return false;
  kilobytes = n;
  return true;
}

// Takes one setting; the text is what is wrong with it, empty when taken.
std::string TakeSetting(const std::string& name, const std::string& value, DropSettings& s) {
  auto text = [&](std::string& field) {
    field = value;
    return std::string();
  };
  // The text names the setting as the file spelled it, e.g. telnet is "maybe"; it takes auto, on
  // or off.
  auto needs = [&](bool taken, const char* values) {
    return taken ? std::string() : name + " is \"" + value + "\"; it takes " + values;
  };
  if (Is(name, "board_name")) return text(s.BoardName);
  if (Is(name, "sysop_name")) return text(s.SysopName);
  if (Is(name, "logoff_screen")) return text(s.LogoffScreen);
  if (Is(name, "door_log")) return text(s.DoorLog);
  if (Is(name, "door_log_size"))
    return needs(TakeKilobytes(value, s.DoorLogKilobytes), "kilobytes from 1 to 1048576");
  if (Is(name, "request_command")) return text(s.RequestCommand);
  // Only these two refuse an empty value; the other text settings may be emptied, which for
  // door_log means no log.
  if (Is(name, "caller_log") || Is(name, "message_base")) {
    if (value.empty()) return name + " needs a file name";
    return text(Is(name, "caller_log") ? s.CallerLog : s.MessageBase);
  }
  if (Is(name, "keyboard_timeout"))
    return needs(TakeMinutes(value, s.KeyboardTimeout), "minutes from 0 to 32767");
  if (Is(name, "all_characters")) return needs(TakeYesNo(value, s.AllCharacters), "yes or no");
  if (Is(name, "telnet")) return needs(TakeChoice(value, s.Telnet), "auto, on or off");
  if (Is(name, "transfer_escape"))
    return needs(TakeChoice(value, s.TransferEscape), "auto, on or off");
  if (Is(name, "charset")) {
    bool known = Is(value, "cp437") || Is(value, "utf8") || Is(value, "auto");
    // The value is kept as written, so "UTF8" stays in upper case.
    if (known) s.Charset = value;
    return needs(known, "cp437, utf8 or auto");
  }
  return "unknown setting \"" + name + "\"";
}

}  // namespace

std::vector<SettingsProblem> ParseDropSettings(const std::string& text, DropSettings& settings) {
  std::vector<SettingsProblem> problems;
  // CR, LF and CR LF each end a line, as editors of every system write them.
  std::vector<std::string> lines;
  // A CR LF pair ends one line, not two, so "a\r\n\r\nb" gives "a", "" and "b"; a final line end
  // adds no empty line.
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
  }
  int number = 0;
  for (const std::string& line : lines) {
    ++number;
    if (line.find('\0') != std::string::npos) {
      problems.push_back({number, "holds a NUL byte"});
      continue;
    }
    std::string trimmed = Trimmed(line);
    if (trimmed.empty() || trimmed[0] == '#' || trimmed[0] == ';') continue;
    size_t equals = trimmed.find('=');
    if (equals == std::string::npos) {
      problems.push_back({number, "expected \"name = value\""});
      continue;
    }
    std::string name = Trimmed(trimmed.substr(0, equals));
    std::string what = TakeSetting(name, Trimmed(trimmed.substr(equals + 1)), settings);
    if (!what.empty()) {
      problems.push_back({number, what});
      continue;
    }
    // Lower-cased so Lines is looked up alike whatever case the file used; a setting given twice
    // keeps the later value and line.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    settings.Lines[name] = number;
  }
  return problems;
}

std::vector<SettingsProblem> ReadDropSettings(const std::string& path, DropSettings& settings) {
  std::string bytes, problem;
  if (ReadRegularFile(HostPath(path), LargestSettingsFile, bytes, problem))
    return ParseDropSettings(bytes, settings);
  if (problem == "does not exist") return {};
  return {{0, problem}};
}

void UseDoorLogSettings() {
  DropSettings settings;
  // Problems are ignored here: a refused door_log or door_log_size line leaves its default.
  ReadDropSettings(DropSettingsFile, settings);
  SetDoorLog(settings.DoorLog, settings.DoorLogKilobytes * 1024);
}
