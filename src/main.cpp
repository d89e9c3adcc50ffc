// Korva: a door for a bulletin board that serves a library of backup tapes.
#include <string>
#include <vector>

#include "app/menu.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return KorvaMain(args);
}
