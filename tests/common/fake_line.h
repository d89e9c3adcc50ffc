// A fake caller line for unit tests: bytes the caller "types" wait in input,
// bytes the door writes collect in output; carrier, CTS and the state of DTR
// and RTS are plain switches. It counts the reads and writes the driver makes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/linedev.h"

class FakeLine : public LineDevice {
 public:
  size_t Read(uint8_t* buffer, size_t size) override;
  size_t Write(const uint8_t* data, size_t size) override;
  bool Carrier() override { return carrier; }
  bool Cts() override { return cts; }
  void SetDtr(bool on) override { dtr = on; }
  void SetRts(bool on) override { rts = on; }
  bool IsDoorStdio() const override { return doorStdio; }
  bool IsSerialDevice() const override { return serialDevice; }

  std::string input;            // waiting to be read by the door
  std::string output;           // everything the door wrote
  size_t writeLimit = SIZE_MAX; // most bytes one Write accepts
  bool carrier = true;
  bool cts = true;
  bool dtr = false;
  bool rts = false;
  bool doorStdio = false;
  bool serialDevice = false;
  int reads = 0;   // Read calls
  int writes = 0;  // Write calls that offered bytes
};

// Makes a fake line the caller line and returns it (owned by the line module).
FakeLine* InstallFakeLine();
