// The serial port driver: receive and transmit rings (drivers/comring) over a
// line device, with XOFF pause, CTS flow control, a caller's Ctrl-K cancel, and the
// "interrupt" and "BIOS" paths. The interrupt path runs its receive and
// transmit steps from the foreground at every send, poll and wait.
#pragma once

#include <cstdint>
#include <string>

#include "drivers/comring.h"
#include "kit/door_state.h"

void OpenComPort();
void CloseComPort();
void SendRemote(const char* text, size_t length);
inline void SendRemote(const std::string& text) { SendRemote(text.data(), text.size()); }
// Sends a block of any length (many lines of a listing) with the rules of
// SendRemote, without passing it through the ring where the line may take
// it: the line gets it at once or it joins the gathered output.
void SendRemoteBlock(const char* text, size_t length);
// The next byte from the caller; CarrierLostKey once none can come.
Key ReadRemoteChar();
bool RemoteCharReady();
bool CarrierPresent();
// The carrier, looking at the line now rather than at the driver's next look.
bool CarrierPresentNow();
// The carrier as last seen on the line, without looking at the line again.
bool CarrierLastSeen();
void FlushOutput();
void WaitTransmitRoom();
void LowerDtr();
void RaiseDtr();
void CancelOutput();
// Drops what the receive ring and the line hold now: what a transfer program
// exchanged with the caller must not be read as keys.
void DiscardReceived();
// Run on every pass of a wait for the line to take output (room in the
// ring, or all of it sent), with the seconds waited so far. It may call
// GiveUpUnreadOutput, which ends the wait, drops what is held and lets no
// later send or flush wait again: the caller does not read.
void SetOutputWaitWatch(void (*watch)(int32_t waitedSeconds));
void GiveUpUnreadOutput();
// The caller line is a serial port with a modem (output drains at the
// modem's connect speed there).
bool LineIsSerialDevice();
// Turns bytes read from the line into keys before the driver's rules see
// them (nullptr: every byte is a key as it is); out has room for size + 1.
using ReceiveDecoder = size_t (*)(const uint8_t* in, size_t size, uint8_t* out);
void SetReceiveDecoder(ReceiveDecoder decode);

// Driver steps, visible for tests.
void SelectComPort(int16_t n);
void InstallComDriver(int16_t n);
void RemoveComDriver();
void PollComPort();
void TransmitStep();
void ReceiveStep();
void ResumeOutput();

// Clears the driver's own state outside DoorState (tests).
void ResetSerialDriverForTest();
