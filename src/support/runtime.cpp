#include "support/runtime.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

RunTimeErrorHandler handler;

}  // namespace

void SetRunTimeErrorHandler(RunTimeErrorHandler newHandler) { handler = std::move(newHandler); }

void RunTimeError(int code, uint32_t address) {
  if (handler) handler(code, address);
  // No handler, or one that came back: the error number is the exit code.
  fprintf(stderr, "Runtime error %d\n", code);
  exit(code);
}

void IoCheck(int result) {
  if (result != 0) RunTimeError(result);
}
