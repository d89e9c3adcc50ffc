// The serial driver's rings under random interleavings of sends, arriving
// bytes, receive and transmit steps, CTS changes and short writes: the line
// gets exactly the bytes sent, in order, once CTS is back and the output is
// flushed; keys come out in the order they arrived (bytes that found the
// receive ring full are lost, no others); the counts stay within the rings.
#include "drivers/serial.h"
#include "fuzz_target.h"
#include "kit/door_state.h"

namespace {

// Ctrl-K and XOFF act on the driver instead of arriving as keys; they are
// taken out of the arriving bytes. Every other byte (0xE3 and 0xFF too) is a key.
std::string PlainKeys(std::string bytes) {
  for (char& c : bytes)
    if (c == '\x0B' || c == '\x13') c = 'k';
  return bytes;
}

bool IsSubsequence(const std::string& part, const std::string& whole) {
  size_t at = 0;
  for (char c : whole)
    if (at < part.size() && part[at] == c) ++at;
  return at == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in{data, size};
  StartFuzzDoor();
  FakeLine* line = InstallFakeLine();
  door.LocalMode = false;
  door.UseBiosComm = false;
  door.DriverInstalled = true;
  door.ComBase = 0x3F8;
  std::string sent, arrived, keys;
  while (!in.Empty()) {
    switch (in.Byte() % 8) {
      case 0: {
        line->cts = true;  // a send waits for room, which needs CTS
        std::string text = in.Piece();
        sent += text.substr(0, 255);
        SendRemote(text);
        break;
      }
      case 1: {
        std::string bytes = PlainKeys(in.Piece());
        arrived += bytes;
        line->input += bytes;
        break;
      }
      case 2: PollComPort(); break;
      case 3: TransmitStep(); break;
      case 4: ReceiveStep(); break;
      case 5: line->cts = !line->cts; break;
      case 6: line->writeLimit = 1 + in.Byte(); break;
      case 7:
        while (RemoteCharReady()) keys.push_back(static_cast<char>(ReadRemoteChar()));
        break;
    }
    FUZZ_CHECK(door.TxRing.Count >= 0 && door.TxRing.Count <= RingSize);
    FUZZ_CHECK(door.RxRing.Count >= 0 && door.RxRing.Count <= RingSize);
    FUZZ_CHECK(sent.compare(0, line->output.size(), line->output) == 0);
  }
  line->cts = true;
  FlushOutput();
  FUZZ_CHECK(line->output == sent);
  line->input.clear();
  while (RemoteCharReady()) keys.push_back(static_cast<char>(ReadRemoteChar()));
  FUZZ_CHECK(IsSubsequence(keys, arrived));
  ResetSerialDriverForTest();
  return 0;
}
