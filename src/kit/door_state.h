// The door's global state: one record for the whole run.
// Each field names the module that owns (sets) it; other modules only read it,
// except where a comment says otherwise. ResetDoorState() gives the start-up values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

// A key: a byte (0..255) from the caller or the local keyboard, or one of
// the two codes with a fixed meaning. These lie above the byte range, so no
// byte a caller sends can pass for them.
using Key = int;
constexpr Key CarrierLostKey = 0x100;  // the call is over
constexpr Key NoKey = 0x101;           // a handled sysop key or a time-out
// XoffChar while no byte pauses output.
constexpr int NoXoffChar = -1;

constexpr int RingSize = 3000;

// One direction of the serial driver's byte queue (drivers/serial).
// Slots are numbered 1..3000; slot 0 of data is unused.
struct ComRing {
  int16_t WriteIndex = 1;
  int16_t ReadIndex = 1;
  int16_t Count = 0;
  std::array<uint8_t, RingSize + 1> Data{};
};

// Values taken from the board's PCBOARD.DAT (kit/boardfiles).
struct BoardConfig {
  std::string SysopName;
  std::string UsersPath;
  std::string CallerLogPath;  // node number appended on a multi-node board
  std::string NodeStatusPath;
  std::string LogoffScreen;
  std::string ModemOffHook;
  bool IgnoreCtsFlag = false;  // line 57; copied into DoorState::IgnoreCts
  bool OffHookAfterCall = false;
  bool AllowAllChars = false;
  bool ExitAfterCall = false;
  bool SubscriptionMode = false;
  bool AllowEscCodes = false;
  int16_t KbdTimeout = 0;
  bool MultiNode = false;
  std::string NodeNumber;
  std::array<std::string, 11> SysopMacros;  // entry 0: line 94 (the board's name)
  std::string ArchiveExt = ".ZIP";
  bool EventActive = false;
  std::string EventTime;
  int16_t EventMargin = 0;
  bool SkipEventCut = false;
  std::string PrinterPort;
  int16_t ComIrqNumber = 0;
  std::string ComBaseText;
};

// The door's own settings from korva.cfg (app/config).
struct DoorConfig {
  std::string MenuScreen;
  std::string BoardDir;
  std::string DoorDir;
  std::string RestoreDir;
  std::string IndexFile;
  std::string RequestScreen;
  std::string TapeCommand;
  std::string FilesScreen;
  std::string VolumeListFile;
  std::string DownloadScreen;
  int32_t RequestConference = 0;
};

struct DoorState {
  // --- kit/startup: command line and call set-up
  std::vector<std::string> Args;   // command-line parameters 1..n (Args[0] is parameter 1)
  std::string KitConfigFile;       // parameter 1
  std::string BoardFilesDir;       // parameter 2
  char RunMode = '-';              // first letter of parameter 3
  bool NoMorePrompts = false;
  bool LocalRun = false;           // last parameter is "LOCAL"
  std::string DoorBatPath;
  std::string PcbSysPath;
  std::string ComSpec;
  std::string HomeDir;             // restored after a sysop shell
  std::string HomeDirCheck;        // compared by the result-file check
  std::string ProgramName;         // 20; set by kit/startup, replaced by app/menu
  std::string HostType;
  bool FlagOption = false;         // More prompt offers (F)lag; set by app/menu
  std::string ScratchLine;         // scratch text shared by the kit (255)

  // --- kit/boardfiles: PCBOARD.SYS, USERS record, PCBOARD.DAT
  std::array<uint8_t, 128> PcbSys{};
  std::array<uint8_t, 400> UserRecord{};
  BoardConfig Board;
  bool LocalMode = true;           // no remote caller
  bool GraphicsMode = false;       // caller uses ANSI
  std::string ConnectSpeed;        // 8
  std::string FirstName;           // 20
  std::string FullName;            // 30
  std::string LanguageExt;         // 4
  int16_t SecurityLevel = 0;
  bool LineFileOpen = false;
  int16_t ComPortNumber = 0;       // 0 = COM1, -1 = none
  int16_t HighestConference = 0;   // shown on the status line areas page

  // --- kit/timelimit
  int32_t LastAccounting = 0;      // seconds of the day
  bool EventNoticeDue = true;
  int16_t LastCredit = 0;
  bool InCheckTimeLimit = false;   // re-entry guards
  bool InAddTimeCredit = false;

  // --- kit/dropstart: a start from a drop file
  std::string CallFolder;          // the call's private folder; empty: not such a start

  // --- kit/doorfiles
  std::string ScratchArchive;
  std::string MailArchive;
  std::string DoorResPath;
  std::string DebugLogName;

  // --- kit/prompts
  int16_t CommandValue = 0;

  // --- kit/closing
  int16_t CloseState = -99;        // -77 once the log-off record is written
  bool EventRan = false;
  bool ExitHandlerInstalled = false;
  const char* CallEndReason = nullptr;  // why the call ended, if said (console/carrier, kit/timelimit)

  // --- callerio/output
  bool LocalDisplay = true;        // the door writes caller output to the local screen
  bool DebugLogging = false;       // (set by kit/doorfiles)
  int DebugLogHandle = -1;         // the debug log, open for appending (kit/doorfiles)
  bool PrinterEcho = false;        // (toggled by console/status)
  bool StatusLines = false;        // (set by console/status, cleared by callerio/display)
  int16_t LineCount = 0;
  std::string TypeAhead;           // 128

  // --- callerio/charset
  bool Utf8Caller = false;         // the caller's terminal takes and types UTF-8

  // --- callerio/color
  std::array<std::string, 9> ColorTable{"0", "1;31", "1;32", "1;33", "1;34",
                                        "1;35", "1;36", "1;37", "0"};
  std::string LastColorCode = "none";
  uint8_t CurColor = 7;
  bool CurBlink = false;
  uint8_t CurBackground = 0;

  // --- callerio/input
  std::string CommandLine;         // 255
  std::string CommandKeys;         // 80
  std::string NoneHint = "(Enter)=none? ";
  bool CallEnded = false;
  bool KeyFromCaller = false;
  int16_t LastWarnMinutes = 99;

  // --- console/carrier, console/status, console/chat, console/shell
  bool ChatActive = false;
  bool InCheckCarrier = false;
  bool CarrierLossShown = false;  // "Carrier Lost ..." written
  char StatusMode = '0';
  bool InputFileActive = false;
  int InputFileHandle = -1;

  // --- console/flags
  std::string FlagList;            // 255

  // --- drivers/console (local console device)
  uint8_t WindowTop = 1;
  uint8_t WindowBottom = 25;
  uint8_t PendingScan = 0;
  uint8_t LocalAttr = 0x07;

  // --- drivers/serial
  ComRing RxRing;
  ComRing TxRing;
  bool UseBiosComm = true;
  int16_t ComChannel = 0;
  int32_t ComBase = -1;
  int16_t ComVector = 0;
  int16_t ComIrqMask = 0;
  bool DriverInstalled = false;    // stands for a saved interrupt vector
  int XoffChar = 0x13;             // NoXoffChar: none
  bool XoffReceived = false;
  bool IgnoreCts = false;
  bool SevenBit = false;
  bool TransmitBusy = false;

  // --- support/dosfile
  std::string DosFileName = "Nul";

  // --- app
  DoorConfig Config;
  // The copies of the board's files made for this call; kit/boardfiles
  // removes them when PCBOARD.SYS names no caller and the door ends at once.
  std::vector<std::string> WorkingCopies;
};

extern DoorState door;

// Puts every field back to its start-up value (tests start from here).
void ResetDoorState();
