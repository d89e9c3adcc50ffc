#include "drivers/serial.h"

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "drivers/comring.h"
#include "drivers/console.h"
#include "platform/clock.h"
#include "platform/linedev.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "platform/terminal.h"
#include "platform/wait.h"
#include "support/timing.h"

namespace {

constexpr int16_t SendWaitAbove = 2700;
constexpr int16_t RoomWaitAbove = 2400;
constexpr size_t MaxSendText = 255;
// Queued bytes worth a write of their own; smaller amounts wait for the next
// look at the line, a flush or a wait.
constexpr size_t WriteChunk = 1024;
// Sends and carrier checks look at the line at most this often.
constexpr int64_t LookIntervalMs = 10;
// The BIOS path blocks the sender while more than this is still unwritten.
constexpr size_t BiosHeldMax = 4096;

int64_t lastLookMs = INT64_MIN / 2;
bool receiveBusy = false;
// BIOS path: bytes sent but not yet written to the line.
std::string biosHeld;
// Echoing BIOS mode: length of the escape sequence echoed so far (0: none).
int escapeLength = 0;
bool exitFlushRegistered = false;
ReceiveDecoder receiveDecoder = nullptr;

int64_t NowMs() {
  if (FakeClockInUse()) {
    ClockTime t = ClockNow();
    return ((t.hour * 60LL + t.minute) * 60 + t.second) * 1000 + t.hundredths * 10;
  }
  return CoarseMs();
}

// While output streams, sends and line ends come many to the millisecond and
// a clock reading would cost more than the rest of them: the real clock is
// read on every sixteenth call only. Bytes left queued are written before any
// wait, so this delays nothing a caller could see.
constexpr unsigned LookClockEvery = 16;
unsigned callsSinceClock = 0;

// Whether the look interval has passed, reading the clock now.
bool LookDueNow() {
  callsSinceClock = 0;
  int64_t now = NowMs();
  return now - lastLookMs >= LookIntervalMs || now < lastLookMs;
}

bool LookDue() {
  if (!FakeClockInUse() && ++callsSinceClock < LookClockEvery) return false;
  return LookDueNow();
}

void MarkLooked() { lastLookMs = NowMs(); }

bool LineCarrier() {
  LineDevice* line = CallerLine();
  return line != nullptr && line->Carrier();
}

// The line took less than it was offered at the last write: a wait for the
// queue to drain then wakes when the line has room again.
bool lineFull = false;

// Output taken from the transmit ring and gathered for one large write: a
// caller who reads fast would otherwise cost a write for every few hundred
// bytes. Gathered bytes have left the ring, as if handed to the UART, but the
// same flow control holds them back, a cancel drops them, a flush waits for
// them, and they go out before the door waits for anything.
constexpr size_t GatherSize = 128 * 1024;
uint8_t gathered[GatherSize];
size_t gatheredFrom = 0, gatheredTo = 0;

bool MayTransmit(LineDevice* line) {
  return line != nullptr && !door.XoffReceived && (door.IgnoreCts || line->Cts());
}

void DropGathered() { gatheredFrom = gatheredTo = 0; }

// The watch run on every pass of a wait for the line to take output, and
// whether it gave the caller's unread output up.
void (*outputWaitWatch)(int32_t waitedSeconds) = nullptr;
bool outputGivenUp = false;
// Counts the caller's cancels, so a block being sent stops at one.
unsigned cancels = 0;

// A wait for the line to take output, started at a second of the day.
struct OutputWait {
  int32_t start = SecondsOfDay();
};

// One more pass of an output wait: false once the caller is gone or the watch
// gave the output up (from then on no output waits at all).
bool OutputWaitGoesOn(const OutputWait& wait) {
  if (outputGivenUp || !LineCarrier()) return false;
  if (outputWaitWatch != nullptr) {
    int32_t waited = SecondsOfDay() - wait.start;
    if (waited < 0) waited += 86400;
    outputWaitWatch(waited);
  }
  return !outputGivenUp;
}

// Writes the gathered bytes as far as the line takes them now; true when
// none are left.
bool WriteGathered(LineDevice* line) {
  while (gatheredFrom < gatheredTo && MayTransmit(line)) {
    size_t offered = gatheredTo - gatheredFrom;
    size_t sent = line->Write(gathered + gatheredFrom, offered);
    gatheredFrom += sent;
    lineFull = sent < offered;
    if (lineFull) break;
  }
  if (gatheredFrom == gatheredTo) DropGathered();
  return gatheredTo == 0;
}

// Moves all of the transmit ring's bytes behind the gathered ones (there is room).
void MoveRingToGathered() {
  ComRing& tx = door.TxRing;
  while (tx.Count > 0) {
    size_t run = RingFirstRun(tx);
    std::memcpy(gathered + gatheredTo, &tx.Data[tx.ReadIndex], run);
    gatheredTo += run;
    RingDrop(tx, run);
  }
}

// Moves the transmit ring's bytes behind the gathered ones, writing those
// first when the ring's bytes would not fit.
void GatherOutput() {
  LineDevice* line = CallerLine();
  ComRing& tx = door.TxRing;
  // A line that took less than it was offered keeps the bytes in the ring.
  if (door.TransmitBusy || lineFull || !MayTransmit(line)) return;
  door.TransmitBusy = true;
  if (gatheredTo + static_cast<size_t>(tx.Count) <= GatherSize || WriteGathered(line)) MoveRingToGathered();
  door.TransmitBusy = false;
}

// The transmit step also runs before every wait, so nothing queued is held
// back while the door waits for something else; true while some is still held.
bool TransmitBeforeWait() {
  if (door.LocalMode) return false;
  TransmitStep();
  return door.TxRing.Count > 0 || gatheredTo != 0 || !biosHeld.empty();
}

void WaitForLine() {
  // Output held by XOFF or a missing CTS does not wait for room on the line,
  // which may be there all along: the byte that resumes output is input.
  bool held = !door.UseBiosComm && !MayTransmit(CallerLine());
  if (lineFull && !held) {
    WaitForRoomOrTick();
  } else {
    GiveUpTime();
  }
}

// The interrupt path's rules for one received byte.
void ReceiveByte(uint8_t byte) {
  if (door.XoffReceived) {
    // Any byte ends a pause and is itself dropped.
    door.XoffReceived = false;
    return;
  }
  if (byte == door.XoffChar) {
    door.XoffReceived = true;
    return;
  }
  if (byte == 0x0B) {
    CancelOutput();
    return;
  }
  if (door.RxRing.Count >= RingSize) return;
  RingPut(door.RxRing, byte);
}

// Reads everything the line has and hands each byte to take.
template <typename Take>
void ReadLine(Take take) {
  LineDevice* line = CallerLine();
  if (line == nullptr) return;
  uint8_t buffer[512];
  // A bounded number of reads: a flooding caller must not keep us here.
  for (int reads = 0; reads < 8; ++reads) {
    size_t n = line->Read(buffer, sizeof buffer);
    if (receiveDecoder != nullptr) {
      uint8_t keys[sizeof buffer + 1];
      size_t k = receiveDecoder(buffer, n, keys);
      for (size_t i = 0; i < k; ++i) take(keys[i]);
    } else {
      for (size_t i = 0; i < n; ++i) take(buffer[i]);
    }
    if (n < sizeof buffer) break;
  }
}

// BIOS path receive: every byte is stored as it comes, none is special; in the
// echoing mode it is also shown on the local screen.
void BiosReceive() {
  if (door.LocalMode) return;
  std::string echo;
  ReadLine([&echo](uint8_t byte) {
    if (door.RxRing.Count < RingSize) RingPut(door.RxRing, byte);
    if (!door.LocalDisplay) echo.push_back(static_cast<char>(byte));
  });
  MarkLooked();
  if (!echo.empty()) ConsoleWrite(echo);
}

// BIOS path send: writes the held bytes; complete waits until all are out (or
// the caller is gone), otherwise it waits only while too much is held.
void BiosWrite(bool complete) {
  LineDevice* line = CallerLine();
  if (line == nullptr) {
    biosHeld.clear();
    return;
  }
  size_t done = 0;
  OutputWait wait;
  while (done < biosHeld.size()) {
    done += line->Write(reinterpret_cast<const uint8_t*>(biosHeld.data()) + done, biosHeld.size() - done);
    lineFull = done < biosHeld.size();
    if (done == biosHeld.size()) break;
    if (!complete && biosHeld.size() - done <= BiosHeldMax) break;
    if (!OutputWaitGoesOn(wait)) {
      done = biosHeld.size();
      break;
    }
    WaitForLine();
  }
  biosHeld.erase(0, std::min(done, biosHeld.size()));
}

// The echoing BIOS mode shows sent bytes on the local screen as they are and
// then rubs out each escape sequence once its final letter has gone by.
void EchoSent(const std::string& text) {
  std::string echo;
  for (char c : text) {
    echo.push_back(c);
    if (escapeLength > 0) {
      ++escapeLength;
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
        for (int i = 0; i < escapeLength; ++i) echo += "\b \b";
        escapeLength = 0;
      }
    } else if (c == '\x1B') {
      escapeLength = 1;
    }
  }
  ConsoleWrite(echo);
}

