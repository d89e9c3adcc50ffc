// The door's spine: start-up order, mode choice, main menu and closing.
#pragma once

#include <string>
#include <vector>

int KorvaMain(const std::vector<std::string>& args);
void MainMenu();
