// The Windows directory and the shell's "open".
#pragma once

#include <string>

#include "platform/wintypes.h"

namespace pv {

// $WINDIR when set and not empty, else $XDG_CONFIG_HOME/lumvera, else
// ~/.config/lumvera. No trailing separator.
std::string WindowsDirectory();

// Copies the Windows directory into buffer (at most size - 1 characters and
// a zero); returns its length, or the size needed (with the zero) when the
// buffer is too small.
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size);

// "open": a file ending in ".exe" starts the installed program of that name
// (without ".exe"), looked up beside the running program and then on PATH;
// anything else opens with xdg-open. Never through a shell: arguments are a
// list. Returns a value above 32 on success, as the platform does.
intptr_t ShellExecuteA(HWND hwnd, LPCSTR operation, LPCSTR file, LPCSTR parameters,
                       LPCSTR directory, int showCmd);

// Where installed programs are looked for first; defaults to the folder of
// the running executable. Tests point it elsewhere.
void SetProgramSearchDirectory(const std::string& dir);
std::string ProgramSearchDirectory();

}  // namespace pv