void BiosSend(const std::string& text) {
  biosHeld += text;
  if (!door.LocalDisplay) EchoSent(text);
  if (biosHeld.size() >= WriteChunk || LookDue()) {
    BiosWrite(false);
    MarkLooked();
  }
}

bool BiosCharReady() {
  BiosWrite(false);
  BiosReceive();
  return door.RxRing.Count != 0;
}

void FlushAtExit() {
  if (door.UseBiosComm) {
    BiosWrite(true);
  } else {
    PollComPort();
  }
}

void SetPortAddress(int16_t n) {
  if (n <= 0) {
    door.ComBase = 0x3F8;
    door.ComVector = 0x0C;
    door.ComIrqMask = 0x10;
    return;
  }
  if (n == 1) {
    door.ComBase = 0x2F8;
    door.ComVector = 0x0B;
    door.ComIrqMask = 0x08;
    return;
  }
  const std::string& text = door.Board.ComBaseText;
  const struct {
    const char* name;
    int32_t base;
  } bases[] = {{"2E8", 0x2E8}, {"3E8", 0x3E8}, {"2F8", 0x2F8}, {"3F8", 0x3F8}};
  for (const auto& b : bases) {
    if (text.find(b.name) != std::string::npos) door.ComBase = b.base;
  }
  // IRQ 10, 11 and 15 are on the second interrupt controller: their mask is
  // the line's bit there.
  const struct {
    int16_t irq, vector, mask;
  } irqs[] = {{2, 0x0A, 0x04}, {3, 0x0B, 0x08},  {4, 0x0C, 0x10},  {5, 0x0D, 0x20},
              {7, 0x0F, 0x80}, {10, 0x72, 0x04}, {11, 0x73, 0x08}, {15, 0x77, 0x80}};
  for (const auto& i : irqs) {
    if (i.irq == door.Board.ComIrqNumber) {
      door.ComVector = i.vector;
      door.ComIrqMask = i.mask;
    }
  }
}

// The longest wait for the kernel to hand on what the door wrote before a
// program starts: a caller who reads nothing must not hold the door.
constexpr int64_t DrainLimitMs = 5000;

// Everything shown so far goes to the caller, out of the kernel's queue too,
// and onto the sysop's screen, before a program the door starts runs: what
// the program does must come after it. The line is not read meanwhile: the
// program may hold it already, and what the caller sends is the program's.
void SendAllBeforeProgram() {
  LineDevice* line = CallerLine();
  if (!door.LocalMode && line != nullptr) {
    if (door.UseBiosComm) {
      BiosWrite(true);
    } else {
      OutputWait wait;
      for (;;) {
        TransmitStep();
        if ((door.TxRing.Count == 0 && gatheredTo == 0) || !OutputWaitGoesOn(wait)) break;
        WaitForLine();
      }
    }
    int64_t deadline = CoarseMs() + DrainLimitMs;
    while (line->UnsentOutput() > 0 && LineCarrier() && CoarseMs() < deadline) {
      timespec pause{0, 5 * 1000000L};
      nanosleep(&pause, nullptr);
    }
  }
  RefreshSysopTerminal(true);
}

void OpenCallerLine() {
  std::string name = "KORVA_COM" + std::to_string(door.ComPortNumber + 1);
  const char* value = getenv(name.c_str());
  std::string kind = value != nullptr && *value != '\0' ? value : "stdio";
  std::unique_ptr<LineDevice> line = OpenLineDevice(kind);
  // Without a line the caller reads as gone: the carrier check ends the call.
  if (!line) ConsoleWriteLine("Can't open caller line " + kind);
  InstallLineSignals();
  SetCallerLine(std::move(line));
  SetLineFlushHook(FlushAtExit);
  if (!exitFlushRegistered) {
    atexit(FlushAtExit);
    exitFlushRegistered = true;
  }
}

}  // namespace

void SelectComPort(int16_t n) {
  door.ComChannel = n;
  door.XoffReceived = false;
  SetPortAddress(n);
  ConsoleWriteLine("[chan=" + std::to_string(n) + " port base=" + std::to_string(static_cast<int16_t>(door.ComBase)) +
                   " intr=" + std::to_string(door.ComVector) + " mask=" + std::to_string(door.ComIrqMask) + "]");
  ResetRing(door.RxRing);
  ResetRing(door.TxRing);
  DropGathered();
  RaiseDtr();
}

void InstallComDriver(int16_t n) {
  SelectComPort(n);
  // A port whose address the board's configuration does not name is driven
  // through the BIOS path instead.
  if (door.ComBase == -1) {
    door.UseBiosComm = true;
    return;
  }
  ConsoleWriteLine("got old");
  door.DriverInstalled = true;
  ConsoleWriteLine("new set");
  ResetRing(door.RxRing);
  ConsoleWriteLine("init done");
}

void RemoveComDriver() {
  if (door.ComBase == -1 || !door.DriverInstalled) return;
  FlushOutput();
  door.DriverInstalled = false;
}

void OpenComPort() {
  if (door.LocalMode) {
    door.ComPortNumber = -1;
  } else {
    OpenCallerLine();
  }
  LineDevice* line = CallerLine();
  StartSysopTerminal(line != nullptr && line->IsDoorStdio());
  SetBeforeProgramHook(SendAllBeforeProgram);
  if (door.UseBiosComm) {
    SelectComPort(door.ComPortNumber);
  } else {
    InstallComDriver(door.ComPortNumber);
  }
}

void CloseComPort() {
  if (!door.UseBiosComm) RemoveComDriver();
  door.UseBiosComm = true;
}

void TransmitStep() {
  if (door.TransmitBusy) return;
  door.TransmitBusy = true;
  LineDevice* line = CallerLine();
  ComRing& tx = door.TxRing;
  // The gathered bytes are older than the ring's and go first.
  bool gatheredOut = WriteGathered(line);
  while (gatheredOut && tx.Count > 0 && MayTransmit(line)) {
    // The bytes up to the end of the ring go in one write, the wrapped rest in the next.
    size_t run = RingFirstRun(tx);
    size_t sent = line->Write(&tx.Data[tx.ReadIndex], run);
    RingDrop(tx, sent);
    lineFull = sent < run;
    if (lineFull) break;
  }
  door.TransmitBusy = false;
}

void ReceiveStep() {
  if (receiveBusy) return;
  receiveBusy = true;
  ReadLine(ReceiveByte);
  receiveBusy = false;
}

void PollComPort() {
  if (door.LocalMode) return;
  ReceiveStep();
  TransmitStep();
  MarkLooked();
}

void ResumeOutput() {
  door.XoffReceived = false;
  PollComPort();
}

void CancelOutput() {
  ++cancels;
  ResetRing(door.TxRing);
  DropGathered();
  door.LineCount = 2000;
  door.TypeAhead = "\r";
}

void DiscardReceived() {
  ResetRing(door.RxRing);
  door.XoffReceived = false;
  if (door.LocalMode) return;
  ReadLine([](uint8_t) {});
}

void SendRemote(const char* text, size_t length) {
  door.XoffChar = 0x13;
  if (door.LocalMode) return;
  length = std::min(length, MaxSendText);
  if (door.UseBiosComm) {
    BiosSend(std::string(text, length));
    return;
  }
  if (door.TxRing.Count > SendWaitAbove) WaitTransmitRoom();
  // The wait ends early only when the caller is gone or the output was given
  // up; the ring has no room then.
  if (door.TxRing.Count > SendWaitAbove) return;
  RingPutRun(door.TxRing, reinterpret_cast<const uint8_t*>(text), length);
  SetBeforeWaitHook(TransmitBeforeWait);
  if (LookDue()) {
    PollComPort();
  } else if (static_cast<size_t>(door.TxRing.Count) >= WriteChunk) {
    GatherOutput();
  }
}

void SendRemoteBlock(const char* text, size_t length) {
  LineDevice* line = CallerLine();
  // The caller's keys come first, as at every send: a pause or a cancel
  // typed meanwhile holds or drops the block before any of it is written.
  unsigned cancelsBefore = cancels;
  if (!door.LocalMode && !door.UseBiosComm) {
    ReceiveStep();
    if (cancels != cancelsBefore) return;
  }
  // The ring's bytes are older: they join the gathered ones first.
  ComRing& tx = door.TxRing;
  if (!door.LocalMode && !door.UseBiosComm && !door.TransmitBusy && tx.Count > 0 && MayTransmit(line) &&
      gatheredTo + static_cast<size_t>(tx.Count) <= GatherSize) {
    MoveRingToGathered();
  }
  // Held output (XOFF, CTS), the BIOS path and a ring that could not join
  // keep the ring's rules: the block goes as SendRemote's pieces.
  if (door.LocalMode || door.UseBiosComm || door.TransmitBusy || tx.Count > 0 || !MayTransmit(line)) {
    for (size_t at = 0; at < length; at += MaxSendText) SendRemote(text + at, std::min(MaxSendText, length - at));
    return;
  }
  door.XoffChar = 0x13;
  SetBeforeWaitHook(TransmitBeforeWait);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(text);
  // With nothing older waiting, the line takes what it can straight away.
  if (gatheredTo == 0 && !lineFull) {
    size_t sent = line->Write(data, length);
    lineFull = sent < length;
    data += sent;
    length -= sent;
  }
  while (length > 0) {
    if (gatheredTo == GatherSize) {
      // A full buffer waits, as a sender waits for room in the ring, until
      // the line has taken it; a cancel meanwhile drops the rest of the block.
      PollComPort();
      OutputWait wait;
      while (gatheredTo == GatherSize && cancels == cancelsBefore && OutputWaitGoesOn(wait)) {
        WaitForLine();
        PollComPort();
      }
      if (gatheredTo == GatherSize || cancels != cancelsBefore) return;
      if (!MayTransmit(line)) {
        SendRemoteBlock(reinterpret_cast<const char*>(data), length);
        return;
      }
    }
    size_t n = std::min(length, GatherSize - gatheredTo);
    std::memcpy(gathered + gatheredTo, data, n);
    gatheredTo += n;
    data += n;
    length -= n;
  }
  if (LookDueNow()) PollComPort();
}

Key ReadRemoteChar() {
  if (door.UseBiosComm) {
    BiosWrite(true);
    // Unlike a BIOS that is polled in a busy loop, this waits on the line.
    while (!BiosCharReady() && CarrierPresent()) GiveUpTime();
    if (door.RxRing.Count == 0) return CarrierLostKey;
    return RingTake(door.RxRing);
  }
  for (;;) {
    PollComPort();
    if (door.RxRing.Count > 0) break;
    GiveUpTime();
    if (!LineCarrier()) {
      ResumeOutput();
      return CarrierLostKey;
    }
  }
  uint8_t byte = RingTake(door.RxRing);
  if (door.SevenBit) byte &= 0x7F;
  return byte;
}

bool RemoteCharReady() {
  if (door.UseBiosComm) return BiosCharReady();
  PollComPort();
  return door.RxRing.Count > 0;
}

bool CarrierLastSeen() { return LineCarrier(); }

bool CarrierPresentNow() {
  if (door.UseBiosComm)
    BiosReceive();
  else
    PollComPort();
  return LineCarrier();
}

bool CarrierPresent() {
  if (LookDue()) {
    if (door.UseBiosComm) {
      BiosReceive();
    } else {
      PollComPort();
    }
  }
  return LineCarrier();
}

// Both waits end when the caller is gone or the output wait watch gives the
// output up: output held back by XOFF, a missing CTS or a caller who does not
// read would otherwise keep the door waiting for ever.
void FlushOutput() {
  if (door.UseBiosComm) {
    BiosWrite(true);
    return;
  }
  PollComPort();
  OutputWait wait;
  while ((door.TxRing.Count > 0 || gatheredTo > 0) && OutputWaitGoesOn(wait)) {
    WaitForLine();
    PollComPort();
  }
}

void WaitTransmitRoom() {
  if (door.UseBiosComm) {
    BiosWrite(false);
    return;
  }
  // With room in the ring this is a send's look at the line.
  if (door.TxRing.Count <= RoomWaitAbove && !LookDue()) {
    if (static_cast<size_t>(door.TxRing.Count) >= WriteChunk) GatherOutput();
    return;
  }
  PollComPort();
  OutputWait wait;
  while (door.TxRing.Count > RoomWaitAbove && OutputWaitGoesOn(wait)) {
    WaitForLine();
    PollComPort();
  }
}

void SetOutputWaitWatch(void (*watch)(int32_t waitedSeconds)) { outputWaitWatch = watch; }

void GiveUpUnreadOutput() {
  outputGivenUp = true;
  ResetRing(door.TxRing);
  DropGathered();
  biosHeld.clear();
}

void LowerDtr() {
  if (door.LocalMode) return;
  if (LineDevice* line = CallerLine()) line->SetDtr(false);
}

void RaiseDtr() {
  if (door.LocalMode) return;
  if (LineDevice* line = CallerLine()) {
    line->SetDtr(true);
    line->SetRts(true);
  }
}

bool LineIsSerialDevice() {
  LineDevice* line = CallerLine();
  return line != nullptr && line->IsSerialDevice();
}

void SetReceiveDecoder(ReceiveDecoder decode) { receiveDecoder = decode; }

void ResetSerialDriverForTest() {
  receiveDecoder = nullptr;
  lastLookMs = INT64_MIN / 2;
  callsSinceClock = 0;
  receiveBusy = false;
  biosHeld.clear();
  escapeLength = 0;
  DropGathered();
  outputWaitWatch = nullptr;
  outputGivenUp = false;
}
